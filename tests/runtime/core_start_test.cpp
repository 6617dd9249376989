// Start with the stand-in core run for real: readiness, reuse, replacement,
// reaping, the port checks, retries, deadlines and exceptions.
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/core_fixture.h"
#include "tests/support/test_text.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;

// Route-check failure text the fake yields when the route points at the physical interface; the
// replacement and timeout cases quote it.
const std::string kPhysicalRouteFailure =
    "Best route to 1.1.1.1 uses interface 'Ethernet' (index 3) instead of sing-tun";
// Passing route-check text that ends the healthy start's log line.
const std::string kTunPass = "split on-link routes to both IPv4 halves use 'tun0'";

// Milliseconds of the day of a native log line's time stamp.
long long StampOf(const std::string& line) {
    // The fields sit at fixed offsets 11, 14, 17 and 20; fields 01, 02, 03 and 004 give
    // ((1*60+2)*60+3)*1000+4 = 3723004.
    const int hours = std::stoi(line.substr(11, 2));
    const int minutes = std::stoi(line.substr(14, 2));
    const int seconds = std::stoi(line.substr(17, 2));
    const int milliseconds = std::stoi(line.substr(20, 3));
    return ((hours * 60LL + minutes) * 60 + seconds) * 1000 + milliseconds;
}

// The pid in "Created MorvaneCore.exe child process with pid N" lines, in order.
std::vector<DWORD> CreatedPids(const std::vector<std::string>& messages) {
    const std::string prefix = "Created MorvaneCore.exe child process with pid ";
    std::vector<DWORD> pids;
    for (const std::string& message : messages) {
        // rfind from position 0 only tests for the prefix at the start; other lines are skipped,
        // and the digits after the prefix become the pid.
        if (message.rfind(prefix, 0) == 0) {
            pids.push_back(static_cast<DWORD>(std::stoul(message.substr(prefix.size()))));
        }
    }
    return pids;
}

class CoreStart : public CoreFixture {};

TEST_F(CoreStart, HealthyCore_IsRunningInItsJobAndNoConfigurationRemains) {
    const std::string configuration = GeneratedConfiguration();
    std::string configurationRead;
    // Route check 0 runs while the core is up, so the configuration file is read there; by the
    // time Start returns it is gone.
    fake_.onRouteCheck = [&](int check) {
        if (check == 0) {
            configurationRead = ReadWholeFile(Peer::ConfigurationPath(client_));
        }
    };
    const SingBoxResponse response = client_.Start(configuration);
    ASSERT_TRUE(response.success) << response.message;
    EXPECT_EQ(response.message, "running");
    EXPECT_TRUE(client_.IsRunning());
    const DWORD pid = CorePid();
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(ProcessIsRunning(pid));
    EXPECT_EQ(configurationRead, configuration);
    EXPECT_FALSE(ConfigurationExists());
    // MessagesFrom(1) skips the line logged when the client was built.
    EXPECT_EQ(MessagesFrom(1), (std::vector<std::string>{
                                   "Prepared bundled sing-box rule sets in: " + Narrow(appData_.runtimeFile(L"Rules")),
                                   "Starting MorvaneCore.exe (attempt 1 of 2)",
                                   "Created MorvaneCore.exe child process with pid " + std::to_string(pid),
                                   "MorvaneCore.exe is healthy; pid " + std::to_string(pid) +
                                       " owns 127.0.0.1:2080; " + kTunPass,
                               }));

    // The core got its command line and worked in the runtime folder, where
    // the configuration's relative rule-set paths found the copies.
    const std::string output = appData_.ProcessLogText();
    // The core's output shows that it was handed the client's configuration path.
    EXPECT_NE(output.find("INFO MorvaneCore stand-in started with " + Narrow(Peer::ConfigurationPath(client_))),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("INFO rule set found: Rules/geoip-cn.srs"), std::string::npos) << output;
    // Each rule-set copy in the runtime folder matches the shipped file next to the host
    // executable byte for byte.
    const std::wstring shipped = runtime::HostExecutableDirectory() + L"\\Rules\\";
    for (const wchar_t* name : {L"geosite-cn.srs", L"geosite-private.srs", L"geoip-cn.srs"}) {
        EXPECT_EQ(ReadWholeFile(appData_.runtimeFile(std::wstring(L"Rules\\") + name)), ReadWholeFile(shipped + name));
    }

    // In its job (that the job ends it with the host: KilledHost test).
    BOOL inJob = FALSE;
    // Asked with the client's own job handle, so membership in some other job would not pass.
    ASSERT_TRUE(::IsProcessInJob(Peer::ProcessHandle(client_), Peer::JobHandle(client_), &inJob));
    EXPECT_TRUE(inJob);
    EXPECT_EQ(client_.GetCurrentStatus(), "running");
}

