// AppWindow, OverlappedPresenter and DisplayArea over plain Win32 windows.
#include "platform/app-sdk/Microsoft.UI.Windowing.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace winrt::Microsoft::UI::Windowing {
namespace detail {

// Shared by every AppWindow reference and by the window itself; the window's
// reference (a heap-held shared_ptr in a window property) ends with WM_NCDESTROY.
struct WindowState : std::enable_shared_from_this<WindowState> {
    // Cleared in WM_NCDESTROY; live() reads it to refuse calls on a gone window, while id keeps
    // the old value.
    HWND window = nullptr;  // null once the window is destroyed
    WindowId id;
    // One counter serves both Closing and Destroying, so no two handlers of a window share a
    // token; it starts at 1 because a zero token tests false.
    std::int64_t nextToken = 1;
    // Handlers are kept in the order they were added, each paired with the token that removes it.
    std::vector<std::pair<std::int64_t, AppWindow::ClosingHandler>> closing;
    std::vector<std::pair<std::int64_t, AppWindow::DestroyingHandler>> destroying;

    // Most AppWindow and presenter calls begin here, so once the window is destroyed each of them
    // throws instead of using a dead handle.
    HWND live() const {
        if (window == nullptr) {
            throw hresult_error(static_cast<HRESULT>(0x80000013L), "the window has been destroyed");
        }
        return window;
    }
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    bool raiseClosing() noexcept;
    void raiseDestroying() noexcept;
};

}  // namespace detail

namespace {

using detail::WindowState;

constexpr wchar_t kWindowClass[] = L"MorvaneAppSdkWindow";
// Names the window property that holds a heap-allocated shared_ptr to the window's WindowState;
// Create sets it and WM_NCDESTROY removes it.
constexpr wchar_t kStateProperty[] = L"MorvaneAppSdkWindowState";

// A zero last error is mapped to ERROR_INVALID_WINDOW_HANDLE so that the thrown HRESULT is never a
// success code, while the text keeps the raw number.
[[noreturn]] void throwLastError(const char* what) {
    const DWORD error = ::GetLastError();
    throw hresult_error(HRESULT_FROM_WIN32(error == 0 ? ERROR_INVALID_WINDOW_HANDLE : error),
                        std::string(what) + " failed with " + std::to_string(error));
}

// Writes to the debugger output, for failures inside the window procedure, where no exception may
// escape.
void debugLine(const std::wstring& text) noexcept {
    ::OutputDebugStringW((text + L"\n").c_str());
}

// Returns a new reference to the window's state, or null for a window without the property, such
// as one not made by Create or one past WM_NCDESTROY.
std::shared_ptr<WindowState> stateOf(HWND window) noexcept {
    const auto* held = static_cast<std::shared_ptr<WindowState>*>(::GetPropW(window, kStateProperty));
    return held != nullptr ? *held : nullptr;
}

// Registers the class on the first call only, and caches the atom, including a 0 from a failed
// registration.
ATOM registerWindowClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        // All windows of the class share WindowProc, which finds each window's state through the
        // property.
        windowClass.lpfnWndProc = &WindowState::WindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // A system-colour brush is given as the colour index plus one.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&windowClass);
    }();
    if (atom == 0) {
        throwLastError("RegisterClassExW");
    }
    return atom;
}

// Changes style bits and lets the frame follow.
void setStyle(HWND window, LONG_PTR set, LONG_PTR clear) {
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    ::SetLastError(0);
    // SetWindowLongPtrW returns the old style, which may legitimately be 0, so the last error is
    // cleared first and a 0 return counts as failure only when an error was set.
    if (::SetWindowLongPtrW(window, GWL_STYLE, (style & ~clear) | set) == 0 && ::GetLastError() != 0) {
        throwLastError("SetWindowLongPtrW");
    }
    // Frame-related style bits take effect only after SWP_FRAMECHANGED; position, size, z-order
    // and activation are left as they are.
    if (!::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                        SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        throwLastError("SetWindowPos");
    }
}

// True only when every given bit is set, so WS_CAPTION requires both WS_BORDER and WS_DLGFRAME.
bool hasStyle(HWND window, LONG_PTR bits) {
    return (::GetWindowLongPtrW(window, GWL_STYLE) & bits) == bits;
}

RECT windowRect(HWND window) {
    RECT rect{};
    if (!::GetWindowRect(window, &rect)) {
        throwLastError("GetWindowRect");
    }
    return rect;
}

