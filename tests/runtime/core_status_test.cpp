// The status query as health monitor: a healthy core, a lost listener,
// failing routes, a crashed core, and a clean-up that fails.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/core_fixture.h"

namespace halvora::testing {
namespace {

class CoreStatus : public CoreFixture {
protected:
    // Each status case begins with a started core; pid_ and first_ record its pid and the message
    // count, so expectations see only lines logged afterwards.
    void SetUp() override {
        CoreFixture::SetUp();
        // If the base set-up already failed fatally, no core is started.
        if (HasFatalFailure()) {
            return;
        }
        const SingBoxResponse response = StartCore();
        ASSERT_TRUE(response.success) << response.message;
        pid_ = CorePid();
        first_ = Messages().size();
    }

    DWORD pid_ = 0;
    std::size_t first_ = 0;
};

TEST(CoreStatusWithoutCore, IsStopped) {
    LocalAppData appData;
    FakeSystem fake;
    SingBoxClient client;
    // With no start, the status is stopped and IsRunning is false.
    EXPECT_EQ(client.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(client.IsRunning());
}

TEST_F(CoreStatus, HealthyCore_IsRunningWithoutALogLine) {
    // Two queries in a row: a healthy check logs nothing and changes nothing.
    EXPECT_EQ(client_.GetCurrentStatus(), "running");
    EXPECT_EQ(client_.GetCurrentStatus(), "running");
    EXPECT_TRUE(client_.IsRunning());
    EXPECT_TRUE(ProcessIsRunning(pid_));
    EXPECT_EQ(Messages().size(), first_);
}

TEST_F(CoreStatus, AnotherProcessOnThePort_EndsTheCore) {
    // The fake reports another pid as the port's owner; the query stops the core gracefully,
    // logging why, and answers stopped.
    fake_.ownerOverride = 4;
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_FALSE(ProcessIsRunning(pid_));
    EXPECT_EQ(MessagesFrom(first_),
              (std::vector<std::string>{
                  "Managed " + Core(pid_) + " is alive but no longer owns 127.0.0.1:2080; stopping it",
                  "Stopping " + Core(pid_) + ": health check failed",
                  "Sent CTRL_BREAK to " + Core(pid_),
                  Core(pid_) + " stopped gracefully; exit code 0 (0x00000000)",
              }));
}

TEST_F(CoreStatus, FailingRoutes_EndTheCoreQuotingTheRouteCheck) {
    // One failing route check is enough to stop the core; the log quotes the check's text.
    fake_.ScriptRouteChecks({false});
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_FALSE(ProcessIsRunning(pid_));
    const std::vector<std::string> messages = MessagesFrom(first_);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Managed " + Core(pid_) +
                               " owns the local proxy listener, but its TUN route health check failed: Best route to "
                               "1.1.1.1 uses interface 'Ethernet' (index 3) instead of sing-tun; stopping it");
    EXPECT_EQ(messages[1], "Stopping " + Core(pid_) + ": TUN route health check failed");
}

TEST_F(CoreStatus, CrashedCore_IsReapedWithItsExitCodeAndLastLogLine) {
    // The exit code appears in decimal and in hex, as 3221225477 (0xC0000005); the reaped core
    // leaves no pid and no handle behind.
    EndProcess(pid_, 0xC0000005);
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_EQ(CorePid(), 0u);
    EXPECT_EQ(Peer::ProcessHandle(client_), nullptr);
    const std::string last = LastNonEmptyLine(appData_.ProcessLogText());
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(MessagesFrom(first_), std::vector<std::string>{"Detected exited " + Core(pid_) +
                                                             "; exit code 3221225477 (0xC0000005); last log: " + last});
}

TEST_F(CoreStatus, CrashedCoreWithoutOutput_HasNoLastLogPart) {
    EndProcess(pid_, 1);
    const std::wstring processLog = Peer::ProcessLogPath(client_);
    // Without a process log, the detection line drops its last-log part.
    ASSERT_TRUE(::DeleteFileW(processLog.c_str()));
    // A deleted file stays readable until its last handle closes, and the
    // ended core's handles close a moment after the process ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::GetFileAttributesW(processLog.c_str()) != INVALID_FILE_ATTRIBUTES &&
           std::chrono::steady_clock::now() < deadline) {
        ::Sleep(20);
    }
    ASSERT_EQ(::GetFileAttributesW(processLog.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_EQ(MessagesFrom(first_),
              std::vector<std::string>{"Detected exited " + Core(pid_) + "; exit code 1 (0x00000001)"});
}

TEST_F(CoreStatus, UnhealthyCoreThatCannotBeEnded_IsStoppedAndCheckedAgainNextTime) {
    morvane::win32::UniqueKernelHandle original;
    // The client can neither terminate the core nor rely on its job, and CTRL_BREAK is ignored;
    // the port check fails, so the cleanup fails.
    GiveClientUnkillableHandle(original);
    morvane::win32::UniqueKernelHandle job;
    Peer::SwapJobHandle(client_, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    fake_.ownerOverride = 4;

    // The query still answers stopped, but the live core stays recorded, so the next query checks
    // it again.
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_TRUE(ProcessIsRunning(pid_));
    EXPECT_EQ(CorePid(), pid_);
    EXPECT_EQ(Messages().back(), "Unhealthy process cleanup failed: Unable to terminate MorvaneCore.exe: " +
                                     Peer::WindowsErrorMessage(ERROR_ACCESS_DENIED));

    // Healthy again (the port is the core's): the next query says so.
    fake_.ownerOverride.reset();
    EXPECT_EQ(client_.GetCurrentStatus(), "running");
    EXPECT_TRUE(client_.IsRunning());

    // The original handle and job go back so that Stop can end the core.
    Peer::SwapProcessHandle(client_, original);
    Peer::SwapJobHandle(client_, job);
    EXPECT_TRUE(client_.Stop().success);
}

TEST_F(CoreStatus, FailingRoutesAndCleanupThatFails_LogsTheRouteCleanupFailure) {
    morvane::win32::UniqueKernelHandle original;
    GiveClientUnkillableHandle(original);
    morvane::win32::UniqueKernelHandle job;
    Peer::SwapJobHandle(client_, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    // The same stuck cleanup, reached through a failing route check; the log names the route
    // cleanup.
    fake_.ScriptRouteChecks({false});

    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_EQ(Messages().back(), "Unhealthy route cleanup failed: Unable to terminate MorvaneCore.exe: " +
                                     Peer::WindowsErrorMessage(ERROR_ACCESS_DENIED));

    Peer::SwapProcessHandle(client_, original);
    Peer::SwapJobHandle(client_, job);
    EXPECT_TRUE(client_.Stop().success);
}

}  // namespace
}  // namespace halvora::testing