TEST_F(CoreStart, PassFailPassPass_IsReadyOnlyAfterTheLastTwoPasses) {
    // Ready needs two passes in a row: pass, then a fail that resets the count, then pass, pass,
    // so exactly four checks run.
    fake_.ScriptRouteChecks({true, false, true, true});
    const SingBoxResponse response = StartCore();
    ASSERT_TRUE(response.success) << response.message;
    EXPECT_EQ(fake_.RouteChecks(), 4);
}

TEST_F(CoreStart, LiveHealthyCore_IsReusedWithoutTouchingAnyFile) {
    ASSERT_TRUE(StartCore().success);
    const DWORD pid = CorePid();
    // Output and message count are taken only after the core finished writing, and a rule-set copy
    // is deleted, so any new output, log line, re-copy or configuration file on reuse would show.
    ASSERT_TRUE(CoreFinishedItsStartUpOutput());
    const std::string output = appData_.ProcessLogText();
    const std::wstring ruleSetCopy = appData_.runtimeFile(L"Rules\\geoip-cn.srs");
    ASSERT_TRUE(::DeleteFileW(ruleSetCopy.c_str()));
    const std::size_t lines = Messages().size();

    // A different configuration does not matter: a live, healthy core is kept as it is.
    const SingBoxResponse again = client_.Start(R"({"another": "configuration"})");
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.message, "running");
    EXPECT_EQ(CorePid(), pid);
    EXPECT_FALSE(runtime::FileExists(ruleSetCopy));
    EXPECT_FALSE(ConfigurationExists());
    EXPECT_EQ(appData_.ProcessLogText(), output);
    EXPECT_EQ(Messages().size(), lines);
}

TEST_F(CoreStart, LiveCoreWithFailingRoutes_IsReplaced) {
    ASSERT_TRUE(StartCore().success);
    const DWORD old = CorePid();
    const std::size_t first = Messages().size();
    // One failing route check during the reuse check makes the live core unhealthy; it is stopped
    // with CTRL_BREAK and a new one started.
    fake_.ScriptRouteChecks({false});
    const SingBoxResponse response = StartCore();
    ASSERT_TRUE(response.success) << response.message;
    EXPECT_NE(CorePid(), old);
    EXPECT_FALSE(ProcessIsRunning(old));
    const std::vector<std::string> messages = MessagesFrom(first);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Existing MorvaneCore.exe listener has unhealthy TUN routes: " + kPhysicalRouteFailure);
    EXPECT_EQ(messages[1], "Stopping " + Core(old) + ": replace an unhealthy managed process");
    EXPECT_EQ(messages[2], "Sent CTRL_BREAK to " + Core(old));
    EXPECT_EQ(messages[3], Core(old) + " stopped gracefully; exit code 0 (0x00000000)");
}

TEST_F(CoreStart, LiveCoreNoLongerOwningThePort_IsReplacedWithoutRouteCheck) {
    ASSERT_TRUE(StartCore().success);
    const DWORD old = CorePid();
    const std::size_t first = Messages().size();
    const int lookup = fake_.TableQueries();
    // Only the reuse check sees another process on the port.
    fake_.beforeTableQuery = [&](int query) {
        if (query < lookup + 2) {
            fake_.ownerOverride = 4;
        } else {
            fake_.ownerOverride.reset();
        }
    };
    const int routeChecks = fake_.RouteChecks();
    const SingBoxResponse response = StartCore();
    ASSERT_TRUE(response.success) << response.message;
    EXPECT_NE(CorePid(), old);
    const std::vector<std::string> messages = MessagesFrom(first);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Stopping " + Core(old) + ": replace an unhealthy managed process");
    // The old core lost the port, so it was replaced without checking its routes.
    EXPECT_EQ(fake_.RouteChecks() - routeChecks, 2);  // the new core's two passes only
}

