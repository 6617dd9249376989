// getDeviceId: the publisher-scoped machine identifier as hexadecimal text,
// asked of the system on every call.
#include "common/win32/text_conversion.h"
#include "halvora/module/device_identifier.h"
#include "halvora/module/halvora_module.h"
#include "halvora/module/module_system_calls.h"
#include "halvora/module/windows_runtime_error.h"

namespace winrt::Halvora {

namespace {

constexpr char kNoDeviceIdCode[] = "E_NO_DEVICE_ID";
constexpr char kNoDeviceIdText[] = "Could not retrieve a unique device identifier.";
constexpr char kDeviceIdErrorCode[] = "E_DEVICE_ID_ERROR";

}  // namespace

void Halvora::getDeviceId(ReactPromise<std::string>&& promise) noexcept {
    try {
        INT32 source = halvora::module::kNoIdentificationSource;
        std::wstring identifier;
        halvora::module::ThrowIfFailed(halvora::module::ModuleSystem().publisherSystemIdentifier(source, identifier));
        if (source == halvora::module::kNoIdentificationSource) {
            promise.Reject(kNoDeviceIdCode, kNoDeviceIdText);
            return;
        }
        promise.Resolve(morvane::win32::WideToUtf8(identifier));
    } catch (const halvora::module::WindowsRuntimeError& error) {
        promise.Reject(kDeviceIdErrorCode, error.what());
    } catch (...) {
        // Out of memory for the text: reported as the system's error would be.
        promise.Reject(kDeviceIdErrorCode, halvora::module::WindowsRuntimeErrorMessage(E_OUTOFMEMORY));
    }
}

}  // namespace winrt::Halvora
