// The app host: settings, window and the run of one app.
#include "platform/react-native/app/ReactNativeAppBuilder.h"

#include <optional>
#include <string>
#include <vector>

#include "common/win32/text_conversion.h"

#include "platform/react-native/app/script_runner.h"
#include "platform/react-native/instance/react_instance.h"

namespace winrt::Microsoft::ReactNative {
namespace detail {

struct AppState {
    ::winrt::Microsoft::UI::Windowing::AppWindow window;
    std::vector<PackageProviderPtr> packageProviders;
    std::wstring bundleRootPath;
    std::wstring javaScriptBundleFile;
    bool useFastRefresh = false;
    bool useDirectDebugger = false;
    bool useDeveloperSupport = false;
    std::wstring componentName;
    bool started = false;
};

}  // namespace detail

namespace {

constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000EL);  // E_ILLEGAL_METHOD_CALL
constexpr HRESULT kBounds = static_cast<HRESULT>(0x8000000BL);             // E_BOUNDS

// Ends the loop when the window goes, and stops listening when the run ends.
class DestroyingSubscription {
public:
    explicit DestroyingSubscription(const ::winrt::Microsoft::UI::Windowing::AppWindow& window) : window_(window) {
        token_ = window_.Destroying([](const auto&) { ::PostQuitMessage(0); });
    }
    ~DestroyingSubscription() { window_.Destroying(token_); }
    DestroyingSubscription(const DestroyingSubscription&) = delete;
    DestroyingSubscription& operator=(const DestroyingSubscription&) = delete;

private:
    ::winrt::Microsoft::UI::Windowing::AppWindow window_;
    event_token token_;
};

HWND handleOf(const ::winrt::Microsoft::UI::Windowing::AppWindow& window) noexcept {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.Id().Value));
}

// The app's content: with no script engine there is nothing to render, so
// the window shows the root component's name and the newest lines the script
// received, refreshed from the loop.
class RootView {
public:
    RootView(HWND parent, const std::wstring& componentName, const morvane::react_native::ScriptRunner& runner)
        : runner_(runner), heading_((componentName.empty() ? std::wstring(L"(no component)") : componentName) +
                                    L"\r\nWhat the script received:\r\n") {
        RECT client{};
        ::GetClientRect(parent, &client);
        view_ = ::CreateWindowExW(0, L"STATIC", heading_.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                  8, 8, client.right - 16, client.bottom - 16, parent, nullptr, nullptr, nullptr);
        if (view_ == nullptr) {
            ::OutputDebugStringW(L"The app's view could not be created.\n");
            return;
        }
        ::SendMessageW(view_, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        ::SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetTimer(view_, kRefreshTimer, kRefreshMilliseconds, &RootView::refresh);
    }
    ~RootView() {
        if (view_ != nullptr && ::IsWindow(view_)) {
            ::KillTimer(view_, kRefreshTimer);
            ::SetWindowLongPtrW(view_, GWLP_USERDATA, 0);
        }
    }
    RootView(const RootView&) = delete;
    RootView& operator=(const RootView&) = delete;

private:
    static constexpr UINT_PTR kRefreshTimer = 1;
    static constexpr UINT kRefreshMilliseconds = 250;

    static void CALLBACK refresh(HWND view, UINT, UINT_PTR, DWORD) noexcept {
        auto* self = reinterpret_cast<RootView*>(::GetWindowLongPtrW(view, GWLP_USERDATA));
        if (self == nullptr) {
            return;
        }
        try {
            std::vector<std::string> lines;
            const std::uint64_t written = self->runner_.RecentLines(lines);
            if (written == self->shown_) {
                return;
            }
            self->shown_ = written;
            std::wstring text = self->heading_;
            for (const std::string& line : lines) {
                text += L"\r\n" + ::morvane::win32::Utf8ToWide(line);
            }
            ::SetWindowTextW(view, text.c_str());
        } catch (...) {
            // Out of memory: the view keeps its text until the next tick.
        }
    }

    const morvane::react_native::ScriptRunner& runner_;
    std::wstring heading_;
    HWND view_ = nullptr;
    std::uint64_t shown_ = 0;
};

}  // namespace

void PackageProviderVector::Append(const PackageProviderPtr& provider) const {
    if (!provider) {
        throw hresult_error(E_POINTER, "an empty package provider");
    }
    state_->packageProviders.push_back(provider);
}

