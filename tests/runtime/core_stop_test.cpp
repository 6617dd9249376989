// Stop: no core, an exited core, the console break, forced termination, the
// job, a core that cannot be ended, and the destructor.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/core_fixture.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;

// The text Stop logs for a forcibly ended core. 3221225786 is 0xC000013A written in decimal.
// ExitCode() reads this value in the termination tests below, and ExitCodeMessage prints it in
// both forms.
const std::string kForcedExit = "exit code 3221225786 (0xC000013A)";

// Adds three things to CoreFixture: the started core's pid, a handle of the test's own to the
// core, and the log length before Stop. With these, each test can read the core's exit code after
// the client has dropped its own handle, and can check only the lines that Stop wrote.
class CoreStop : public CoreFixture {
protected:
    // Starts a core and keeps a handle to it for its exit code.
    void StartAndWatch() {
        // The start must succeed before anything is watched. A failed ASSERT here leaves pid_ at 0
        // and watched_ empty.
        const SingBoxResponse response = StartCore();
        ASSERT_TRUE(response.success) << response.message;
        pid_ = CorePid();
        // Only SYNCHRONIZE and limited query rights are asked for. This handle keeps the process
        // object alive, so its exit code stays readable after Stop closes the client's handle
        // (ExpectStopped checks that it is null).
        watched_.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_));
        // MessagesFrom(first_) later yields only what was logged after the core started, so the
        // start's own lines never enter the comparisons.
        first_ = Messages().size();
    }
    // Reads through watched_ rather than the client. A core still running reports 259
    // (STILL_ACTIVE) here.
    DWORD ExitCode() const {
        DWORD code = 0;
        ::GetExitCodeProcess(watched_.get(), &code);
        return code;
    }
    // A successful stop must clear every piece of client state together: the running flag, the
    // pid, the process and job handles and the status text. The core process itself must also be
    // gone, checked through pid_.
    void ExpectStopped(const SingBoxResponse& response) {
        EXPECT_TRUE(response.success) << response.message;
        EXPECT_EQ(response.message, "stopped");
        EXPECT_FALSE(client_.IsRunning());
        EXPECT_EQ(CorePid(), 0u);
        EXPECT_EQ(Peer::ProcessHandle(client_), nullptr);
        EXPECT_EQ(Peer::JobHandle(client_), nullptr);
        EXPECT_FALSE(ProcessIsRunning(pid_));
        EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    }

    // Zero until StartAndWatch runs. Tests that never start a core leave it zero.
    DWORD pid_ = 0;
    // The test's own handle to the core. It is independent of the client's handle, which the stop
    // tests close or swap.
    morvane::win32::UniqueKernelHandle watched_;
    // Count of log messages at the moment the core was running. It is the start index for
    // MessagesFrom.
    std::size_t first_ = 0;
};

// With nothing started, Stop still answers success with "stopped". The log holds one message
// afterwards, which the test name ties to Stop adding no line.
TEST_F(CoreStop, NoCore_IsStoppedWithoutALogLine) {
    const SingBoxResponse response = client_.Stop();
    EXPECT_TRUE(response.success);
    EXPECT_EQ(response.message, "stopped");
    EXPECT_EQ(Messages().size(), 1u);
}