// A null monitor, as held by an empty DisplayArea, throws the same way a failed query does.
MONITORINFO monitorInfo(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) {
        throwLastError("GetMonitorInfoW");
    }
    return info;
}

// Converts Win32 edges to origin and size: left 10, top 20, right 110, bottom 70 gives X 10, Y 20,
// Width 100, Height 50.
RectInt32 toRect(const RECT& rect) noexcept {
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

namespace detail {

// No exception leaves the window procedure: a handler's failure is logged and
// the next handler runs; when the event cannot even be raised, nothing cancels.
bool WindowState::raiseClosing() noexcept {
    try {
        const AppWindow sender(shared_from_this());
        // All handlers get one args object whose copies share a single flag, so a handler can
        // cancel and a later one can undo that by setting false.
        const AppWindowClosingEventArgs args;
        const auto handlers = closing;  // a handler may add or remove handlers
        for (const auto& [token, handler] : handlers) {
            try {
                handler(sender, args);
            } catch (...) {
                debugLine(L"AppWindow.Closing handler failed.");
            }
        }
        // The result is the flag as it stands after the last handler has run.
        return args.Cancel();
    } catch (...) {
        debugLine(L"AppWindow.Closing could not be raised.");
        return false;
    }
}

void WindowState::raiseDestroying() noexcept {
    try {
        // WM_DESTROY comes before WM_NCDESTROY, so window is still set here and handlers can still
        // call into the AppWindow.
        const AppWindow sender(shared_from_this());
        // The list is copied, as for Closing, so a handler may remove itself or others during the
        // loop.
        const auto handlers = destroying;
        for (const auto& [token, handler] : handlers) {
            try {
                handler(sender);
            } catch (...) {
                debugLine(L"AppWindow.Destroying handler failed.");
            }
        }
    } catch (...) {
        debugLine(L"AppWindow.Destroying could not be raised.");
    }
}

// Only three messages are examined, and each of them, unless the close is cancelled, still goes on
// to DefWindowProcW.
LRESULT CALLBACK WindowState::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    switch (message) {
    case WM_CLOSE:
        // The local shared_ptr keeps the state alive through the handlers, even if one of them
        // destroys the window.
        if (const auto state = stateOf(window); state != nullptr && state->raiseClosing()) {
            return 0;  // cancelled: the window stays
        }
        break;  // DefWindowProcW destroys the window
    case WM_DESTROY:
        if (const auto state = stateOf(window)) {
            state->raiseDestroying();
        }
        break;
    case WM_NCDESTROY:
        // RemovePropW detaches and returns the stored pointer. Clearing window before deleting the
        // heap reference makes every remaining AppWindow throw from live(), and the state itself
        // ends with its last reference.
        if (auto* held = static_cast<std::shared_ptr<WindowState>*>(::RemovePropW(window, kStateProperty))) {
            (*held)->window = nullptr;
            delete held;
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace detail

// AppWindowPresenter and OverlappedPresenter

AppWindowPresenterKind AppWindowPresenter::Kind() const {
    // An empty presenter throws E_POINTER; any other presenter reports Overlapped, the only kind
    // created here.
    if (!state_) {
        throw hresult_error(E_POINTER, "no presenter");
    }
    return AppWindowPresenterKind::Overlapped;
}

// The pair is checked before live(), so a bad pair throws E_INVALIDARG even when the window is
// already destroyed.
void OverlappedPresenter::SetBorderAndTitleBar(bool hasBorder, bool hasTitleBar) const {
    if (hasTitleBar && !hasBorder) {
        throw hresult_error(E_INVALIDARG, "a title bar needs a border");
    }
    const HWND window = state_->live();
    LONG_PTR set = 0;
    LONG_PTR clear = 0;
    // WS_CAPTION is WS_BORDER | WS_DLGFRAME: the title bar; WS_THICKFRAME is the sizing border.
    (hasTitleBar ? set : clear) |= WS_DLGFRAME;
    (hasBorder ? set : clear) |= WS_BORDER | WS_THICKFRAME;
    // (true, true) sets WS_DLGFRAME, WS_BORDER and WS_THICKFRAME; (true, false) sets the two
    // border bits and clears WS_DLGFRAME, which leaves no caption; (false, false) clears all
    // three.
    setStyle(window, set, clear);
}

// HasBorder tests only the sizing border, while HasTitleBar needs both caption bits; these are the
// bits SetBorderAndTitleBar writes.
bool OverlappedPresenter::HasBorder() const { return hasStyle(state_->live(), WS_THICKFRAME); }
bool OverlappedPresenter::HasTitleBar() const { return hasStyle(state_->live(), WS_CAPTION); }
bool OverlappedPresenter::IsMinimizable() const { return hasStyle(state_->live(), WS_MINIMIZEBOX); }
// Each setter sets or clears only its own box bit and refreshes the frame, leaving the other style
// bits unchanged.
void OverlappedPresenter::IsMinimizable(bool value) const {
    setStyle(state_->live(), value ? WS_MINIMIZEBOX : 0, value ? 0 : WS_MINIMIZEBOX);
}
bool OverlappedPresenter::IsMaximizable() const { return hasStyle(state_->live(), WS_MAXIMIZEBOX); }
void OverlappedPresenter::IsMaximizable(bool value) const {
    setStyle(state_->live(), value ? WS_MAXIMIZEBOX : 0, value ? 0 : WS_MAXIMIZEBOX);
}

// Minimized is tested first, so it wins if the system reports the window as both iconic and
// zoomed.
OverlappedPresenterState OverlappedPresenter::State() const {
    const HWND window = state_->live();
    if (::IsIconic(window)) {
        return OverlappedPresenterState::Minimized;
    }
    return ::IsZoomed(window) ? OverlappedPresenterState::Maximized : OverlappedPresenterState::Restored;
}

// ShowWindow answers the previous visibility, not success; only a gone window fails.
void OverlappedPresenter::Restore() const { ::ShowWindow(state_->live(), SW_RESTORE); }
void OverlappedPresenter::Minimize() const { ::ShowWindow(state_->live(), SW_MINIMIZE); }
void OverlappedPresenter::Maximize() const { ::ShowWindow(state_->live(), SW_MAXIMIZE); }

// AppWindow

AppWindow AppWindow::Create() {
    // The window starts hidden because WS_VISIBLE is not in its style and nothing calls
    // ShowWindow.
    const ATOM atom = registerWindowClass();
    const HWND window = ::CreateWindowExW(0, MAKEINTATOM(atom), L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                          nullptr);
    if (window == nullptr) {
        throwLastError("CreateWindowExW");
    }
    auto state = std::make_shared<WindowState>();
    state->window = window;
    // The id is the handle's value, the same value Windowing_GetWindowIdFromWindow gives for this
    // window.
    state->id = WindowId{reinterpret_cast<std::uintptr_t>(window)};
    // The window's own reference lives on the heap because a window property can hold only a
    // pointer.
    auto held = std::make_unique<std::shared_ptr<WindowState>>(state);
    // On failure the window is destroyed again, and the saved error is restored after
    // DestroyWindow so the thrown code is SetPropW's; held then frees its reference.
    if (!::SetPropW(window, kStateProperty, held.get())) {
        const DWORD error = ::GetLastError();
        ::DestroyWindow(window);
        ::SetLastError(error);
        throwLastError("SetPropW");
    }
    static_cast<void>(held.release());  // the window owns it now
    return AppWindow(std::move(state));
}

// A live window of another class has no property, so stateOf gives null and the result is empty,
// just as for a dead id.
AppWindow AppWindow::GetFromWindowId(WindowId id) {
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id.Value));
    if (window == nullptr || !::IsWindow(window)) {
        return nullptr;
    }
    return AppWindow(stateOf(window));
}

WindowId AppWindow::Id() const noexcept { return state_->id; }

std::wstring AppWindow::Title() const {
    const HWND window = state_->live();
    // The buffer is sized to the length plus the terminator, then shrunk to the count
    // GetWindowTextW actually copied, which drops the terminator.
    std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    return title;
}

void AppWindow::Title(const std::wstring& value) const {
    if (!::SetWindowTextW(state_->live(), value.c_str())) {
        throwLastError("SetWindowTextW");
    }
}

// Measures the outer rectangle, frame included: a window from (100,50) to (900,650) gives 800 by
// 600.
SizeInt32 AppWindow::Size() const {
    const RECT rect = windowRect(state_->live());
    return {rect.right - rect.left, rect.bottom - rect.top};
}

PointInt32 AppWindow::Position() const {
    const RECT rect = windowRect(state_->live());
    return {rect.left, rect.top};
}

// Sets the outer size, frame included, and keeps position, z-order and activation unchanged.
void AppWindow::Resize(SizeInt32 size) const {
    if (!::SetWindowPos(state_->live(), nullptr, 0, 0, size.Width, size.Height,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        throwLastError("SetWindowPos");
    }
}

void AppWindow::Move(PointInt32 position) const {
    if (!::SetWindowPos(state_->live(), nullptr, position.X, position.Y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        throwLastError("SetWindowPos");
    }
}

bool AppWindow::IsVisible() const { return ::IsWindowVisible(state_->live()) != FALSE; }

// Show() activates the window; Show(false) uses SW_SHOWNA, which shows the window without taking
// activation.
void AppWindow::Show() const { Show(true); }

void AppWindow::Show(bool activateWindow) const {
    ::ShowWindow(state_->live(), activateWindow ? SW_SHOW : SW_SHOWNA);
}

void AppWindow::Hide() const { ::ShowWindow(state_->live(), SW_HIDE); }

// DestroyWindow raises Destroying through WM_DESTROY and detaches the state in WM_NCDESTROY before
// it returns, so a second call throws from live().
void AppWindow::Destroy() const {
    if (!::DestroyWindow(state_->live())) {
        throwLastError("DestroyWindow");
    }
}

void AppWindow::MoveInZOrderAtTop() const {
    if (!::SetWindowPos(state_->live(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
        throwLastError("SetWindowPos");
    }
}

// After checking that the window is alive, returns a presenter that shares this window's state, so
// presenter calls act on the same window.
AppWindowPresenter AppWindow::Presenter() const {
    static_cast<void>(state_->live());
    return AppWindowPresenter(state_);
}

// Tokens come from the shared counter, so passing a Closing token to the Destroying removal
// matches nothing.
event_token AppWindow::Closing(ClosingHandler handler) const {
    const std::int64_t token = state_->nextToken++;
    state_->closing.emplace_back(token, std::move(handler));
    return {token};
}

// Removing an unknown token, a token already removed, or the empty token 0 does nothing.
void AppWindow::Closing(event_token token) const noexcept {
    std::erase_if(state_->closing, [&](const auto& entry) { return entry.first == token.value; });
}

event_token AppWindow::Destroying(DestroyingHandler handler) const {
    const std::int64_t token = state_->nextToken++;
    state_->destroying.emplace_back(token, std::move(handler));
    return {token};
}

void AppWindow::Destroying(event_token token) const noexcept {
    std::erase_if(state_->destroying, [&](const auto& entry) { return entry.first == token.value; });
}

// DisplayArea

DisplayArea DisplayArea::GetFromWindowId(WindowId id, DisplayAreaFallback fallback) {
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id.Value));
    // Only None maps to a flag that can make MonitorFromWindow return null; the other two flags
    // make it return a display.
    const DWORD flag = fallback == DisplayAreaFallback::None      ? MONITOR_DEFAULTTONULL
                       : fallback == DisplayAreaFallback::Nearest ? MONITOR_DEFAULTTONEAREST
                                                                  : MONITOR_DEFAULTTOPRIMARY;
    // A null or dead window skips the system call: None gives an empty area, while Primary and
    // Nearest both give the primary display, since there is no window to be near.
    if (window == nullptr || !::IsWindow(window)) {
        return fallback == DisplayAreaFallback::None ? DisplayArea() : Primary();
    }
    return DisplayArea(::MonitorFromWindow(window, flag));
}

DisplayArea DisplayArea::Primary() {
    // The primary display's top-left corner is the origin of screen coordinates, so the point
    // (0,0) lies on it.
    const HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) {
        throwLastError("MonitorFromPoint");
    }
    return DisplayArea(monitor);
}

::winrt::Microsoft::UI::DisplayId DisplayArea::DisplayId() const noexcept {
    // Uses the handle value as the id, the same value Windowing_GetDisplayIdFromMonitor gives; an
    // empty area gives 0.
    return {reinterpret_cast<std::uintptr_t>(monitor_)};
}

// Each of these queries the system afresh, and each throws for an empty area, whose monitor is
// null.
bool DisplayArea::IsPrimary() const { return (monitorInfo(monitor_).dwFlags & MONITORINFOF_PRIMARY) != 0; }
RectInt32 DisplayArea::OuterBounds() const { return toRect(monitorInfo(monitor_).rcMonitor); }
RectInt32 DisplayArea::WorkArea() const { return toRect(monitorInfo(monitor_).rcWork); }

}  // namespace winrt::Microsoft::UI::Windowing
