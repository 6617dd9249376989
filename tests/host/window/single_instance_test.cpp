// The single-instance mutex in this process, with another thread playing the
// running instance: the hand-off to its tray window, the search that gives
// up, the elevated copy's wait, and the first instance's own start.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "halvora_test_support_embedded.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/single_instance.h"
#include "tests/host/support/scoped_host_system_calls.h"
#include "tests/host/window/host_fixture.h"
#include "tests/support/win32/child_process.h"

namespace nuvexwin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Holds the single-instance mutex on a thread of its own, as a running
// instance does, until it ends: releasing the mutex or abandoning it.
class RunningInstance {
public:
    RunningInstance() {
        std::promise<bool> held;
        auto heldNow = held.get_future();
        thread_ = std::thread([held = std::move(held), end = end_.get_future()]() mutable {
            const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
            held.set_value(mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS);
            const auto [delay, release] = end.get();
            std::this_thread::sleep_for(delay);
            if (release) {
                ::ReleaseMutex(mutex);
            }
            // Without a release the thread ends as the owner: the mutex is abandoned.
            ::CloseHandle(mutex);
        });
        EXPECT_TRUE(heldNow.get()) << "the mutex existed already";
    }
    ~RunningInstance() {
        End(std::chrono::milliseconds(0), true);
        thread_.join();
    }
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    // Ends after `delay`; `release` false abandons the mutex.
    void End(std::chrono::milliseconds delay, bool release) {
        if (!ended_) {
            ended_ = true;
            end_.set_value({delay, release});
        }
    }

private:
    std::promise<std::pair<std::chrono::milliseconds, bool>> end_;
    bool ended_ = false;
    std::thread thread_;
};

const char* CommandLineOf(const nlohmann::json& row) {
    const nlohmann::json& line = row.at("commandLine");
    return line.is_null() ? nullptr : line.get_ref<const std::string&>().c_str();
}

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// What the hand-off asked of AllowSetForegroundWindow, through the seam.
struct ForegroundGrant {
    DWORD processId = 0;
    // Whether the show request already waited in the tray window's queue then.
    bool showRequestPosted = false;
};
std::vector<ForegroundGrant> g_grants;

BOOL RecordForegroundGrant(DWORD processId) noexcept {
    const HWND tray = TrayWindowHandle.load();
    g_grants.push_back({processId, tray != nullptr && IsQueued(tray, ShowRequestMessage)});
    return TRUE;
}

class SingleInstanceTest : public HostFixture {
protected:
    void SetUp() override {
        g_grants.clear();
        HostSystem().allowSetForegroundWindow = &RecordForegroundGrant;
        HostFixture::SetUp();
    }

    ScopedHostSystemCalls seam_;
};

// A launch without the relaunch switch while an instance runs.
class HandOffTest : public SingleInstanceTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(HandOffTest, AcquireSingleInstance_InstanceRunning_ShowRequestPostedAndFalse) {
    HideMainForTest();
    OtherWindow other;
    other.Activate();
    Settle();
    RunningInstance running;

    const auto start = Clock::now();
    const bool acquired = AcquireSingleInstance(CommandLineOf(GetParam()));

    EXPECT_FALSE(acquired);
    EXPECT_LT(Since(start), 1500ms) << "the tray window was there from the start";
    EXPECT_FALSE(InstanceMutex);
    EXPECT_TRUE(IsQueued(TrayWindowHandle, ShowRequestMessage));
    // The running instance (this process) was let take the foreground before the post.
    ASSERT_EQ(g_grants.size(), 1u);
    EXPECT_EQ(g_grants[0].processId, ::GetCurrentProcessId());
    EXPECT_FALSE(g_grants[0].showRequestPosted) << "allowed only after the show request was posted";
    Settle();
    EXPECT_TRUE(MainShown());
    EXPECT_EQ(::GetForegroundWindow(), mainHandle_);
}

INSTANTIATE_TEST_SUITE_P(Table, HandOffTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_hand_off_command_lines_json)),
                         RowName);

class NoTrayWindowTest : public SingleInstanceTest {
protected:
    [[nodiscard]] HostOptions Options() const override {
        HostOptions options;
        options.trayWindow = false;
        return options;
    }
};