TEST_F(CoreStart, ReplacementThatCannotEndTheCore_FailsAndKeepsIt) {
    ASSERT_TRUE(StartCore().success);
    const DWORD pid = CorePid();
    morvane::win32::UniqueKernelHandle original;
    // The client gets a handle that cannot terminate the core and an empty job in place of its
    // own; CTRL_BREAK no longer ends the core, and fastForward lets the graceful wait expire at
    // once.
    GiveClientUnkillableHandle(original);
    morvane::win32::UniqueKernelHandle job;  // the client runs without its job
    Peer::SwapJobHandle(client_, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    fake_.ScriptRouteChecks({false});

    // The failing route check forces a replacement that cannot end the core, so Start fails and
    // reports not running, yet the same pid stays recorded and its process alive.
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "Unable to terminate MorvaneCore.exe: " + Peer::WindowsErrorMessage(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_EQ(CorePid(), pid);
    EXPECT_TRUE(ProcessIsRunning(pid));

    // The swaps put the original handle and job back so that Stop can end the core before the next
    // test.
    Peer::SwapProcessHandle(client_, original);
    Peer::SwapJobHandle(client_, job);
    EXPECT_TRUE(client_.Stop().success);
}

TEST_F(CoreStart, ExitedCore_IsReapedBeforeANewStart) {
    ASSERT_TRUE(StartCore().success);
    const DWORD old = CorePid();
    // The core ends with exit code 1 without the client knowing; the next Start reaps it, logging
    // that code, before preparing the rule sets.
    EndProcess(old, 1);
    const std::size_t first = Messages().size();
    const SingBoxResponse response = StartCore();
    ASSERT_TRUE(response.success) << response.message;
    EXPECT_NE(CorePid(), old);
    const std::vector<std::string> messages = MessagesFrom(first);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Reaping previous MorvaneCore.exe process; exit code 1 (0x00000001)");
    EXPECT_EQ(messages[1].rfind("Prepared bundled sing-box rule sets in: ", 0), 0u);
}

class CoreStartPortTaken : public CoreFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoreStartPortTaken, BeforeTheStart_FailsBeforeCopyingAnything) {
    // The occupant listens on the parameter's address; a wildcard listener counts as owning the
    // proxy port just as a loopback one does.
    PortOccupant occupant(GetParam());
    ASSERT_TRUE(occupant.listening());
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message,
              "Local proxy port 127.0.0.1:2080 is already owned by process " + std::to_string(::GetCurrentProcessId()));
    EXPECT_FALSE(client_.IsRunning());
    // The failure comes before the rule sets are copied and before any log line.
    EXPECT_FALSE(runtime::DirectoryExists(appData_.runtimeFile(L"Rules")));
    EXPECT_EQ(Messages().size(), 1u);  // construction's line only
}

INSTANTIATE_TEST_SUITE_P(Addresses, CoreStartPortTaken, ::testing::Values("127.0.0.1", "0.0.0.0"),
                         [](const auto& info) { return testNameOf(info.param); });

TEST_F(CoreStart, PortTakenAfterTheRuleSets_EndsTheAttemptWithoutRetry) {
    std::optional<PortOccupant> occupant;
    // The occupant starts listening inside the attempt's own port check, after the rule sets were
    // copied; the attempt ends with no retry and leaves no configuration file.
    fake_.beforeTableQuery = [&](int query) {
        if (query == 2) {  // the attempt's own port check
            occupant.emplace();
        }
    };
    const SingBoxResponse response = StartCore();
    const std::string text =
        "Local proxy port 127.0.0.1:2080 became occupied by process " + std::to_string(::GetCurrentProcessId());
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, text);
    EXPECT_TRUE(runtime::FileExists(appData_.runtimeFile(L"Rules\\geoip-cn.srs")));
    EXPECT_FALSE(ConfigurationExists());
    // MessagesFrom(2) skips the construction and rule-set lines; attempt 1 is followed directly by
    // the final failure.
    EXPECT_EQ(MessagesFrom(2), (std::vector<std::string>{"Starting MorvaneCore.exe (attempt 1 of 2)",
                                                         "MorvaneCore.exe failed to start after recovery: " + text}));
}

