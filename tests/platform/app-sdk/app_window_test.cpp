// AppWindow, its overlapped presenter and the display areas over real
// top-level windows: geometry, visibility, destruction, the Closing event,
// window styles, z-order and the interop conversions.
#include <winsock2.h>
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/app-sdk/Microsoft.UI.Interop.h"
#include "platform/app-sdk/Microsoft.UI.Windowing.h"

namespace winrt::Microsoft::UI::Windowing {
namespace {

using ::winrt::Windows::Graphics::PointInt32;
using ::winrt::Windows::Graphics::RectInt32;
using ::winrt::Windows::Graphics::SizeInt32;

// The HRESULT that a destroyed AppWindow throws from Show. The Destroy test compares the caught
// error code against this value.
constexpr HRESULT kClosed = static_cast<HRESULT>(0x80000013L);

// Turns a WindowId back into its HWND, because the Id's Value carries the handle's bits. The
// Destroy test relies on the same fact when it compares Value with the handle.
HWND handleOf(const AppWindow& window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.Id().Value));
}

// Gets the outer screen rectangle, frame included. If the call fails, the test is marked failed
// but keeps running, and the all-zero rect that comes back makes the size checks fail too.
RECT rectOf(HWND window) {
    RECT rect{};
    EXPECT_TRUE(::GetWindowRect(window, &rect));
    return rect;
}

// Drains every message already queued for this thread, for any window, and never waits. Whatever a
// close request posted therefore runs before the checks that follow.
void pumpPending() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Destroys what a test left open.
class AppWindowTest : public ::testing::Test {
protected:
    // Every window a test opens must come from here, so that TearDown can find it later.
    AppWindow make() {
        AppWindow window = AppWindow::Create();
        windows_.push_back(window);
        return window;
    }
    // Destroys through the raw handle, and only for handles that are still windows. That skips
    // windows already ended by Destroy or by an uncancelled close.
    void TearDown() override {
        for (const AppWindow& window : windows_) {
            if (::IsWindow(handleOf(window))) {
                ::DestroyWindow(handleOf(window));
            }
        }
    }

private:
    // Every window made by make, in creation order. The list is never cleared during a test.
    std::vector<AppWindow> windows_;
};

TEST_F(AppWindowTest, Create_NewWindow_IsHiddenTopLevelWithOverlappedPresenter) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    ASSERT_TRUE(::IsWindow(handle));
    // GA_ROOT gives back the window itself only when it has no parent, which is how top-level is
    // checked here.
    EXPECT_EQ(::GetAncestor(handle, GA_ROOT), handle);
    EXPECT_FALSE(::IsWindowVisible(handle));
    EXPECT_EQ(window.Presenter().Kind(), AppWindowPresenterKind::Overlapped);
    // Kind and the actual interface are checked separately, because try_as yields an empty value
    // when the presenter lacks OverlappedPresenter.
    EXPECT_TRUE(window.Presenter().try_as<OverlappedPresenter>());
    EXPECT_EQ(AppWindow::GetFromWindowId(window.Id()), window);
}

TEST_F(AppWindowTest, Title_Set_IsTheWindowText) {
    const AppWindow window = make();
    window.Title(L"Morvane VPN");
    wchar_t text[64] = {};
    ::GetWindowTextW(handleOf(window), text, 64);
    // The title is read back through Win32 as well as through the getter, so both must agree.
    EXPECT_STREQ(text, L"Morvane VPN");
    EXPECT_EQ(window.Title(), L"Morvane VPN");
}

TEST_F(AppWindowTest, ResizeAndMove_GiveOuterSizeAndScreenPosition) {
    const AppWindow window = make();
    // This window is frameless, so its outer rect is plain. The framed window below shows that
    // Resize still sets the outer rectangle, not the client area.
    window.Presenter().try_as<OverlappedPresenter>().SetBorderAndTitleBar(false, false);
    window.Resize({420, 720});
    window.Move({1500, 320});
    RECT rect = rectOf(handleOf(window));
    EXPECT_EQ(rect.left, 1500);
    EXPECT_EQ(rect.top, 320);
    EXPECT_EQ(rect.right - rect.left, 420);
    EXPECT_EQ(rect.bottom - rect.top, 720);
    EXPECT_EQ(window.Size(), (SizeInt32{420, 720}));
    EXPECT_EQ(window.Position(), (PointInt32{1500, 320}));

    // A window with its frame: the size given is still the outer one.
    const AppWindow framed = make();
    // This window moves before it resizes, the reverse of the first window's order, and both
    // orders must give the same rect.
    framed.Move({10, 20});
    framed.Resize({300, 200});
    rect = rectOf(handleOf(framed));
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right - rect.left, 300);
    EXPECT_EQ(rect.bottom - rect.top, 200);
}

