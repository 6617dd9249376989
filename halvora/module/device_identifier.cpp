#include "halvora/module/device_identifier.h"

#include <inspectable.h>

#include "halvora/module/activation_factory_cache.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/hstring.h"

namespace halvora::module {

// The parts of the two classes the library calls, as documented for the
// Windows Runtime ABI, each interface up to the last method used. Buffers
// (Windows.Storage.Streams.IBuffer) are only passed along, so they stay
// IInspectable here. mingw-w64's windows.security.cryptography.h does not
// compile as C++, and there is no header for Windows.System.Profile.
namespace identification_abi {

// Windows.System.Profile.ISystemIdentificationInfo
struct ISystemIdentificationInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(INT32* source) = 0;
};

// Windows.System.Profile.ISystemIdentificationStatics
struct ISystemIdentificationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetSystemIdForPublisher(ISystemIdentificationInfo** result) = 0;
};

// Windows.Security.Cryptography.ICryptographicBufferStatics
struct ICryptographicBufferStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Compare(IInspectable* object1, IInspectable* object2, boolean* isEqual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 size, BYTE* value, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyToByteArray(IInspectable* buffer, UINT32* size, BYTE** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DecodeFromHexString(HSTRING value, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EncodeToHexString(IInspectable* buffer, HSTRING* value) = 0;
};

}  // namespace identification_abi

}  // namespace halvora::module

__CRT_UUID_DECL(halvora::module::identification_abi::ISystemIdentificationInfo, 0x0c659e7d, 0xc3c2, 0x4d33, 0xa2, 0xdf, 0x21, 0xbc, 0x41, 0x91, 0x6e, 0xb3)
__CRT_UUID_DECL(halvora::module::identification_abi::ISystemIdentificationStatics, 0x5581f42a, 0xd3df, 0x4d93, 0xa3, 0x7d, 0xc4, 0x1a, 0x61, 0x6c, 0x6d, 0x01)
__CRT_UUID_DECL(halvora::module::identification_abi::ICryptographicBufferStatics, 0x320b7e22, 0x3cb0, 0x4cdf, 0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb)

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
        if (FAILED(result = info->get_Source(&source))) {
            return result;
        }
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
        hexIdentifier = text.ToWide();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace halvora::module
