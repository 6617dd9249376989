// Start-up when the tray window cannot be created: the error box, then the
// single-instance mutex released and false, so that the app is never started.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/start_up.h"
#include "tests/host/window/host_fixture.h"

namespace nuvexwin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A window procedure whose windows are never created.
LRESULT CALLBACK RefusingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Returning FALSE from WM_NCCREATE makes window creation fail, so any window of this class
    // comes back as a null handle.
    if (message == WM_NCCREATE) {
        return FALSE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// What the error box looked like while it was shown.
struct SeenBox {
    bool found = false;
    std::wstring title;
    std::wstring text;
    HWND owner = nullptr;
    DWORD mutexWait = WAIT_FAILED;
};

class TrayWindowFailureTest : public HostFixture {
protected:
    [[nodiscard]] HostOptions Options() const override { return HostOptions::WindowOnly(); }
};

TEST_F(TrayWindowFailureTest, CreateTrayWindowOrReport_WindowRefused_ErrorBoxThenMutexReleasedAndFalse) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &RefusingWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kTrayWindowClass;
    // Registering under the tray window's class name means CreateTrayWindowOrReport gets this
    // refusing procedure for its window.
    ASSERT_NE(::RegisterClassExW(&windowClass), 0);
    // Created owned by the calling thread. The duplicate handle keeps the mutex reachable after
    // InstanceMutex gives up its own handle, so the test can check who owns it.
    const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    HANDLE probe = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), mutex, ::GetCurrentProcess(), &probe, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    InstanceMutex.reset(mutex);

    SeenBox seen;
    // A message box blocks its caller until it is closed, so a second thread finds it, reads it
    // and answers it. It polls every 20 ms for up to 20 s.
    std::thread answerer([&seen, probe] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            // #32770 is the dialog class that message boxes use.
            if (const HWND box = FindShownWindowOfThisProcess(L"#32770")) {
                seen.found = true;
                wchar_t text[128] = {};
                ::GetWindowTextW(box, text, 128);
                seen.title = text;
                text[0] = L'\0';
                ::GetDlgItemTextW(box, 0xFFFF, text, 128);
                seen.text = text;
                seen.owner = ::GetWindow(box, GW_OWNER);
                // A zero-timeout wait from this thread returns WAIT_TIMEOUT only while another
                // thread still owns the mutex. If this thread got it, the release lets the final
                // check see it free.
                seen.mutexWait = ::WaitForSingleObject(probe, 0);
                if (seen.mutexWait == WAIT_OBJECT_0 || seen.mutexWait == WAIT_ABANDONED) {
                    ::ReleaseMutex(probe);
                }
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool created = CreateTrayWindowOrReport(::GetModuleHandleW(nullptr));
    // The join comes before the checks because only the answerer writes seen.
    answerer.join();

    EXPECT_FALSE(created);
    EXPECT_EQ(TrayWindowHandle, nullptr);
    EXPECT_FALSE(InstanceMutex);
    ASSERT_TRUE(seen.found) << "no message box was shown";
    EXPECT_EQ(seen.title, L"Error");
    EXPECT_EQ(seen.text, L"Failed to create message window");
    EXPECT_EQ(seen.owner, nullptr);
    // WAIT_TIMEOUT shows the main thread still held the mutex while the box was up, so the release
    // came after the box.
    EXPECT_EQ(seen.mutexWait, static_cast<DWORD>(WAIT_TIMEOUT)) << "the mutex was let go before the box";
    // Released, not just closed: another thread gets it at once.
    EXPECT_EQ(WaitFromOtherThread(probe), static_cast<DWORD>(WAIT_OBJECT_0));
    ::CloseHandle(probe);
}

}  // namespace
}  // namespace nuvexwin::testing
