// Connect, disconnect and status with the stand-in core started for real,
// in-process so that the process manager's system seams answer for what Wine
// cannot (the listener's owner, the TUN routes, package identity). Every test
// here may open port 2080: they run one at a time.
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/module/package_provider.h"
#include "halvora/runtime/readiness.h"
#include "tests/module/support/debug_output.h"
#include "tests/module/support/failing_allocation.h"
#include "tests/module/support/module_environment.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/runtime/support/test_peer.h"

namespace halvora::testing {
namespace {

using winrt::Halvora::Halvora;
using Peer = winrt::Halvora::HalvoraTestPeer;
using ClientPeer = halvora::SingBoxClientTestPeer;
using Outcome = MethodResult::Outcome;
using State = PromiseOutcome::State;

// The link that the tests expecting a successful start connect with.
constexpr char kShadowsocksLink[] = "ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home";
// Compared whole, trailing newline included; its count tells whether the log-path step failed
// during a start.
constexpr char kLogPathLine[] = "startV2Ray: unable to configure the sing-box core log path\n";

class CoreControlTest : public ::testing::Test {
protected:
    // Each helper copies the outcome right after the call returns, so the test sees whatever the
    // promise holds at that moment.
    PromiseOutcome Start(const std::string& link) {
        auto recorded = MakeRecordedPromise<std::string>();
        module_->startV2Ray(link, std::move(recorded.promise));
        return *recorded.outcome;
    }
    PromiseOutcome Stop() {
        auto recorded = MakeRecordedPromise<std::string>();
        module_->stopV2Ray(std::move(recorded.promise));
        return *recorded.outcome;
    }
    PromiseOutcome Status() {
        auto recorded = MakeRecordedPromise<std::string>();
        module_->getVpnStatus(std::move(recorded.promise));
        return *recorded.outcome;
    }

    // Reads the client's process id; a test below expects 0 once the client has released an exited
    // core.
    [[nodiscard]] DWORD CorePid() { return ClientPeer::ProcessId(Peer::Client(*module_)); }
    [[nodiscard]] bool CoreRunning() { return Peer::CoreRunning(*module_).load(); }
    // The file the edited configuration points the core's log at, inside the packaged local
    // folder.
    [[nodiscard]] std::wstring CoreLog() const { return packaged_.LocalFolder() + L"\\sing-box-core.log"; }

    DebugOutputCapture debug_;
    LocalAppData appData_;
    FakeSystem fake_;
    // Built from fake_ and appData_, so it has to be declared after them; module_ comes last and
    // is destroyed first.
    PackagedProcess packaged_{fake_, appData_};
    std::unique_ptr<Halvora> module_ = std::make_unique<Halvora>();
};

// The process id that the stand-in core's output names as listening.
DWORD ListeningCore(const std::string& processLog) {
    // Scans every line and keeps the id from the last one that starts with "INFO process " and
    // says " listening on "; 0 when none does.
    std::istringstream lines(processLog);
    std::string line;
    DWORD found = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("INFO process ", 0) == 0 && line.find(" listening on ") != std::string::npos) {
            found = static_cast<DWORD>(std::stoul(line.substr(13)));
        }
    }
    return found;
}

TEST_F(CoreControlTest, Script_ConnectStatusDisconnect_RunAndEndTheCore) {
    morvane::com::com_ptr<IActivationFactory> factory;
    // Goes through the DLL's activation factory and the script host, so the methods are reached by
    // name as a script calls them.
    ASSERT_EQ(DllGetActivationFactory(morvane::com::hstring(L"Halvora.ReactPackageProvider").get(), factory.put()), S_OK);
    ScriptHost script(ActivateProvider(factory.get()));

    const MethodResult started = script.Call("startV2Ray", {kShadowsocksLink});
    ASSERT_EQ(started.outcome, Outcome::Resolved) << Describe(started);
    EXPECT_EQ(started.value, JSValue("running"));
    const DWORD core = ListeningCore(ReadWholeFile(packaged_.LocalFolder() + L"\\sing-box-process.log"));
    ASSERT_NE(core, 0u);
    EXPECT_TRUE(ProcessIsRunning(core));
    EXPECT_EQ(script.Call("getVpnStatus").value, JSValue("running"));

    // The core wrote its own log where the edited configuration told it to.
    EXPECT_NE(ReadWholeFile(CoreLog()), "");
    // No log-path line means the edit of the core's log path succeeded.
    EXPECT_EQ(debug_.Count(kLogPathLine), 0);

    const MethodResult stopped = script.Call("stopV2Ray");
    EXPECT_EQ(stopped.outcome, Outcome::Resolved) << Describe(stopped);
    EXPECT_EQ(stopped.value, JSValue("stopped"));
    EXPECT_FALSE(ProcessIsRunning(core));
    EXPECT_EQ(script.Call("getVpnStatus").value, JSValue("stopped"));
}

