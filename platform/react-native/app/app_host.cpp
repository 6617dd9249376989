// The app host: settings, window and the run of one app.
#include "platform/react-native/app/ReactNativeAppBuilder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/win32/text_conversion.h"
#include "platform/react-native/com/hstring.h"

#include "platform/react-native/app/script_runner.h"
#include "platform/react-native/app/view_layout.h"
#include "platform/react-native/instance/react_instance.h"

namespace winrt::Microsoft::ReactNative {
namespace detail {

// Every handle (PackageProviderVector, ReactInstanceSettings, ReactNativeHost, ReactViewOptions,
// ReactNativeWin32App) shares one AppState made by Build, so a setting changed through any handle
// is seen by all. Start reads the settings when it runs. `started` is set by the first Start and
// never cleared, so a later Start throws even if the first one threw.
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
    // Destroying the window posts WM_QUIT, which ends the message loop in Start. The destructor
    // revokes the handler with the saved token. Copies are deleted so that one token is never
    // revoked twice.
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

// A provider's runtime class name; none when it names no class or cannot answer.
std::optional<std::wstring> runtimeClassNameOf(const PackageProviderPtr& provider) {
    // A failed call and an empty name both give nullopt, so the record still holds one entry per
    // provider, in provider order.
    morvane::com::hstring name;
    if (FAILED(provider->GetRuntimeClassName(name.put())) || name.empty()) {
        return std::nullopt;
    }
    return name.ToWide();
}

// The record's last member starts empty and gets one optional class name per provider, in the
// order the instance will ask them.
morvane::react_native::AppHostRecord recordOf(const detail::AppState& state) {
    morvane::react_native::AppHostRecord record{state.bundleRootPath, state.javaScriptBundleFile,
                                                state.componentName, {}};
    for (const PackageProviderPtr& provider : state.packageProviders) {
        record.packageProviders.push_back(runtimeClassNameOf(provider));
    }
    return record;
}

HWND handleOf(const ::winrt::Microsoft::UI::Windowing::AppWindow& window) noexcept {
    // The window id's Value is an integer. It is widened to uintptr_t and then reinterpreted as
    // the pointer-typed HWND.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.Id().Value));
}

// The app's content: with no script engine there is nothing to render, so
// the window shows the root component's name and the newest lines the script
// received, refreshed from the loop.
class RootView {
public:
    // The heading has three rows: the component name (or a placeholder when it is empty), a label,
    // and an empty separator row.
    RootView(HWND parent, const std::wstring& componentName, const morvane::react_native::ScriptRunner& runner)
        : runner_(runner),
          heading_{componentName.empty() ? std::wstring(L"(no component)") : componentName,
                   L"What the script received:", L""} {
        // The view fills the parent's client area, less an 8-pixel margin on every side.
        RECT client{};
        ::GetClientRect(parent, &client);
        // Not wrapped by the control: the rows are laid out to fit its width.
        view_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 8, 8,
                                  client.right - 16, client.bottom - 16, parent, nullptr, nullptr, nullptr);
        if (view_ == nullptr) {
            ::OutputDebugStringW(L"The app's view could not be created.\n");
            // With no control there is no timer and no user data, so the destructor has nothing to
            // undo.
            return;
        }
        ::SendMessageW(view_, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        // Draws the heading alone before any script line arrives. User data is set before the
        // timer starts, so the first tick already finds the object.
        show({});
        ::SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetTimer(view_, kRefreshTimer, kRefreshMilliseconds, &RootView::refresh);
    }
    ~RootView() {
        // The parent's destruction can take the child and its timer with it, hence the IsWindow
        // check. Clearing the user data makes a tick that is still queued find null and return.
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

    // Timer ticks arrive through the thread's message loop, so they run on the thread that owns
    // the view.
    static void CALLBACK refresh(HWND view, UINT, UINT_PTR, DWORD) noexcept {
        auto* self = reinterpret_cast<RootView*>(::GetWindowLongPtrW(view, GWLP_USERDATA));
        if (self == nullptr) {
            return;
        }
        try {
            std::vector<std::string> lines;
            const std::uint64_t written = self->runner_.RecentLines(lines);
            // RecentLines returns a running count of lines written. A count equal to the last one
            // shown means nothing is new, so the redraw is skipped. For example, with shown_ at 3,
            // a count of 3 returns early and a count of 5 redraws. Because shown_ starts at 0, the
            // first nonzero count always redraws.
            if (written == self->shown_) {
                return;
            }
            self->shown_ = written;
            std::vector<std::wstring> wide;
            for (const std::string& line : lines) {
                wide.push_back(::morvane::win32::Utf8ToWide(line));
            }
            self->show(wide);
        } catch (...) {
            // Out of memory: the view keeps its text until the next tick.
        }
    }

    // Lays the heading and `lines` out in rows that fit the view, in its font.
    void show(const std::vector<std::wstring>& lines) {
        RECT client{};
        ::GetClientRect(view_, &client);
        const HDC dc = ::GetDC(view_);
        if (dc == nullptr) {
            return;  // no device context now: the next tick tries again
        }
        // The control's own font is selected into the DC so that the widths measured here match
        // what the control draws. The previous font is restored before the DC is released.
        const HGDIOBJ previousFont = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(view_, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        const auto width = [dc](std::wstring_view text) {
            SIZE size{};
            ::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
            return static_cast<int>(size.cx);
        };
        // The row height is clamped to at least 1 so the division below never divides by zero when
        // the metrics come back empty. For example, a client height of 200 with a 16-pixel font
        // gives 12 rows.
        const int rowHeight = std::max(1, static_cast<int>(metrics.tmHeight));
        const std::vector<std::wstring> rows =
            morvane::react_native::LayOutView(heading_, lines, client.right, client.bottom / rowHeight, width);
        ::SelectObject(dc, previousFont);
        ::ReleaseDC(view_, dc);
        std::wstring text;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            // The rows are joined with CRLF, where the static control breaks lines.
            text += (index == 0 ? L"" : L"\r\n") + rows[index];
        }
        ::SetWindowTextW(view_, text.c_str());
    }

    // This is a reference, so the runner must outlive the view. In Start, `view` is declared after
    // `runner` and is therefore destroyed before it.
    const morvane::react_native::ScriptRunner& runner_;
    std::vector<std::wstring> heading_;
    HWND view_ = nullptr;
    std::uint64_t shown_ = 0;
};

}  // namespace

void PackageProviderVector::Append(const PackageProviderPtr& provider) const {
    // Append is the only way in, so the list never holds an empty provider.
    if (!provider) {
        throw hresult_error(E_POINTER, "an empty package provider");
    }
    state_->packageProviders.push_back(provider);
}

std::uint32_t PackageProviderVector::Size() const {
    return static_cast<std::uint32_t>(state_->packageProviders.size());
}

PackageProviderPtr PackageProviderVector::GetAt(std::uint32_t index) const {
    // An index equal to Size is already out of range.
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
    // The flag is set before any step that can throw, so a failed start cannot be retried.
    state_->started = true;
    const auto& window = state_->window;
    // A window destroyed before the start leaves a posted quit message as the only way out.
    std::optional<DestroyingSubscription> subscription;
    // Without a live window there is no subscription, no Show and no view. In that case the loop
    // ends only on a WM_QUIT.
    if (::winrt::Microsoft::UI::Windowing::AppWindow::GetFromWindowId(window.Id())) {
        subscription.emplace(window);
        window.Show();
    }

    const auto script = morvane::react_native::LoadScript(
        morvane::react_native::BundleFilePath(state_->bundleRootPath, state_->javaScriptBundleFile));
    // A missing or unreadable bundle yields an empty Script, so the runner and the loop still run.
    morvane::react_native::ScriptRunner runner(script.value_or(morvane::react_native::Script{}));
    runner.Record(recordOf(*state_));
    std::optional<RootView> view;
    if (subscription) {
        view.emplace(handleOf(window), state_->componentName, runner);
    }
    // A package failure is only logged. The instance still starts with whatever modules it has.
    morvane::react_native::ReactInstance instance({state_->packageProviders, runner.Sink()});
    if (FAILED(instance.PackageResult())) {
        ::OutputDebugStringW(L"A package provider failed to create its package.\n");
    }
    runner.Start(instance);
    try {
        instance.RunMessageLoop();
    } catch (...) {
        // Locals are destroyed in reverse order, so the instance would go before the runner. The
        // script thread must be stopped first.
        runner.Stop();  // the script thread uses the instance, which goes first
        throw;
    }
    runner.Stop();
    // The instance is shut down while the runner is stopped but not yet closed, so events sent
    // during shutdown still reach its transcript.
    instance.Shutdown();  // module destructors may still send events to the transcript
    runner.Close();
}

ReactNativeWin32App ReactNativeAppBuilder::Build() const {
    auto state = std::make_shared<detail::AppState>();
    // Each Build makes a fresh state and a fresh window, so two built apps share nothing.
    state->window = ::winrt::Microsoft::UI::Windowing::AppWindow::Create();
    return ReactNativeWin32App(std::move(state));
}

}  // namespace winrt::Microsoft::ReactNative