TEST_F(NoTrayWindowTest, AcquireSingleInstance_RunningInstanceWithoutTrayWindow_GivesUpAfterTwentyTries) {
    RunningInstance running;

    const auto start = Clock::now();
    const bool acquired = AcquireSingleInstance(nullptr);
    const auto elapsed = Since(start);

    EXPECT_FALSE(acquired);
    EXPECT_FALSE(InstanceMutex);
    // Twenty tries with a 100 ms pause after each.
    EXPECT_GE(elapsed, 1950ms);
    EXPECT_LT(elapsed, 4000ms);
    EXPECT_TRUE(g_grants.empty()) << "the foreground was handed to nobody's window";
    Settle();
    EXPECT_TRUE(MainShown());
}

// The running instance in another process: the foreground goes to that process.
TEST_F(NoTrayWindowTest, AcquireSingleInstance_TrayWindowOfAnotherProcess_AllowsThatProcessTheForeground) {
    std::vector<wchar_t> path(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring owner(path.data(), length);
    owner = owner.substr(0, owner.rfind(L'\\') + 1) + NUVEXWIN_TRAY_WINDOW_OWNER;
    halvora::testing::TemporaryFolder folder;
    halvora::testing::ChildProcess child(owner, {}, folder.file(L"owner-output.txt"));
    ASSERT_TRUE(child.started());
    // The window must be findable among the message-only windows, as a second launch searches.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const HWND found = ::FindWindowExW(HWND_MESSAGE, nullptr, kTrayWindowClass, kTrayWindowTitle);
            DWORD process = 0;
            return found != nullptr && ::GetWindowThreadProcessId(found, &process) != 0 &&
                   process == child.processId();
        },
        10s))
        << "the other process's tray window never became findable among the message-only windows";
    RunningInstance running;

    EXPECT_FALSE(AcquireSingleInstance(nullptr));

    ASSERT_EQ(g_grants.size(), 1u);
    EXPECT_EQ(g_grants[0].processId, child.processId());
    EXPECT_NE(g_grants[0].processId, ::GetCurrentProcessId());
    child.Terminate();
}

// The elevated copy: waits for the running instance to release or abandon the mutex.
class RelaunchWaitTest : public SingleInstanceTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(RelaunchWaitTest, AcquireSingleInstance_WithSwitch_WaitsAndOwnsMutex) {
    const nlohmann::json& row = GetParam();
    RunningInstance running;
    running.End(300ms, row.at("release").get<bool>());

    const auto start = Clock::now();
    const bool acquired = AcquireSingleInstance(CommandLineOf(row));
    const auto elapsed = Since(start);

    EXPECT_TRUE(acquired);
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 5000ms);
    ASSERT_TRUE(InstanceMutex);
    EXPECT_EQ(WaitFromOtherThread(InstanceMutex.get()), static_cast<DWORD>(WAIT_TIMEOUT)) << "not owned";
    EXPECT_FALSE(IsQueued(TrayWindowHandle, ShowRequestMessage));
    EXPECT_TRUE(g_grants.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RelaunchWaitTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_relaunch_waits_json)), RowName);

// No instance runs: this one takes the mutex at once, with or without the switch.
class FirstInstanceTest : public SingleInstanceTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(FirstInstanceTest, AcquireSingleInstance_NoInstanceRunning_OwnsMutexUntilReleased) {
    const auto start = Clock::now();
    const bool acquired = AcquireSingleInstance(CommandLineOf(GetParam()));

    EXPECT_TRUE(acquired);
    EXPECT_LT(Since(start), 1000ms);
    ASSERT_TRUE(InstanceMutex);
    const HANDLE mutex = InstanceMutex.get();
    HANDLE probe = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), mutex, ::GetCurrentProcess(), &probe, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(WaitFromOtherThread(probe), static_cast<DWORD>(WAIT_TIMEOUT)) << "not owned";

    ReleaseSingleInstance();

    EXPECT_FALSE(InstanceMutex);
    EXPECT_EQ(WaitFromOtherThread(probe), static_cast<DWORD>(WAIT_OBJECT_0)) << "not released";
    ::CloseHandle(probe);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstInstanceTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_first_instance_command_lines_json)),
                         RowName);

}  // namespace
}  // namespace nuvexwin::testing