TEST_F(CoreStart, AnotherProcessTakesThePortFirst_EndsTheAttempt) {
    std::optional<PortOccupant> occupant;
    fake_.beforeTableQuery = [&](int query) {
        if (query == 4) {  // the readiness wait's first poll, before the core can listen
            occupant.emplace();
        }
    };
    const SingBoxResponse response = StartCore();
    // The failure names both the occupant's pid and the new core's pid; that core is ended and no
    // pid stays recorded.
    const std::vector<DWORD> created = CreatedPids(Messages());
    ASSERT_EQ(created.size(), 1u);
    const std::string text = "127.0.0.1:2080 is owned by process " + std::to_string(::GetCurrentProcessId()) +
                             " instead of the new MorvaneCore.exe process " + std::to_string(created[0]);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, text);
    EXPECT_TRUE(Logged("MorvaneCore.exe readiness check failed (attempt 1): " + text));
    EXPECT_EQ(Messages().back(), "MorvaneCore.exe failed to start after recovery: " + text);
    EXPECT_FALSE(ProcessIsRunning(created[0]));
    EXPECT_EQ(CorePid(), 0u);
}

TEST_F(CoreStart, CoreThatExitsAtOnce_IsTriedTwice300MillisecondsApart) {
    // The behaviour text makes each core exit at once with code 7 and FATAL boom as its last
    // error, so both attempts fail the same way.
    CoreBehaviour behaviour(L"lines=2;exit=7:boom");
    const SingBoxResponse response = StartCore();
    const std::string text = "MorvaneCore.exe exited during startup; exit code 7 (0x00000007); last error: FATAL boom";
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, text);
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_FALSE(ConfigurationExists());

    const std::vector<std::string> messages = MessagesFrom(2);
    const std::vector<DWORD> created = CreatedPids(messages);
    ASSERT_EQ(created.size(), 2u);
    // Each failed attempt is followed by a line saying its core had already stopped, and only
    // attempt 1 is followed by a retry.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Starting MorvaneCore.exe (attempt 1 of 2)",
                            "Created MorvaneCore.exe child process with pid " + std::to_string(created[0]),
                            "MorvaneCore.exe readiness check failed (attempt 1): " + text,
                            Core(created[0]) + " was already stopped; exit code 7 (0x00000007)",
                            "Retrying MorvaneCore.exe after startup failure: " + text,
                            "Starting MorvaneCore.exe (attempt 2 of 2)",
                            "Created MorvaneCore.exe child process with pid " + std::to_string(created[1]),
                            "MorvaneCore.exe readiness check failed (attempt 2): " + text,
                            Core(created[1]) + " was already stopped; exit code 7 (0x00000007)",
                            "MorvaneCore.exe failed to start after recovery: " + text,
                        }));

    // Time stamps of "Retrying ..." and "Starting ... (attempt 2 of 2)".
    std::vector<std::string> lines;
    std::istringstream text_lines(appData_.NativeLogText());
    for (std::string line; std::getline(text_lines, line);) {
        lines.push_back(line);
    }
    // Twelve native log lines in all; the 300 ms pause is checked with 299 as the floor, leaving
    // room for the millisecond rounding of both stamps, and 5 s as a loose ceiling.
    ASSERT_EQ(lines.size(), 12u);
    const long long pause = StampOf(lines[7]) - StampOf(lines[6]);
    EXPECT_GE(pause, 299);
    EXPECT_LT(pause, 5000);
}