TEST_F(CoreControlTest, Connect_Success_SetsCoreRunningAndDisconnectClearsIt) {
    const PromiseOutcome started = Start(kShadowsocksLink);
    ASSERT_EQ(started.state, State::Resolved) << started.value.ToString();
    EXPECT_EQ(started.value, JSValue("running"));
    EXPECT_TRUE(CoreRunning());

    // A second connect finds the healthy core and keeps it.
    const DWORD core = CorePid();
    // The second start still resolves "running", and the unchanged pid shows that the core was not
    // restarted.
    EXPECT_EQ(Start(kShadowsocksLink).value, JSValue("running"));
    EXPECT_EQ(CorePid(), core);

    const PromiseOutcome stopped = Stop();
    EXPECT_EQ(stopped.state, State::Resolved) << stopped.value.ToString();
    EXPECT_FALSE(CoreRunning());
    EXPECT_FALSE(ProcessIsRunning(core));
}

TEST_F(CoreControlTest, Connect_WithoutPackageIdentity_RunsTheGeneratedConfigurationAndSaysSo) {
    fake_.packageFamilyName.reset();
    module_ = std::make_unique<Halvora>();  // an unpackaged host from the start

    const PromiseOutcome started = Start(kShadowsocksLink);

    ASSERT_EQ(started.state, State::Resolved) << started.value.ToString();
    // The log-path step failed exactly once, yet the start resolved and no core log appeared where
    // the edit would have put it.
    EXPECT_EQ(debug_.Count(kLogPathLine), 1);
    EXPECT_EQ(::GetFileAttributesW(CoreLog().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CoreControlTest, Connect_WhenPortIsTaken_RejectsWithTheStartMessageAndStatus) {
    // The occupant listens on 2080 from this process, which is why the expected text names the
    // current process id.
    const PortOccupant occupant;
    ASSERT_TRUE(occupant.listening());
    // Set beforehand so the final check shows that the failed start cleared it.
    Peer::CoreRunning(*module_).store(true);

    const PromiseOutcome started = Start(kShadowsocksLink);

    EXPECT_EQ(started.value, RejectionOf("E_SINGBOX_START", "Local proxy port 127.0.0.1:2080 is already owned by process " +
                                                                std::to_string(::GetCurrentProcessId()) +
                                                                "; status: stopped"));
    EXPECT_FALSE(CoreRunning());
}

TEST_F(CoreControlTest, Connect_WhenTheCoreExitsAtOnce_RejectsWithItsExitAndStatus) {
    const CoreBehaviour behaviour(L"exit=1:no route to the moon");

    const PromiseOutcome started = Start(kShadowsocksLink);

    EXPECT_EQ(started.value,
              RejectionOf("E_SINGBOX_START", runtime::ExitedDuringStartupText(1, "FATAL no route to the moon") +
                                                 "; status: stopped"));
    EXPECT_FALSE(CoreRunning());
}

TEST_F(CoreControlTest, Connect_SuccessWhileTheRunningFlagIsClear_IsRejectedLikeAFailedStart) {
    halvora::SingBoxClient& client = Peer::Client(*module_);
    // The client reports success, but its running flag is cleared before the
    // module reads it (as a status query on another thread could do).
    debug_.onMessage = [&client](const std::string& line) {
        // Fires on the client's healthy line, which comes after the core is up and before the
        // module reads the flag.
        if (line.find("MorvaneCore.exe is healthy") != std::string::npos) {
            ClientPeer::Running(client).store(false);
        }
    };
    const PromiseOutcome started = Start(kShadowsocksLink);
    // Unhooked before the checks, so later debug lines cannot clear the flag again.
    debug_.onMessage = nullptr;

    EXPECT_EQ(started.value, RejectionOf("E_SINGBOX_START", "running; status: running"));
    EXPECT_FALSE(CoreRunning());
    // The core is still up despite the cleared flag, so a stop finds it, ends it and resolves
    // "stopped".
    EXPECT_EQ(Stop().value, JSValue("stopped"));
}

// --- startV2Ray's exception handler, reached by failing allocations

// One kind of exception and the texts its handlers give.
struct HandlerCase {
    const char* name;
    AllocationFailure failure;
    // Expected to be the whole message when the failing allocation is in the module's own steps.
    std::string moduleText;  // startV2Ray's own handler
    // Expected as a prefix when the failure happens inside the client's start, whose rejection
    // then carries the status suffix.
    std::string clientText;  // SingBoxClient::Start's handler, before "; status: "
};

// The bad_alloc texts embed what() of a fresh std::bad_alloc, so they follow the library's own
// wording.
const HandlerCase kHandlerCases[] = {
    {"StandardException", AllocationFailure::BadAlloc, "Unable to start sing-box: " + std::string(std::bad_alloc().what()),
     "Unable to start MorvaneCore.exe: " + std::string(std::bad_alloc().what())},
    {"OtherException", AllocationFailure::NonStandard, "Unable to start sing-box because of an unknown native error",
     "Unable to start MorvaneCore.exe because of an unknown native error"},
};

// Lets googletest print a case by its name instead of its bytes.
void PrintTo(const HandlerCase& handlerCase, std::ostream* out) { *out << handlerCase.name; }

// Every start fails fast: the listener table names this process as the owner
// of the proxy port, and no core is launched.
class CoreControlHandlerTest : public CoreControlTest, public ::testing::WithParamInterface<HandlerCase> {
protected:
    void SetUp() override {
        MIB_TCPROW_OWNER_PID row{};
        row.dwState = MIB_TCP_STATE_LISTEN;
        row.dwLocalAddr = htonl(INADDR_LOOPBACK);
        row.dwLocalPort = htons(2080);
        row.dwOwningPid = ::GetCurrentProcessId();
        fake_.scriptedRows = std::vector<MIB_TCPROW_OWNER_PID>{row};
    }

    // The client's message for the scripted row, before the "; status: " suffix.
    const std::string portTakenText_ =
        "Local proxy port 127.0.0.1:2080 is already owned by process " + std::to_string(::GetCurrentProcessId());
};

constexpr char kVlessLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@192.0.2.1:443?type=ws&security=tls#n";
constexpr char kStatusSuffix[] = "; status: stopped";

// Whether `error` has all three members of an error object.
bool IsCompleteError(const JSValue& error) {
    // All three members must be present with the right types; a short object means the failure hit
    // while the error was being written.
    return error["code"].TryGetString() != nullptr && error["message"].TryGetString() != nullptr &&
           error["userInfo"].TryGetObject() != nullptr;
}

// Each allocation from the core start's first listener query to the end of
// the call fails in turn (the JSON documents before it are left out: their
// destructors allocate, and a failure there ends the process).
TEST_P(CoreControlHandlerTest, Connect_AllocationFailingFromTheStartOn_SettlesOnceAndOwnStepsGiveTheHandlerText) {
    const HandlerCase& kind = GetParam();
    // A start with no failure first fixes the baseline rejection that an iteration without any
    // failure must match.
    ASSERT_EQ(Start(kVlessLink).value, RejectionOf("E_SINGBOX_START", portTakenText_ + kStatusSuffix));

    int handlerRejections = 0;
    // Iteration nth fails the nth allocation on this thread counted from the start's first
    // listener query; 199 tries are allowed before the loop gives up.
    for (int nth = 1; nth < 200; ++nth) {
        // Set again each time so every iteration can check that the rejection cleared it.
        Peer::CoreRunning(*module_).store(true);
        auto recorded = MakeRecordedPromise<std::string>();
        // A fresh copy each time, because the start takes the link by move.
        std::string link = kVlessLink;
        std::optional<FailingAllocation> failing;
        // The query counter keeps rising across iterations, so the hook compares against the count
        // before this start to arm the failure only at this start's first query.
        const int firstQuery = fake_.TableQueries();
        fake_.beforeTableQuery = [&](int query) {
            if (query == firstQuery) {
                failing.emplace(FailingAllocation::OnThisThread(nth, kind.failure));
            }
        };
        module_->startV2Ray(std::move(link), std::move(recorded.promise));
        // Unhooked before the checks, so their own queries cannot arm another failure.
        fake_.beforeTableQuery = nullptr;
        ASSERT_TRUE(failing.has_value()) << "the start never queried the listener table";
        // Read before the reset, which ends the failing so that the checks below can allocate.
        const bool failed = failing->Happened();
        failing.reset();

        const PromiseOutcome& outcome = *recorded.outcome;
        EXPECT_EQ(outcome.settlements, 1) << "allocation " << nth;
        EXPECT_EQ(outcome.state, State::Rejected) << "allocation " << nth;
        EXPECT_FALSE(CoreRunning()) << "allocation " << nth;
        // When the nth allocation never came, the start ran out of allocations: its outcome must
        // be the baseline, and at least one earlier iteration must have hit the module's handler.
        if (!failed) {
            EXPECT_EQ(outcome.value, RejectionOf("E_SINGBOX_START", portTakenText_ + kStatusSuffix));
            EXPECT_GT(handlerRejections, 0) << "no allocation of the module's own steps failed";
            return;
        }
        // A failure while the promise writes the error object leaves that
        // object short. Otherwise the module's own steps give the handler's
        // text, and the client's failures keep its message and get the status.
        if (!IsCompleteError(outcome.value)) {
            // Short error objects are skipped without further checks, since their message may be
            // missing.
            continue;
        }
        EXPECT_EQ(outcome.value["code"], JSValue("E_SINGBOX_START")) << "allocation " << nth;
        const std::string& message = *outcome.value["message"].TryGetString();
        if (message == kind.moduleText) {
            ++handlerRejections;
        } else {
            // Any other message has to come from the client, either its handler text or the port
            // message, and end with the stopped status.
            EXPECT_TRUE(message.ends_with(kStatusSuffix) &&
                        (message.starts_with(kind.clientText) || message.starts_with("Local proxy port 127.0.0.1:2080 ")))
                << "allocation " << nth << ": " << message;
        }
    }
    // Reached only when all 199 allocations failed and the start still had more.
    FAIL() << "the start kept allocating";
}

// The module's copy of the generated configuration is its one allocation
// before the core start outside the helpers' own handlers.
TEST_P(CoreControlHandlerTest, Connect_CopyOfTheConfigurationFailing_RejectsWithTheHandlerTextAndStartsNothing) {
    const HandlerCase& kind = GetParam();
    // Generated outside the failing scope, only to learn the configuration's length.
    const std::optional<std::string> configuration = halvora::generateSingBoxConfig(*halvora::parseShareLink(kVlessLink));
    ASSERT_TRUE(configuration.has_value());
    Peer::CoreRunning(*module_).store(true);
    auto recorded = MakeRecordedPromise<std::string>();
    std::string link = kVlessLink;

    {
        // A copy of n characters asks for n + 1 bytes. Had an earlier
        // allocation of that size failed instead, the outcome below would differ.
        const FailingAllocation failing = FailingAllocation::OfSizeOnThisThread(configuration->size() + 1, kind.failure);
        // Only an allocation of exactly size() + 1 bytes fails, once, during the start.
        module_->startV2Ray(std::move(link), std::move(recorded.promise));
        ASSERT_TRUE(failing.Happened());
    }

    EXPECT_EQ(recorded.outcome->settlements, 1);
    EXPECT_EQ(recorded.outcome->value, RejectionOf("E_SINGBOX_START", kind.moduleText));
    EXPECT_FALSE(CoreRunning());
    // No listener-table query means the client's start was never reached.
    EXPECT_EQ(fake_.TableQueries(), 0) << "the core start ran";
    EXPECT_EQ(debug_.Count(kLogPathLine), 0) << "the log step ran";
}

// Instances take their names from the case names.
INSTANTIATE_TEST_SUITE_P(Handlers, CoreControlHandlerTest, ::testing::ValuesIn(kHandlerCases),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

TEST_F(CoreControlTest, Status_AfterTheCoreDiedOnItsOwn_IsStoppedAndClearsCoreRunning) {
    ASSERT_EQ(Start(kShadowsocksLink).state, State::Resolved);
    // The core is ended from outside with code 7, so the client learns of it only when the status
    // is read.
    EndProcess(CorePid(), 7);

    EXPECT_EQ(Status().value, JSValue("stopped"));
    EXPECT_FALSE(CoreRunning());
}

TEST_F(CoreControlTest, Disconnect_WhenTheCoreCannotBeEnded_RejectsWithStatusAndKeepsCoreRunning) {
    ASSERT_EQ(Start(kShadowsocksLink).state, State::Resolved);
    halvora::SingBoxClient& client = Peer::Client(*module_);
    const DWORD core = CorePid();
    // The client's handle can no longer terminate the core, and it has no job.
    morvane::win32::UniqueKernelHandle original;
    {
        HANDLE restricted = nullptr;
        // The duplicate carries only wait and query rights, so terminating through it fails with
        // access denied.
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ClientPeer::ProcessHandle(client), ::GetCurrentProcess(),
                                      &restricted, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
        original.reset(restricted);
        // After the swap the client holds the restricted handle and original holds the full one.
        ClientPeer::SwapProcessHandle(client, original);
    }
    morvane::win32::UniqueKernelHandle job;
    // Swapping with an empty handle leaves the client without a job while job keeps the real one.
    ClientPeer::SwapJobHandle(client, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;

    const PromiseOutcome stopped = Stop();

    // The stop's rejection keeps the client's terminate message and appends the status, still
    // "running".
    EXPECT_EQ(stopped.value, RejectionOf("E_SINGBOX_STOP", "Unable to terminate MorvaneCore.exe: " +
                                                               ClientPeer::WindowsErrorMessage(ERROR_ACCESS_DENIED) +
                                                               "; status: running"));
    EXPECT_TRUE(CoreRunning());
    EXPECT_TRUE(ProcessIsRunning(core));

    // Restoring the full handle and the job lets the stop end the core, so no core outlives the
    // test.
    ClientPeer::SwapProcessHandle(client, original);
    ClientPeer::SwapJobHandle(client, job);
    EXPECT_EQ(Stop().value, JSValue("stopped"));
}

// --- quitApp with a core

TEST_F(CoreControlTest, QuitApp_WithARunningCore_StopsItBeforeTheExit) {
    ASSERT_EQ(Start(kShadowsocksLink).state, State::Resolved);
    const DWORD core = CorePid();
    ProcessEndRecorder ends;
    bool coreEndedAtExit = false;
    // Records, at the moment of the exit, whether the core had already ended.
    ends.onExit = [&] { coreEndedAtExit = !ProcessIsRunning(core); };

    module_->quitApp();

    EXPECT_EQ(ends.Exits(), 1);
    EXPECT_EQ(ends.LastExitCode(), 0u);
    EXPECT_TRUE(coreEndedAtExit);
    EXPECT_FALSE(CoreRunning());
    // A successful quit writes no "quitApp:" lines.
    EXPECT_EQ(debug_.StartingWith("quitApp:"), std::vector<std::string>{});
}

TEST_F(CoreControlTest, QuitApp_AfterTheCoreDiedOnItsOwn_StillStopsThroughTheClient) {
    ASSERT_EQ(Start(kShadowsocksLink).state, State::Resolved);
    const DWORD core = CorePid();
    EndProcess(core, 7);
    ProcessEndRecorder ends;

    module_->quitApp();

    // Stop found the exited core and released it.
    EXPECT_EQ(CorePid(), 0u);
    EXPECT_FALSE(CoreRunning());
    EXPECT_EQ(ends.Exits(), 1);
}

TEST_F(CoreControlTest, QuitApp_WhenTheStopFails_WritesItsLineAndStillExits) {
    ASSERT_EQ(Start(kShadowsocksLink).state, State::Resolved);
    halvora::SingBoxClient& client = Peer::Client(*module_);
    morvane::win32::UniqueKernelHandle original;
    {
        HANDLE restricted = nullptr;
        // The same restricted handle and empty job as the disconnect test, so the stop inside
        // quitApp fails.
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ClientPeer::ProcessHandle(client), ::GetCurrentProcess(),
                                      &restricted, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
        original.reset(restricted);
        ClientPeer::SwapProcessHandle(client, original);
    }
    morvane::win32::UniqueKernelHandle job;
    ClientPeer::SwapJobHandle(client, job);
    fake_.breakEndsCore = false;
    fake_.fastForward = true;
    ProcessEndRecorder ends;

    module_->quitApp();

    // Exactly one line, with the client's terminate message, and the exit still happens with code
    // 0.
    EXPECT_EQ(debug_.StartingWith("quitApp:"),
              std::vector<std::string>{"quitApp: sing-box stop failed: Unable to terminate MorvaneCore.exe: " +
                                       ClientPeer::WindowsErrorMessage(ERROR_ACCESS_DENIED) + "\n"});
    EXPECT_TRUE(CoreRunning()) << "the core still owns its port";
    EXPECT_EQ(ends.Exits(), 1);
    EXPECT_EQ(ends.LastExitCode(), 0u);

    // Restores the full handle and the job so the core can still be stopped after the test.
    ClientPeer::SwapProcessHandle(client, original);
    ClientPeer::SwapJobHandle(client, job);
}

// --- destruction with a core

TEST_F(CoreControlTest, Destructor_StopsTheCoreAndClosesTheStore) {
    // Writing an item goes through the store before the core starts.
    module_->setItem("V", "K");
    ASSERT_EQ(Start(kShadowsocksLink).state, State::Resolved);
    const DWORD core = CorePid();

    module_.reset();

    EXPECT_FALSE(ProcessIsRunning(core));
    const std::wstring moved = packaged_.DatabasePath() + L".moved";
    // The move succeeding is taken as the sign that destroying the module closed the database
    // file.
    EXPECT_TRUE(::MoveFileW(packaged_.DatabasePath().c_str(), moved.c_str())) << ::GetLastError();
}

}  // namespace
}  // namespace halvora::testing