TEST_F(AppWindowTest, ShowHideDestroy_ChangeVisibilityAndEndTheWindow) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    window.Show();
    EXPECT_TRUE(::IsWindowVisible(handle));
    EXPECT_TRUE(window.IsVisible());
    window.Hide();
    EXPECT_FALSE(::IsWindowVisible(handle));
    window.Show(false);
    EXPECT_TRUE(::IsWindowVisible(handle));

    int destroying = 0;
    int closing = 0;
    // Destroy must raise Destroying exactly once and must never raise Closing. Closing belongs to
    // close requests, which ClosingTest drives.
    window.Destroying([&](const AppWindow&) { ++destroying; });
    window.Closing([&](const AppWindow&, const AppWindowClosingEventArgs&) { ++closing; });
    window.Destroy();
    EXPECT_FALSE(::IsWindow(handle));
    EXPECT_EQ(destroying, 1);
    EXPECT_EQ(closing, 0);
    // The Id keeps the old handle value after destruction; only the lookup by Id stops finding the
    // window.
    EXPECT_EQ(window.Id().Value, reinterpret_cast<std::uintptr_t>(handle));
    EXPECT_FALSE(AppWindow::GetFromWindowId(window.Id()));
    // Any further use of the destroyed window throws hresult_error with kClosed, and a second
    // Destroy throws as well.
    try {
        window.Show();
        FAIL() << "Show on a destroyed window did not throw";
    } catch (const hresult_error& error) {
        EXPECT_EQ(error.code(), kClosed);
    }
    EXPECT_THROW(window.Destroy(), hresult_error);
}

// How a close request reaches the window: both raise Closing.
struct CloseRequest {
    // Printed by PrintTo, and also used as the suffix of each generated test name.
    const char* name;
    UINT message;
    // Zero for WM_CLOSE; SC_CLOSE for the system-command form that Alt+F4 produces.
    WPARAM wParam;
};
// gtest finds this function by argument-dependent lookup, so failure output shows the case name
// instead of raw bytes.
void PrintTo(const CloseRequest& request, std::ostream* stream) { *stream << request.name; }

// Inherits AppWindowTest's cleanup, and the whole test runs once for each CloseRequest.
class ClosingTest : public AppWindowTest, public ::testing::WithParamInterface<CloseRequest> {};

TEST_P(ClosingTest, CancelledClose_KeepsTheWindow_UncancelledCloseDestroysIt) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    window.Show();
    // The handler reads cancel when each request arrives, so setting it to false below changes
    // only the second outcome.
    bool cancel = true;
    int raised = 0;
    window.Closing([&](const AppWindow& sender, const AppWindowClosingEventArgs& args) {
        EXPECT_EQ(sender, window);
        ++raised;
        args.Cancel(cancel);
    });

    ::SendMessageW(handle, GetParam().message, GetParam().wParam, 0);
    // The handler has already run inside SendMessageW. Pumping also runs anything the window
    // posted in response before the checks.
    pumpPending();
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(::IsWindow(handle));
    // A cancelled request leaves the window both alive and still visible.
    EXPECT_TRUE(::IsWindowVisible(handle));

    cancel = false;
    ::SendMessageW(handle, GetParam().message, GetParam().wParam, 0);
    pumpPending();
    EXPECT_EQ(raised, 2);
    // Left uncancelled, the same request destroys the window outright rather than just hiding it.
    EXPECT_FALSE(::IsWindow(handle));
}

