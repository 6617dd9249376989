// The React Native for Windows app host: ReactNativeAppBuilder builds a
// ReactNativeWin32App (its window, its ReactNativeHost with the instance
// settings, its ReactViewOptions); Start runs the app on the calling thread.
// Objects are references: copies share the same app. Failing calls throw
// winrt::hresult_error.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/app-sdk/Microsoft.UI.Windowing.h"
#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/com_ptr.h"

namespace winrt::Microsoft::ReactNative {

namespace detail {
struct AppState;
}

using PackageProviderPtr = ::morvane::com::com_ptr<::ABI::Microsoft::ReactNative::IReactPackageProvider>;

// The instance settings' list of package providers; the instance asks them for
// their packages in this order.
class PackageProviderVector {
public:
    // Adds a provider at the end; an empty one throws E_POINTER.
    void Append(const PackageProviderPtr& provider) const;
    [[nodiscard]] std::uint32_t Size() const;
    [[nodiscard]] PackageProviderPtr GetAt(std::uint32_t index) const;
    void Clear() const;

private:
    explicit PackageProviderVector(std::shared_ptr<detail::AppState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::AppState> state_;
    friend class ReactInstanceSettings;
};

class ReactInstanceSettings {
public:
    [[nodiscard]] PackageProviderVector PackageProviders() const;
    // The bundle's folder; may start with "file://".
    [[nodiscard]] std::wstring BundleRootPath() const;
    void BundleRootPath(const std::wstring& value) const;
    // The bundle's file name within BundleRootPath, used as given.
    [[nodiscard]] std::wstring JavaScriptBundleFile() const;
    void JavaScriptBundleFile(const std::wstring& value) const;
    // Development flags; kept, with no effect here (there is no development server).
    [[nodiscard]] bool UseFastRefresh() const;
    void UseFastRefresh(bool value) const;
    [[nodiscard]] bool UseDirectDebugger() const;
    void UseDirectDebugger(bool value) const;
    [[nodiscard]] bool UseDeveloperSupport() const;
    void UseDeveloperSupport(bool value) const;

private:
    explicit ReactInstanceSettings(std::shared_ptr<detail::AppState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::AppState> state_;
    friend class ReactNativeHost;
};

class ReactNativeHost {
public:
    [[nodiscard]] ReactInstanceSettings InstanceSettings() const;

private:
    explicit ReactNativeHost(std::shared_ptr<detail::AppState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::AppState> state_;
    friend class ReactNativeWin32App;
};

class ReactViewOptions {
public:
    // The script's root component.
    [[nodiscard]] std::wstring ComponentName() const;
    void ComponentName(const std::wstring& value) const;

private:
    explicit ReactViewOptions(std::shared_ptr<detail::AppState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::AppState> state_;
    friend class ReactNativeWin32App;
};

class ReactNativeWin32App {
public:
    ReactNativeWin32App() noexcept = default;
    ReactNativeWin32App(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    [[nodiscard]] ::winrt::Microsoft::ReactNative::ReactNativeHost ReactNativeHost() const;
    // The app's main window, made hidden by Build.
    [[nodiscard]] ::winrt::Microsoft::UI::Windowing::AppWindow AppWindow() const;
    [[nodiscard]] ::winrt::Microsoft::ReactNative::ReactViewOptions ReactViewOptions() const;

    // On the thread that built the app, once: shows the window, creates the
    // instance from the package providers (in order), plays the bundle's
    // script, and runs the thread's message loop, which is the instance's UI
    // dispatcher, until the window is destroyed or WM_QUIT arrives; then
    // stops the script and shuts the instance down. A missing or malformed
    // bundle gives one debug line and the app runs with no script.
    void Start() const;

private:
    explicit ReactNativeWin32App(std::shared_ptr<detail::AppState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::AppState> state_;
    friend class ReactNativeAppBuilder;
};

class ReactNativeAppBuilder {
public:
    // A new app with a new hidden main window, on the calling thread.
    [[nodiscard]] ReactNativeWin32App Build() const;
};

}  // namespace winrt::Microsoft::ReactNative