TEST_F(CoreStart, CoreThatNeverListens_TimesOutAfterTheDeadlineWithoutRetry) {
    CoreBehaviour behaviour(L"no-listen");
    // Sixty seconds pass fast once the core has written its last line.
    fake_.beforeTableQuery = [&](int) {
        if (appData_.ProcessLogText().find("TUN inbound not started") != std::string::npos) {
            fake_.fastForward = true;
        }
    };
    const auto started = std::chrono::steady_clock::now();
    const auto startedOnTheSeamsClock = runtime::System().steadyNow();
    const SingBoxResponse response = StartCore();
    // Wall time stays under 30 s while the seam's clock advances at least 60 s, so the deadline is
    // measured on runtime::System().steadyNow.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_GE(runtime::System().steadyNow() - startedOnTheSeamsClock, 60s);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message,
              "MorvaneCore.exe remained alive, but its process never owned 127.0.0.1:2080 within 60 seconds; last log: "
              "INFO TUN inbound not started: this core brings up no TUN adapter");
    // A single created pid: a core that stays alive without listening is stopped, not retried.
    const std::vector<DWORD> created = CreatedPids(Messages());
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(Logged("Stopping " + Core(created[0]) + ": clean up a failed start attempt"));
    EXPECT_FALSE(ProcessIsRunning(created[0]));
}

TEST_F(CoreStart, ListenerWhoseRoutesNeverPass_TimesOutQuotingTheLastRouteFailure) {
    // The first probe's route now uses the physical interface index, so every route check fails
    // the same way; the first check turns on fastForward to reach the deadline quickly.
    fake_.routes[kFirstProbe] = FakeRoute{NO_ERROR, kPhysicalInterfaceIndex, 0, 0xC0A80101u};
    fake_.onRouteCheck = [&](int) { fake_.fastForward = true; };
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "MorvaneCore.exe opened 127.0.0.1:2080, but Windows never activated its TUN routes "
                                "within 60 seconds; last route check: " +
                                    kPhysicalRouteFailure + "; last log: " +
                                    LastNonEmptyLine(appData_.ProcessLogText()));
    // A route timeout is not retried either.
    EXPECT_EQ(CreatedPids(Messages()).size(), 1u);
}

TEST_F(CoreStart, EmptyConfigurationWhileACoreRuns_FailsAndLeavesTheCore) {
    ASSERT_TRUE(StartCore().success);
    const DWORD pid = CorePid();
    const std::size_t lines = Messages().size();
    // An empty configuration is refused before anything else: no log line, and IsRunning answers
    // false, yet the running core is left alive with its pid.
    const SingBoxResponse response = client_.Start("");
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "The generated sing-box configuration is empty");
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_EQ(CorePid(), pid);
    EXPECT_TRUE(ProcessIsRunning(pid));
    EXPECT_EQ(Messages().size(), lines);
}

// The readiness wait's clock failing, once the core runs.
std::chrono::steady_clock::time_point ClockThatThrows() { throw std::runtime_error("clock stopped"); }
// Throws an int, which derives from no standard exception, to reach Start's catch-all path.
std::chrono::steady_clock::time_point ClockThatThrowsNoStandardException() { throw 42; }

TEST_F(CoreStart, StandardException_EndsTheCoreAndReportsItsText) {
    // Replacing the seam's clock makes the readiness wait throw once the core exists, so the
    // recovery has to stop it.
    runtime::System().steadyNow = ClockThatThrows;
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "Unable to start MorvaneCore.exe: clock stopped");
    const std::vector<DWORD> created = CreatedPids(Messages());
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(Logged("Stopping " + Core(created[0]) + ": recover from a start exception"));
    // The log's last line repeats the response text.
    EXPECT_EQ(Messages().back(), "Unable to start MorvaneCore.exe: clock stopped");
    EXPECT_FALSE(ProcessIsRunning(created[0]));
    EXPECT_FALSE(ConfigurationExists());
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
}

TEST_F(CoreStart, OtherException_EndsTheCoreAndSaysUnknownNativeError) {
    runtime::System().steadyNow = ClockThatThrowsNoStandardException;
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "Unable to start MorvaneCore.exe because of an unknown native error");
    const std::vector<DWORD> created = CreatedPids(Messages());
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(Logged("Stopping " + Core(created[0]) + ": recover from an unknown start exception"));
    EXPECT_FALSE(ProcessIsRunning(created[0]));
}

// While set, every allocation of this thread fails (operator new below).
thread_local bool allocationsFail = false;

// The readiness wait's clock failing once the core runs, and memory running
// out right after: the start's recovery cannot build any text.
std::chrono::steady_clock::time_point ClockThatThrowsAsMemoryRunsOut() {
    // The exception is built before the flag is set, since its text needs memory.
    std::runtime_error stopped("clock stopped");
    allocationsFail = true;
    throw stopped;
}