// The name generator gives instance names such as
// Requests/ClosingTest.CancelledClose_KeepsTheWindow_UncancelledCloseDestroysIt/WmClose.
INSTANTIATE_TEST_SUITE_P(Requests, ClosingTest,
                         ::testing::Values(CloseRequest{"WmClose", WM_CLOSE, 0},
                                           CloseRequest{"AltF4", WM_SYSCOMMAND, SC_CLOSE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppWindowTest, Closing_RemovedHandlerAndThrowingHandler_DoNotCancel) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    // The token allows this cancelling handler to be removed again below.
    const event_token token =
        window.Closing([](const AppWindow&, const AppWindowClosingEventArgs& args) { args.Cancel(true); });
    window.Closing([](const AppWindow&, const AppWindowClosingEventArgs&) { throw std::runtime_error("handler fails"); });
    // After the removal only the throwing handler remains. Its exception must not stop the close,
    // and nothing sets Cancel.
    window.Closing(token);
    ::SendMessageW(handle, WM_CLOSE, 0, 0);
    // No pump is needed, because the destruction has already happened within SendMessageW.
    EXPECT_FALSE(::IsWindow(handle));
}

TEST_F(AppWindowTest, SetBorderAndTitleBar_RemovesCaptionAndSizingFrame) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    const OverlappedPresenter presenter = window.Presenter().try_as<OverlappedPresenter>();
    ASSERT_TRUE(presenter);
    EXPECT_TRUE(presenter.HasBorder());
    EXPECT_TRUE(presenter.HasTitleBar());

    presenter.SetBorderAndTitleBar(false, false);
    // IsMinimizable is set after the frame is stripped, and the minimize box must survive without
    // a caption or sizing frame.
    presenter.IsMinimizable(true);
    const LONG_PTR style = ::GetWindowLongPtrW(handle, GWL_STYLE);
    // WS_CAPTION includes the border bit along with the dialog-frame bit, so a zero here means
    // both are gone.
    EXPECT_EQ(style & WS_CAPTION, 0);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_MINIMIZEBOX, WS_MINIMIZEBOX);
    EXPECT_FALSE(presenter.HasBorder());
    EXPECT_FALSE(presenter.HasTitleBar());
    EXPECT_TRUE(presenter.IsMinimizable());

    // Without a title bar the client area is the whole window.
    RECT client{};
    ::GetClientRect(handle, &client);
    const RECT outer = rectOf(handle);
    // The client rect starts at 0,0, so its right and bottom are its width and height, and both
    // must equal the outer size.
    EXPECT_EQ(client.right, outer.right - outer.left);
    EXPECT_EQ(client.bottom, outer.bottom - outer.top);

    presenter.IsMinimizable(false);
    EXPECT_EQ(::GetWindowLongPtrW(handle, GWL_STYLE) & WS_MINIMIZEBOX, 0);
    presenter.SetBorderAndTitleBar(true, true);
    EXPECT_EQ(::GetWindowLongPtrW(handle, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
    // A title bar without a border is refused with hresult_error.
    EXPECT_THROW(presenter.SetBorderAndTitleBar(false, true), hresult_error);
}

TEST_F(AppWindowTest, PresenterState_MinimizeAndRestore) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    const OverlappedPresenter presenter = window.Presenter().try_as<OverlappedPresenter>();
    window.Show();
    // A window that has just been shown starts out Restored.
    EXPECT_EQ(presenter.State(), OverlappedPresenterState::Restored);
    presenter.Minimize();
    // State follows the real iconic state of the handle in both directions.
    EXPECT_TRUE(::IsIconic(handle));
    EXPECT_EQ(presenter.State(), OverlappedPresenterState::Minimized);
    presenter.Restore();
    EXPECT_FALSE(::IsIconic(handle));
    EXPECT_EQ(presenter.State(), OverlappedPresenterState::Restored);
}

// Position in the z-order of top-level windows: 0 is the top.
int zOrderOf(HWND window) {
    int index = 0;
    // Walks down from the top-most top-level window through GW_HWNDNEXT. The result is -1 when the
    // handle is not among the top-level windows.
    for (HWND current = ::GetTopWindow(nullptr); current != nullptr; current = ::GetWindow(current, GW_HWNDNEXT)) {
        if (current == window) {
            return index;
        }
        ++index;
    }
    return -1;
}