std::uint32_t PackageProviderVector::Size() const {
    return static_cast<std::uint32_t>(state_->packageProviders.size());
}

PackageProviderPtr PackageProviderVector::GetAt(std::uint32_t index) const {
    if (index >= state_->packageProviders.size()) {
        throw hresult_error(kBounds, "no package provider at that index");
    }
    return state_->packageProviders[index];
}

void PackageProviderVector::Clear() const { state_->packageProviders.clear(); }

PackageProviderVector ReactInstanceSettings::PackageProviders() const { return PackageProviderVector(state_); }
std::wstring ReactInstanceSettings::BundleRootPath() const { return state_->bundleRootPath; }
void ReactInstanceSettings::BundleRootPath(const std::wstring& value) const { state_->bundleRootPath = value; }
std::wstring ReactInstanceSettings::JavaScriptBundleFile() const { return state_->javaScriptBundleFile; }
void ReactInstanceSettings::JavaScriptBundleFile(const std::wstring& value) const {
    state_->javaScriptBundleFile = value;
}
bool ReactInstanceSettings::UseFastRefresh() const { return state_->useFastRefresh; }
void ReactInstanceSettings::UseFastRefresh(bool value) const { state_->useFastRefresh = value; }
bool ReactInstanceSettings::UseDirectDebugger() const { return state_->useDirectDebugger; }
void ReactInstanceSettings::UseDirectDebugger(bool value) const { state_->useDirectDebugger = value; }
bool ReactInstanceSettings::UseDeveloperSupport() const { return state_->useDeveloperSupport; }
void ReactInstanceSettings::UseDeveloperSupport(bool value) const { state_->useDeveloperSupport = value; }

ReactInstanceSettings ReactNativeHost::InstanceSettings() const { return ReactInstanceSettings(state_); }

std::wstring ReactViewOptions::ComponentName() const { return state_->componentName; }
void ReactViewOptions::ComponentName(const std::wstring& value) const { state_->componentName = value; }

::winrt::Microsoft::ReactNative::ReactNativeHost ReactNativeWin32App::ReactNativeHost() const {
    return ::winrt::Microsoft::ReactNative::ReactNativeHost(state_);
}

::winrt::Microsoft::UI::Windowing::AppWindow ReactNativeWin32App::AppWindow() const { return state_->window; }

::winrt::Microsoft::ReactNative::ReactViewOptions ReactNativeWin32App::ReactViewOptions() const {
    return ::winrt::Microsoft::ReactNative::ReactViewOptions(state_);
}

void ReactNativeWin32App::Start() const {
    if (state_->started) {
        throw hresult_error(kIllegalMethodCall, "the app has already been started");
    }
    state_->started = true;
    const auto& window = state_->window;
    // A window destroyed before the start leaves a posted quit message as the only way out.
    std::optional<DestroyingSubscription> subscription;
    if (::winrt::Microsoft::UI::Windowing::AppWindow::GetFromWindowId(window.Id())) {
        subscription.emplace(window);
        window.Show();
    }

    const auto script = morvane::react_native::LoadScript(
        morvane::react_native::BundleFilePath(state_->bundleRootPath, state_->javaScriptBundleFile));
    morvane::react_native::ScriptRunner runner(script.value_or(morvane::react_native::Script{}));
    std::optional<RootView> view;
    if (subscription) {
        view.emplace(handleOf(window), state_->componentName, runner);
    }
    morvane::react_native::ReactInstance instance({state_->packageProviders, runner.Sink()});
    if (FAILED(instance.PackageResult())) {
        ::OutputDebugStringW(L"A package provider failed to create its package.\n");
    }
    runner.Start(instance);
    try {
        instance.RunMessageLoop();
    } catch (...) {
        runner.Stop();  // the script thread uses the instance, which goes first
        throw;
    }
    runner.Stop();
    instance.Shutdown();  // module destructors may still send events to the transcript
    runner.Close();
}

ReactNativeWin32App ReactNativeAppBuilder::Build() const {
    auto state = std::make_shared<detail::AppState>();
    state->window = ::winrt::Microsoft::UI::Windowing::AppWindow::Create();
    return ReactNativeWin32App(std::move(state));
}

}  // namespace winrt::Microsoft::ReactNative
