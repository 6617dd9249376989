/*
 * Reads the machine identifier scoped to the publisher and encodes it as hexadecimal text, using
 * two cached activation factories. The SystemIdentification statics give the identification
 * record. Only when the record's source is not None is the CryptographicBuffer factory fetched, to
 * hex-encode the record's Id buffer. Each step returns the first failing HRESULT.
 */
#include "halvora/module/device_identifier.h"

#include "halvora/module/activation_factory_cache.h"
#include "halvora/module/identification_abi.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/hstring.h"

namespace halvora::module {

namespace {

using identification_abi::ICryptographicBufferStatics;
using identification_abi::ISystemIdentificationInfo;
using identification_abi::ISystemIdentificationStatics;
using morvane::com::com_ptr;

constexpr wchar_t kSystemIdentificationClass[] = L"Windows.System.Profile.SystemIdentification";
constexpr wchar_t kCryptographicBufferClass[] = L"Windows.Security.Cryptography.CryptographicBuffer";

}  // namespace

HRESULT PublisherSystemIdentifier(INT32& source, std::wstring& hexIdentifier) noexcept {
    try {
        com_ptr<ISystemIdentificationStatics> identification;
        HRESULT result = GetActivationFactoryCached(kSystemIdentificationClass, __uuidof(ISystemIdentificationStatics),
                                                    identification.put_void());
        if (FAILED(result)) {
            return result;
        }
        com_ptr<ISystemIdentificationInfo> info;
        if (FAILED(result = identification->GetSystemIdForPublisher(info.put()))) {
            return result;
        }
        // `source` is written here, before later steps that can still fail, so the caller may see
        // it set even when an error follows.
        if (FAILED(result = info->get_Source(&source))) {
            return result;
        }
        // A None source has no identifier: the text is cleared, S_OK is returned, and the second
        // factory is never activated.
        if (source == kNoIdentificationSource) {
            hexIdentifier.clear();
            return S_OK;
        }
        com_ptr<IInspectable> identifier;
        if (FAILED(result = info->get_Id(identifier.put()))) {
            return result;
        }
        com_ptr<ICryptographicBufferStatics> buffers;
        if (FAILED(result = GetActivationFactoryCached(kCryptographicBufferClass,
                                                       __uuidof(ICryptographicBufferStatics), buffers.put_void()))) {
            return result;
        }
        morvane::com::hstring text;
        if (FAILED(result = buffers->EncodeToHexString(identifier.get(), text.put()))) {
            return result;
        }
        // The text is set only here; earlier failures leave it as it was.
        hexIdentifier = text.ToWide();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace halvora::module
