// RequestExit in the running host and the clean-up after the loop: what they take down, that it runs once,
// its quit message when there is no window to destroy or destroying fails,
// the three ways the tray window is asked for it, and the main window's
// behaviour while the host is exiting. The watchdog it arms is ended by the
// test so that the process is not ended 20 s later.
#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvora_test_support_embedded.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/shutdown.h"
#include "host/start_up.h"
#include "tests/host/window/host_fixture.h"

namespace nuvexwin::testing {
namespace {

using Strings = std::vector<std::string>;

constexpr char kDestroyFailedLine[] = "Unable to destroy the Morvane VPN window during shutdown.\n";

class RequestExitTest : public HostFixture {
protected:
    [[nodiscard]] HostOptions Options() const override {
        HostOptions options;
        options.trayIcon = true;
        return options;
    }

    [[nodiscard]] static bool IconPresent() {
        NOTIFYICONDATAW probe = TrayIconData;
        return ::Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
    }
    [[nodiscard]] static UINT DisabledBits(UINT id) {
        return ::GetMenuState(TrayMenu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED);
    }
    // RequestExit with MainAppWindow empty for the call, so that the host is
    // exiting while its main window is still there.
    void RequestExitKeepingWindow() {
        MainAppWindow = nullptr;
        RequestExit();
        MainAppWindow = main_;
        ASSERT_EQ(TakeQuitMessage(), std::optional<WPARAM>(0));
        ASSERT_EQ(EndShutdownWatchdogs(true), 1);
        ASSERT_TRUE(MainShown());
    }
};

TEST_F(RequestExitTest, RequestExit_Running_IconRemovedExitItemGreyedWatchdogArmedWindowDestroyed) {
    ASSERT_TRUE(IconPresent());

    RequestExit();

    EXPECT_EQ(ExitRequested.load(), 1);
    EXPECT_FALSE(IconPresent());
    EXPECT_EQ(DisabledBits(MenuExitId), static_cast<UINT>(MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(DisabledBits(MenuToggleWindowId), 0u);
    EXPECT_FALSE(::IsWindow(mainHandle_));
    EXPECT_EQ(EndShutdownWatchdogs(true), 1);
    // Ending the loop is the platform's once its window is gone.
    EXPECT_EQ(TakeQuitMessage(), std::nullopt);
    EXPECT_EQ(debug_->Count(kDestroyFailedLine), 0);
}

TEST_F(RequestExitTest, RequestExit_SecondCall_DoesNothing) {
    RequestExit();
    ASSERT_EQ(EndShutdownWatchdogs(true), 1);
    // Undo what the first call did, where a second run would do it again.
    NOTIFYICONDATAW icon = TrayIconData;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_ADD, &icon));
    ::EnableMenuItem(TrayMenu, MenuExitId, MF_BYCOMMAND | MF_ENABLED);
    const AppWindow second = AppWindow::Create();
    MainAppWindow = second;

    RequestExit();

    EXPECT_TRUE(IconPresent());
    EXPECT_EQ(DisabledBits(MenuExitId), 0u);
    EXPECT_TRUE(::IsWindow(HandleOf(second)));
    EXPECT_EQ(EndShutdownWatchdogs(), 0);
    EXPECT_EQ(TakeQuitMessage(), std::nullopt);
    ::DestroyWindow(HandleOf(second));
}

TEST_F(RequestExitTest, RequestExit_NoMainWindow_QuitMessagePosted) {
    MainAppWindow = nullptr;

    RequestExit();

    EXPECT_EQ(TakeQuitMessage(), std::optional<WPARAM>(0));
    EXPECT_FALSE(IconPresent());
    EXPECT_EQ(EndShutdownWatchdogs(true), 1);
    EXPECT_TRUE(::IsWindow(mainHandle_));
}

TEST_F(RequestExitTest, RequestExit_DestroyFails_DebugLineAndQuitMessage) {
    ASSERT_TRUE(::DestroyWindow(mainHandle_));
    Settle();
    ASSERT_TRUE(MainAppWindow);
    debug_->Clear();

    RequestExit();

    EXPECT_EQ(debug_->Count(kDestroyFailedLine), 1);
    EXPECT_EQ(TakeQuitMessage(), std::optional<WPARAM>(0));
    EXPECT_FALSE(IconPresent());
    EXPECT_EQ(EndShutdownWatchdogs(true), 1);
}

TEST_F(RequestExitTest, CloseRequest_WhileExiting_WindowCloses) {
    RequestExitKeepingWindow();

    ASSERT_TRUE(::PostMessageW(mainHandle_, WM_CLOSE, 0, 0));
    Settle();

    EXPECT_FALSE(::IsWindow(mainHandle_));
    EXPECT_EQ(closingResults_, std::vector<HRESULT>{S_OK});
}

TEST_F(RequestExitTest, Deactivation_WhileExiting_ReportedWithoutAutoHide) {
    RequestExitKeepingWindow();
    ClearEvents();
    OtherWindow other;

    other.Activate();

    EXPECT_EQ(StateEvents(), Strings{"inactive"});
    EXPECT_FALSE(DeactivationPending);
    EXPECT_FALSE(IsQueued(TrayWindowHandle, WindowDeactivatedMessage));
    Settle();
    EXPECT_TRUE(MainShown());
    EXPECT_EQ(LastAutoHideTick, 0u);
}

TEST_F(RequestExitTest, CleanUpAfterLoop_LoopEnded_IconWindowsMenuAndMutexReleased) {
    const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    HANDLE probe = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), mutex, ::GetCurrentProcess(), &probe, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    InstanceMutex.reset(mutex);
    const HWND tray = TrayWindowHandle;
    const HMENU menu = TrayMenu;
    ASSERT_TRUE(IconPresent());

