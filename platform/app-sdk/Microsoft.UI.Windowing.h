// Windows App SDK windowing over plain Win32: AppWindow, its overlapped
// presenter and the display areas. An AppWindow owns a top-level window of
// its own class; every call on it belongs on the thread that created it.
// Objects are references: copies share the same window. Failing calls throw
// winrt::hresult_error (RO_E_CLOSED once the window is gone).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/app-sdk/Windows.Graphics.h"
#include "platform/app-sdk/hresult_error.h"

namespace winrt::Microsoft::UI {

// A top-level window's identity; the value is the window handle's value.
struct WindowId {
    std::uint64_t Value = 0;
    friend bool operator==(const WindowId&, const WindowId&) = default;
};

// A display's identity; the value is the monitor handle's value.
struct DisplayId {
    std::uint64_t Value = 0;
    friend bool operator==(const DisplayId&, const DisplayId&) = default;
};

}  // namespace winrt::Microsoft::UI

namespace winrt::Microsoft::UI::Windowing {

using ::winrt::Windows::Graphics::PointInt32;
using ::winrt::Windows::Graphics::RectInt32;
using ::winrt::Windows::Graphics::SizeInt32;

namespace detail {
struct WindowState;
}

enum class AppWindowPresenterKind { Default = 0, CompactOverlay = 1, FullScreen = 2, Overlapped = 3 };
enum class OverlappedPresenterState { Maximized = 0, Minimized = 1, Restored = 2 };
enum class DisplayAreaFallback { None = 0, Primary = 1, Nearest = 2 };

class OverlappedPresenter;

// The presenter of a window; ours are always overlapped.
class AppWindowPresenter {
public:
    AppWindowPresenter() noexcept = default;
    AppWindowPresenter(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    [[nodiscard]] AppWindowPresenterKind Kind() const;
    // The presenter as T; empty when it is no T.
    template <class T>
    [[nodiscard]] T try_as() const noexcept;

protected:
    explicit AppWindowPresenter(std::shared_ptr<detail::WindowState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::WindowState> state_;
    friend class AppWindow;
};

// The normal window presenter: border and title bar, minimize/maximize boxes, state.
class OverlappedPresenter : public AppWindowPresenter {
public:
    OverlappedPresenter() noexcept = default;
    OverlappedPresenter(std::nullptr_t) noexcept {}

    // A title bar needs a border: (false, true) throws E_INVALIDARG.
    void SetBorderAndTitleBar(bool hasBorder, bool hasTitleBar) const;
    [[nodiscard]] bool HasBorder() const;
    [[nodiscard]] bool HasTitleBar() const;
    [[nodiscard]] bool IsMinimizable() const;
    void IsMinimizable(bool value) const;
    [[nodiscard]] bool IsMaximizable() const;
    void IsMaximizable(bool value) const;
    [[nodiscard]] OverlappedPresenterState State() const;
    void Restore() const;
    void Minimize() const;
    void Maximize() const;

private:
    explicit OverlappedPresenter(std::shared_ptr<detail::WindowState> state) noexcept
        : AppWindowPresenter(std::move(state)) {}
    friend class AppWindowPresenter;
};

template <class T>
T AppWindowPresenter::try_as() const noexcept {
    static_assert(std::is_same_v<T, OverlappedPresenter>, "the only presenter here is the overlapped one");
    return state_ ? OverlappedPresenter(state_) : OverlappedPresenter();
}

// What a Closing handler gets: set Cancel to keep the window. A reference,
// like the other objects: every copy sets the same flag.
class AppWindowClosingEventArgs {
public:
    [[nodiscard]] bool Cancel() const noexcept { return *cancel_; }
    void Cancel(bool value) const noexcept { *cancel_ = value; }

private:
    AppWindowClosingEventArgs() : cancel_(std::make_shared<bool>(false)) {}
    std::shared_ptr<bool> cancel_;
    friend struct detail::WindowState;
};

class AppWindow {
public:
    using ClosingHandler = std::function<void(const AppWindow& sender, const AppWindowClosingEventArgs& args)>;
    using DestroyingHandler = std::function<void(const AppWindow& sender)>;

    AppWindow() noexcept = default;
    AppWindow(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return static_cast<bool>(state_); }
    friend bool operator==(const AppWindow& left, const AppWindow& right) noexcept {
        return left.state_ == right.state_;
    }

    // A new hidden top-level window with an overlapped presenter.
    [[nodiscard]] static AppWindow Create();
    // The AppWindow of one of our windows; empty for any other window.
    [[nodiscard]] static AppWindow GetFromWindowId(WindowId id);

    // Kept after the window is gone.
    [[nodiscard]] WindowId Id() const noexcept;
    [[nodiscard]] std::wstring Title() const;
    void Title(const std::wstring& value) const;
    // Outer size and screen position of the window.
    [[nodiscard]] SizeInt32 Size() const;
    [[nodiscard]] PointInt32 Position() const;
    void Resize(SizeInt32 size) const;
    void Move(PointInt32 position) const;
    [[nodiscard]] bool IsVisible() const;
    void Show() const;
    void Show(bool activateWindow) const;
    void Hide() const;
    // Destroys the window; Closing is not raised.
    void Destroy() const;
    // Puts the window above every other window of its band, without activating it.
    void MoveInZOrderAtTop() const;
    [[nodiscard]] AppWindowPresenter Presenter() const;

    // Raised for every close request (WM_CLOSE, so Alt+F4 and the close box);
    // a handler that sets Cancel keeps the window. Handlers run in the order
    // added; one that throws is logged and counts as not cancelling.
    event_token Closing(ClosingHandler handler) const;
    void Closing(event_token token) const noexcept;
    // Raised when the window is being destroyed, whatever the cause.
    event_token Destroying(DestroyingHandler handler) const;
    void Destroying(event_token token) const noexcept;

private:
    explicit AppWindow(std::shared_ptr<detail::WindowState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::WindowState> state_;
    friend struct detail::WindowState;
};

// One display's bounds and work area.
class DisplayArea {
public:
    DisplayArea() noexcept = default;
    DisplayArea(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return monitor_ != nullptr; }

    // The display that holds most of the window; for no window or a window on
    // no display, the fallback (None: empty; Primary, Nearest: the primary display).
    [[nodiscard]] static DisplayArea GetFromWindowId(WindowId id, DisplayAreaFallback fallback);
    [[nodiscard]] static DisplayArea Primary();

    [[nodiscard]] ::winrt::Microsoft::UI::DisplayId DisplayId() const noexcept;
    [[nodiscard]] bool IsPrimary() const;
    // Screen rectangles, read from the system at each call.
    [[nodiscard]] RectInt32 OuterBounds() const;
    [[nodiscard]] RectInt32 WorkArea() const;

private:
    explicit DisplayArea(HMONITOR monitor) noexcept : monitor_(monitor) {}
    HMONITOR monitor_ = nullptr;
};

}  // namespace winrt::Microsoft::UI::Windowing
