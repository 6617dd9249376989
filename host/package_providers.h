// The app's package providers: the outside ones activated by class name, and
// the host's own CompReactPackageProvider, which registers TrayIconModule.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string_view>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/app/ReactNativeAppBuilder.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/implements.h"

namespace nuvexwin {

// The outside providers, in the order they are appended.
inline constexpr std::wstring_view kAsyncStorageProviderClass = L"ReactNativeAsyncStorage.ReactPackageProvider";
inline constexpr std::wstring_view kHalvoraProviderClass = L"Halvora.ReactPackageProvider";
inline constexpr std::wstring_view kSvgProviderClass = L"RNSVG.ReactPackageProvider";
// The host's own provider, appended after them.
inline constexpr std::wstring_view kCompReactPackageProviderClass = L"nuvexwin.CompReactPackageProvider";

// Activates a runtime class by name with its default constructor: through
// Windows Runtime activation, and where that fails, through the library named
// after the class's namespace (longest first), loaded by plain name from the
// safe search path and kept loaded, and its DllGetActivationFactory. Throws
// winrt::hresult_error with the last failure.
[[nodiscard]] morvane::com::com_ptr<IInspectable> ActivateRuntimeClass(std::wstring_view className);

// Appends the async-storage, Halvora and SVG providers; a provider that cannot
// be activated throws winrt::hresult_error.
void AddAutolinkedPackageProviders(const winrt::Microsoft::ReactNative::PackageProviderVector& packageProviders);

// The host's provider: adds TrayIconModule as a turbo module (every attributed
// module of this program) and again as a module. A failing registration ends
// the process.
class CompReactPackageProvider final
    : public morvane::com::Implements<ABI::Microsoft::ReactNative::IReactPackageProvider> {
public:
    HRESULT STDMETHODCALLTYPE CreatePackage(ABI::Microsoft::ReactNative::IReactPackageBuilder* packageBuilder) noexcept
        override;
    // The host's runtime class name, kCompReactPackageProviderClass.
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) noexcept override;
};

}  // namespace nuvexwin