TEST_F(CoreStart, ExceptionAsMemoryRunsOut_StartStillAnswersAndLeavesTheCoreToStop) {
    runtime::System().steadyNow = ClockThatThrowsAsMemoryRunsOut;
    // The response starts as success so that a Start that never answers fails the expectations
    // below.
    SingBoxResponse response{true, "not answered"};
    try {
        response = StartCore();
    } catch (...) {
        // The flag is cleared before ADD_FAILURE, whose message needs memory; the line after the
        // catch clears it on the normal path too.
        allocationsFail = false;
        ADD_FAILURE() << "Start let an exception out";
    }
    allocationsFail = false;
    EXPECT_FALSE(response.success);
    EXPECT_FALSE(client_.IsRunning());
    // The core, which the recovery could not end without memory, is still
    // managed; the starting flag is cleared and the lock released.
    const std::vector<DWORD> created = CreatedPids(Messages());
    ASSERT_EQ(created.size(), 1u);
    // With no memory the recovery could not end the core, so the core stays recorded for Stop,
    // which then ends it.
    EXPECT_EQ(CorePid(), created[0]);
    EXPECT_NE(client_.GetCurrentStatus(), "starting");
    EXPECT_TRUE(client_.Stop().success);
    EXPECT_FALSE(ProcessIsRunning(created[0]));
}

// Gives the client a handle it cannot terminate the core with, and a job
// that does not hold the core, then lets the clock fail.
struct ExceptionWithStuckCore {
    // Clock is a plain static function, so it reaches the client and the swapped handles through
    // these static members.
    static inline SingBoxClient* client = nullptr;
    static inline morvane::win32::UniqueKernelHandle process;
    static inline morvane::win32::UniqueKernelHandle job;

    static std::chrono::steady_clock::time_point Clock() {
        // The duplicate only has rights to wait on and query the process, so terminating through
        // it is refused with access denied.
        HANDLE restricted = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), Peer::ProcessHandle(*client), ::GetCurrentProcess(), &restricted,
                          SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
        process.reset(restricted);
        // After the swap the client holds the restricted handle and process holds the client's
        // own.
        Peer::SwapProcessHandle(*client, process);
        job.reset(::CreateJobObjectW(nullptr, nullptr));
        // Likewise the client gets a new job that holds no process, and job keeps the client's own
        // job.
        Peer::SwapJobHandle(*client, job);
        throw std::runtime_error("clock stopped");
    }
};

TEST_F(CoreStart, ExceptionWhoseCleanupFails_ReportsBoth) {
    ExceptionWithStuckCore::client = &client_;
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    runtime::System().steadyNow = ExceptionWithStuckCore::Clock;
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "Unable to start MorvaneCore.exe: clock stopped; cleanup failed: Unable to terminate "
                                "MorvaneCore.exe: " +
                                    Peer::WindowsErrorMessage(ERROR_ACCESS_DENIED));
    // The response adds the cleanup failure, while the log's last line names only the start error.
    EXPECT_EQ(Messages().back(), "Unable to start MorvaneCore.exe: clock stopped");
    // The core still runs, since neither the handle nor the job could end it.
    EXPECT_TRUE(ProcessIsRunning(CorePid()));

    // Give the client its own handles back, so that it can end the core.
    Peer::SwapProcessHandle(client_, ExceptionWithStuckCore::process);
    Peer::SwapJobHandle(client_, ExceptionWithStuckCore::job);
    // The static members now hold the restricted handle and the empty job; resetting them closes
    // both instead of leaving them open until the program exits.
    ExceptionWithStuckCore::process.reset();
    ExceptionWithStuckCore::job.reset();
    EXPECT_TRUE(client_.Stop().success);
}

}  // namespace
}  // namespace halvora::testing

// Allocations of this test program; they fail on a thread that asked for it.
void* operator new(std::size_t size) {
    // This replacement serves every allocation of the program; the flag is thread_local, so only
    // the thread that set it sees failures.
    if (halvora::testing::allocationsFail) {
        throw std::bad_alloc();
    }
    // A zero-byte request asks malloc for one byte, since operator new must return a non-null
    // pointer and malloc(0) may return null.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