TEST_F(AppWindowTest, MoveInZOrderAtTop_PutsTheWindowAboveALaterOne) {
    const AppWindow lower = make();
    lower.Show();
    const AppWindow upper = make();
    upper.Show();
    // ASSERT checks the precondition that the later Show left upper above lower; otherwise the
    // move below would prove nothing.
    ASSERT_LT(zOrderOf(handleOf(upper)), zOrderOf(handleOf(lower)));
    lower.MoveInZOrderAtTop();
    EXPECT_LT(zOrderOf(handleOf(lower)), zOrderOf(handleOf(upper)));
    // Upper must still be present in the top-level list, not just pushed below lower.
    EXPECT_GE(zOrderOf(handleOf(upper)), 0);
}

RectInt32 systemWorkArea() {
    RECT work{};
    EXPECT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // Converts edges to x, y, width and height. For example, left 0, top 0, right 1920 and bottom
    // 1040 give {0, 0, 1920, 1040}.
    return {work.left, work.top, work.right - work.left, work.bottom - work.top};
}

TEST_F(AppWindowTest, DisplayArea_WorkAreaMatchesTheSystemWorkArea) {
    const AppWindow window = make();
    const RectInt32 expected = systemWorkArea();
    // A width of zero would mean the work-area query returned nothing useful.
    ASSERT_GT(expected.Width, 0);

    const DisplayArea primary = DisplayArea::Primary();
    ASSERT_TRUE(primary);
    EXPECT_TRUE(primary.IsPrimary());
    EXPECT_EQ(primary.WorkArea(), expected);
    // The primary display's outer bounds are the whole screen, from the origin to the primary
    // screen metrics.
    EXPECT_EQ(primary.OuterBounds(), (RectInt32{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}));

    const DisplayArea ofWindow = DisplayArea::GetFromWindowId(window.Id(), DisplayAreaFallback::Primary);
    ASSERT_TRUE(ofWindow);
    EXPECT_EQ(ofWindow.WorkArea(), expected);
}

TEST_F(AppWindowTest, DisplayArea_NoWindow_FollowsTheFallback) {
    // A default WindowId names no window, so with fallback None the result is empty.
    EXPECT_FALSE(DisplayArea::GetFromWindowId(WindowId{}, DisplayAreaFallback::None));
    const DisplayArea primary = DisplayArea::GetFromWindowId(WindowId{}, DisplayAreaFallback::Primary);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary.WorkArea(), systemWorkArea());
    // A window far off every display.
    const AppWindow window = make();
    // Once the window lies off every display, None yields nothing, while Primary still falls back
    // to the primary display.
    window.Move({-100000, -100000});
    EXPECT_FALSE(DisplayArea::GetFromWindowId(window.Id(), DisplayAreaFallback::None));
    EXPECT_TRUE(DisplayArea::GetFromWindowId(window.Id(), DisplayAreaFallback::Primary).IsPrimary());
}

TEST_F(AppWindowTest, Interop_WindowIdAndHandleConvertBothWays) {
    const AppWindow window = make();
    const HWND handle = handleOf(window);
    // The interop conversions map the Id to the same handle and back.
    EXPECT_EQ(::winrt::Microsoft::UI::GetWindowFromWindowId(window.Id()), handle);
    EXPECT_EQ(::winrt::Microsoft::UI::GetWindowIdFromWindow(handle), window.Id());
    const HMONITOR monitor = ::MonitorFromWindow(handle, MONITOR_DEFAULTTOPRIMARY);
    // A display id and its monitor handle convert both ways as well.
    EXPECT_EQ(::winrt::Microsoft::UI::GetMonitorFromDisplayId(::winrt::Microsoft::UI::GetDisplayIdFromMonitor(monitor)),
              monitor);
    // The framework library was found by name and stays loaded.
    EXPECT_NE(::GetModuleHandleW(L"Microsoft.Internal.FrameworkUdk.dll"), nullptr);

    window.Destroy();
    // After Destroy the Id no longer maps to a window, and the conversion gives null instead of
    // throwing.
    EXPECT_EQ(::winrt::Microsoft::UI::GetWindowFromWindowId(window.Id()), nullptr);
}

}  // namespace
}  // namespace winrt::Microsoft::UI::Windowing