    CleanUpAfterLoop();

    EXPECT_FALSE(IconPresent());
    EXPECT_FALSE(MainAppWindow);
    EXPECT_EQ(MainWindowHandle, nullptr);
    EXPECT_EQ(PreviousMainWindowProc, nullptr);
    EXPECT_EQ(TrayWindowHandle, nullptr);
    EXPECT_FALSE(::IsWindow(tray));
    EXPECT_EQ(TrayMenu, nullptr);
    EXPECT_FALSE(::IsMenu(menu));
    EXPECT_FALSE(InstanceMutex);
    EXPECT_EQ(WaitFromOtherThread(probe), static_cast<DWORD>(WAIT_OBJECT_0)) << "the mutex was not released";
    ::CloseHandle(probe);
    // The tray window's own destruction posts a quit message that no loop reads any more.
    EXPECT_EQ(TakeQuitMessage(), std::optional<WPARAM>(0));
}

// The exit command reaching the tray window: posted (as ExitApp and the
// elevated relaunch post it), chosen in the menu, or through the script.
class ExitPathTest : public RequestExitTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(ExitPathTest, ExitCommand_ToTrayWindow_HostExits) {
    const std::string path = GetParam().at("path").get<std::string>();
    std::optional<MenuWatcher> watcher;
    if (path == "command") {
        ASSERT_TRUE(::PostMessageW(TrayWindowHandle, WM_COMMAND, MenuExitId, 0));
    } else if (path == "menu") {
        watcher.emplace(TrayWindowHandle, 2);
        ::SendMessageW(TrayWindowHandle, TrayCallbackMessage, TrayIconId, WM_RBUTTONUP);
        ASSERT_TRUE(watcher->Join()) << "no menu was shown";
    } else {
        ASSERT_EQ(path, "exitApp");
        CallTrayMethod("ExitApp");
    }
    Settle();

    EXPECT_EQ(ExitRequested.load(), 1);
    EXPECT_FALSE(IconPresent());
    EXPECT_FALSE(::IsWindow(mainHandle_));
    EXPECT_EQ(EndShutdownWatchdogs(true), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitPathTest, ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_exit_paths_json)),
                         RowName);

}  // namespace
}  // namespace nuvexwin::testing