// The inner block creates an empty file at the client's configuration path and closes it again.
// Stop's deletion therefore meets no open handle.
TEST_F(CoreStop, NoCore_RemovesALeftoverConfigurationFile) {
    {
        HANDLE file = ::CreateFileW(Peer::ConfigurationPath(client_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }
    // Even without a core, Stop removes a configuration file left from an earlier run, and it logs
    // nothing about it.
    EXPECT_TRUE(client_.Stop().success);
    EXPECT_FALSE(ConfigurationExists());
    EXPECT_EQ(Messages().size(), 1u);
}

// EndProcess ends the core with code 3 behind the client's back. Stop then finds it already gone
// and writes a single line, with no "Stopping" or break lines. The exit code appears as 3 and
// 0x00000003.
TEST_F(CoreStop, CoreThatExitedOnItsOwn_IsReportedWithItsExitCode) {
    StartAndWatch();
    EndProcess(pid_, 3);
    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    EXPECT_EQ(MessagesFrom(first_), std::vector<std::string>{Core(pid_) + " was already stopped; exit code 3 (0x00000003)"});
}

// The graceful path: Stop logs its intent, sends the break, and the fake's break ends the core
// with code 0.
TEST_F(CoreStop, CoreThatEndsOnTheBreak_StopsGracefully) {
    StartAndWatch();
    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    EXPECT_EQ(MessagesFrom(first_), (std::vector<std::string>{
                                        "Stopping " + Core(pid_) + ": stop requested",
                                        "Sent CTRL_BREAK to " + Core(pid_),
                                        Core(pid_) + " stopped gracefully; exit code 0 (0x00000000)",
                                    }));
    EXPECT_EQ(ExitCode(), 0u);
    // The console is detached exactly once after the break has been sent.
    EXPECT_EQ(fake_.Detaches(), 1);
    // One wait only, of 3000 ms: kGracefulStopTimeout (3 s, as the export test reads it) in
    // milliseconds.
    EXPECT_EQ(fake_.WaitsRequested(), std::vector<DWORD>{3000});
}

// Wine cannot deliver a real break to the core; the fake's break leaves the
// core running, as one that ignores the break would be.
TEST_F(CoreStop, CoreStillRunningAfterTheBreak_IsTerminatedWithControlCExitCode) {
    // The break is sent but the core survives it, so Stop must terminate it.
    StartAndWatch();
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    EXPECT_EQ(MessagesFrom(first_), (std::vector<std::string>{
                                        "Stopping " + Core(pid_) + ": stop requested",
                                        "Sent CTRL_BREAK to " + Core(pid_),
                                        Core(pid_) + " stopped; " + kForcedExit,
                                    }));
    // The exit code comes from the forced termination, not from the core.
    EXPECT_EQ(ExitCode(), 0xC000013Au);
    // The 3 s graceful wait times out, and a 5 s wait (kStopTimeout) follows the termination.
    EXPECT_EQ(fake_.WaitsRequested(), (std::vector<DWORD>{3000, 5000}));
}

// UseRealConsole routes the console calls to the system itself. Under Wine, attaching to the
// core's console is refused, so Stop skips the break and terminates.
TEST_F(CoreStop, UnderWineTheConsoleAttachIsRefused_CoreIsTerminated) {
    StartAndWatch();
    fake_.UseRealConsole();
    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    const std::vector<std::string> messages = MessagesFrom(first_);
    ASSERT_EQ(messages.size(), 3u);
    const std::string attach = "Unable to attach to the MorvaneCore.exe console for graceful stop: ";
    // rfind with position 0 is a prefix test. The second line must start with the attach text, and
    // the system's error text follows it.
    EXPECT_EQ(messages[1].rfind(attach, 0), 0u) << messages[1];
    EXPECT_EQ(messages[2], Core(pid_) + " stopped; " + kForcedExit);
    EXPECT_EQ(ExitCode(), 0xC000013Au);
}

// A console process count of 1 makes the client treat the host as already attached to a console of
// its own. No break is sent, and the core is terminated directly.
TEST_F(CoreStop, HostWithAConsoleOfItsOwn_SkipsTheBreak) {
    StartAndWatch();
    fake_.consoleProcessCount = 1;
    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    EXPECT_EQ(MessagesFrom(first_),
              (std::vector<std::string>{
                  "Stopping " + Core(pid_) + ": stop requested",
                  "Skipping graceful console signal because the application is already attached to a console",
                  Core(pid_) + " stopped; " + kForcedExit,
              }));
    EXPECT_EQ(fake_.BreaksSent(), 0);
}

// Sending the break fails with ERROR_INVALID_HANDLE. The failure is logged in WindowsErrorMessage
// form, and Stop goes on to termination.
TEST_F(CoreStop, BreakThatCannotBeSent_IsLoggedAndTheCoreTerminated) {
    StartAndWatch();
    fake_.breakFailure = ERROR_INVALID_HANDLE;
    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    EXPECT_EQ(MessagesFrom(first_), (std::vector<std::string>{
                                        "Stopping " + Core(pid_) + ": stop requested",
                                        "Unable to send CTRL_BREAK to MorvaneCore.exe: " +
                                            Peer::WindowsErrorMessage(ERROR_INVALID_HANDLE),
                                        Core(pid_) + " stopped; " + kForcedExit,
                                    }));
    // The console is still detached once, even though the break was never delivered.
    EXPECT_EQ(fake_.Detaches(), 1);
}

// The client holds a handle it cannot terminate through. Its job is swapped out for an empty
// handle, which leaves the client with no job while the test variable keeps the real one. Stop
// must fail without losing anything.
TEST_F(CoreStop, TerminationDeniedWithoutJob_FailsAndKeepsEverythingForALaterTry) {
    StartAndWatch();
    morvane::win32::UniqueKernelHandle original;
    // original receives the client's own handle, so it can be handed back at the end.
    GiveClientUnkillableHandle(original);
    morvane::win32::UniqueKernelHandle job;
    Peer::SwapJobHandle(client_, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;

    const SingBoxResponse response = client_.Stop();
    // The failure text is both Stop's response message and the last log line.
    const std::string text = "Unable to terminate MorvaneCore.exe: " + Peer::WindowsErrorMessage(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, text);
    EXPECT_TRUE(client_.IsRunning());  // the core still owns its port
    // The pid, the handle and the running status are all kept, so a later Stop can try again.
    EXPECT_EQ(CorePid(), pid_);
    EXPECT_TRUE(ProcessIsRunning(pid_));
    EXPECT_EQ(Messages().back(), text);
    // Both waits still happen: the graceful 3 s, then 5 s after the denied termination.
    EXPECT_EQ(fake_.WaitsRequested(), (std::vector<DWORD>{3000, 5000}));
    EXPECT_EQ(client_.GetCurrentStatus(), "running");

    // With its own handle back the next stop succeeds.
    Peer::SwapProcessHandle(client_, original);
    // Swapping back returns the client's own full-rights handle. The retry then ends the core and
    // clears everything.
    ExpectStopped(client_.Stop());
}

// Here termination reports success but has no effect, and there is no job to fall back on. The 5 s
// wait after it therefore times out.
TEST_F(CoreStop, TerminationWithoutEffectAndNoJob_TimesOutAndKeepsEverythingForALaterTry) {
    StartAndWatch();
    morvane::win32::UniqueKernelHandle job;
    Peer::SwapJobHandle(client_, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    fake_.terminationIgnored = true;

    const SingBoxResponse response = client_.Stop();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "Timed out waiting for MorvaneCore.exe to exit");
    EXPECT_EQ(Messages().back(), response.message);
    EXPECT_TRUE(client_.IsRunning());  // the core still owns its port
    EXPECT_EQ(CorePid(), pid_);
    // The process handle stays with the client after the timeout, ready for the next try.
    EXPECT_NE(Peer::ProcessHandle(client_), nullptr);
    EXPECT_TRUE(ProcessIsRunning(pid_));
    EXPECT_EQ(fake_.WaitsRequested(), (std::vector<DWORD>{3000, 5000}));

    fake_.terminationIgnored = false;
    // job still holds the client's real job from the first swap. Swapping again returns it, so the
    // retry can end the core.
    Peer::SwapJobHandle(client_, job);
    ExpectStopped(client_.Stop());
}

// The file is held with read and write sharing but no FILE_SHARE_DELETE. Deleting it fails with
// ERROR_SHARING_VIOLATION, which Stop logs while still answering success.
TEST_F(CoreStop, LeftoverConfigurationHeldWithoutDeleteSharing_IsLoggedAndStopSucceeds) {
    morvane::win32::UniqueFileHandle held(::CreateFileW(Peer::ConfigurationPath(client_).c_str(), GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const SingBoxResponse response = client_.Stop();
    EXPECT_TRUE(response.success);
    EXPECT_EQ(response.message, "stopped");
    EXPECT_EQ(Messages().back(), "Unable to delete the temporary sing-box configuration: " +
                                     Peer::WindowsErrorMessage(ERROR_SHARING_VIOLATION));
    // After the handle is released the file is still there. The failed deletion is not retried
    // later.
    held.reset();
    EXPECT_TRUE(ConfigurationExists());
}

// Direct termination is denied as in the no-job test, but the client keeps its job. After the
// second wait times out, Stop ends the core by terminating the job.
TEST_F(CoreStop, TerminationDeniedWithJob_EndsTheCoreThroughTheJob) {
    StartAndWatch();
    morvane::win32::UniqueKernelHandle original;
    GiveClientUnkillableHandle(original);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;

    const SingBoxResponse response = client_.Stop();
    ExpectStopped(response);
    EXPECT_EQ(MessagesFrom(first_), (std::vector<std::string>{
                                        "Stopping " + Core(pid_) + ": stop requested",
                                        "Sent CTRL_BREAK to " + Core(pid_),
                                        "Direct MorvaneCore.exe termination timed out; terminating its job",
                                        Core(pid_) + " stopped; " + kForcedExit,
                                    }));
    EXPECT_EQ(ExitCode(), 0xC000013Au);
    // Three waits: the graceful 3 s, 5 s after the direct termination, and 5 s more after the
    // job's termination.
    EXPECT_EQ(fake_.WaitsRequested(), (std::vector<DWORD>{3000, 5000, 5000}));
}

// No fixture: the test builds its own environment so that the client can be destroyed inside the
// test. The proxy port must be free before anything starts.
TEST(CoreStopDestructor, RunningCore_EndsWithTheClient) {
    ASSERT_TRUE(ProxyPortIsFree());
    LocalAppData appData;
    FakeSystem fake;
    DWORD pid = 0;
    {
        SingBoxClient client;
        ASSERT_TRUE(client.Start(GeneratedConfiguration()).success);
        pid = Peer::ProcessId(client);
        ASSERT_TRUE(ProcessIsRunning(pid));
    }
    // Destroying a client with a running core stops that core. The destructor logs the same
    // graceful line a Stop call would.
    EXPECT_FALSE(ProcessIsRunning(pid));
    EXPECT_EQ(appData.NativeLogMessages().back(), "MorvaneCore.exe pid " + std::to_string(pid) +
                                                      " stopped gracefully; exit code 0 (0x00000000)");
}

// The destructor's stop fails here. The failure is logged with the "Shutdown stop result: "
// prefix, and the core is left for the job to end.
TEST(CoreStopDestructor, StopThatFails_IsLoggedAndTheHandlesAreReleased) {
    ASSERT_TRUE(ProxyPortIsFree());
    LocalAppData appData;
    FakeSystem fake;
    fake.breakEndsCore = false;
    fake.fastForward = true;
    DWORD pid = 0;
    morvane::win32::UniqueKernelHandle job;
    {
        SingBoxClient client;
        ASSERT_TRUE(client.Start(GeneratedConfiguration()).success);
        pid = Peer::ProcessId(client);
        HANDLE restricted = nullptr;
        // The duplicate carries only SYNCHRONIZE and limited query rights, with no terminate
        // right. Termination through it is denied with ERROR_ACCESS_DENIED.
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), Peer::ProcessHandle(client), ::GetCurrentProcess(),
                                      &restricted, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
        morvane::win32::UniqueKernelHandle process(restricted);
        // process receives the client's original handle and closes it at the end of the inner
        // scope.
        Peer::SwapProcessHandle(client, process);
        // The client gets an empty job; the core's job stays here.
        job.reset(::CreateJobObjectW(nullptr, nullptr));
        // The client's own job ends up in job. It is declared outside the scope, so it outlives
        // the client.
        Peer::SwapJobHandle(client, job);
    }
    const std::vector<std::string> messages = appData.NativeLogMessages();
    EXPECT_EQ(messages.back(), "Shutdown stop result: Unable to terminate MorvaneCore.exe: " +
                                   Peer::WindowsErrorMessage(ERROR_ACCESS_DENIED));
    // Nothing in the client could end the core, so it is still running after the client is gone.
    EXPECT_TRUE(ProcessIsRunning(pid));
    job.reset();  // kill-on-close ends it
    EXPECT_TRUE(WaitForProcessEnd(pid, 10s));
}

}  // namespace
}  // namespace halvora::testing
