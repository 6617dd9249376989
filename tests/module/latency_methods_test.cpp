// The latency tests, the route probe, the device identifier and the small
// methods of the module, in-process as the script calls them through the
// React Native stand-in: the measuring stand-in library answers exact
// delays after chosen waits, and the package's store is real.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvora/module/package_provider.h"
#include "halvora/runtime/runtime_paths.h"
#include "halvora/module/windows_runtime_error.h"
#include "halvora_test_support_embedded.h"
#include "tests/module/support/context_probe.h"
#include "tests/module/support/debug_output.h"
#include "tests/module/support/failing_allocation.h"
#include "tests/module/support/measuring_library.h"
#include "tests/module/support/module_environment.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/test_text.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = MethodResult::Outcome;
using winrt::Halvora::nodeTestBusy;

// A node link the module accepts as valid, reused wherever a latency run or a route probe needs a
// real node to measure.
constexpr char kVlessLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@192.0.2.1:443?type=ws&security=tls#n";
// The emitter name every event of a latency run is expected to arrive under, when the events come
// through the script host.
constexpr char kEmitter[] = "RCTDeviceEventEmitter";

// Builds the {id, content} object shape that testAllRealPing reads from each element of its node
// array.
JSValue Node(const std::string& id, const std::string& content) {
    return JSValue(JSValueObject{{"id", JSValue(id)}, {"content", JSValue(content)}});
}

JSValue Nodes(std::initializer_list<JSValue> nodes) { return JSValue(JSValueArray(nodes)); }

// The busy flag is a process-wide static shared by latency runs and route probes, so a probe is
// rejected while a run measures. Tests poll Idle to learn that a worker has finished.
bool Idle() { return !nodeTestBusy.load(); }

class LatencyMethodsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library_.Loaded()) << "libv2ray-measuring is missing"; }
    // Shutting the script host down first and then clearing the static flag means the next test
    // starts idle, even if this one stopped mid-run.
    void TearDown() override {
        script_.Shutdown();
        nodeTestBusy.store(false);
    }

    // Activates the provider through the library's exported factory entry point, as a host would.
    // It uses EXPECT, not ASSERT, because ASSERT macros only compile in functions returning void.
    static ProviderPointer InProcessProvider() {
        morvane::com::com_ptr<IActivationFactory> factory;
        EXPECT_EQ(DllGetActivationFactory(morvane::com::hstring(L"Halvora.ReactPackageProvider").get(), factory.put()),
                  S_OK);
        return ActivateProvider(factory.get());
    }

    // What the store holds under `key` (null when nothing).
    JSValue Stored(const std::string& key) { return script_.Call("getItem", {key}).value; }

    LocalAppData appData_;
    FakeSystem fake_;
    // Members are built in declaration order. The packaged-process guard therefore needs appData_
    // and fake_ declared above it, and script_ needs events_ for its sink.
    PackagedProcess packaged_{fake_, appData_};
    MeasuringLibrary library_;
    EventRecorder events_;
    // Declared last, so script_ is destroyed first, before the library and the fake system it
    // uses.
    ScriptHost script_{InProcessProvider(), events_.Sink()};
};

// --- testAllRealPing

class LatencyRun : public LatencyMethodsTest, public ::testing::WithParamInterface<nlohmann::json> {};

// Each table row gives the queued answers, the nodes and mode to pass, the expected events in
// order, the number of measurements and the text cached per id.
TEST_P(LatencyRun, CachesAndReportsEveryMeasuredNodeInOrder) {
    const nlohmann::json& row = GetParam();
    for (const nlohmann::json& answer : row["answers"]) {
        // Answers are handed out in queue order, one per measurement, so the row's nodes meet them
        // first to last.
        library_.Queue(answer.get<std::int64_t>());
    }
    // The method returns at once rather than resolving a promise: results arrive only as events
    // from the worker.
    const MethodResult started = script_.Call("testAllRealPing", {ToJSValue(row["nodes"]), row["mode"].get<std::string>()});
    ASSERT_EQ(started.outcome, Outcome::Returned) << Describe(started);

    const nlohmann::json& expected = row["events"];
    // Waiting for the row's last event and then for idle ensures that every event is recorded and
    // the worker has finished before counting.
    ASSERT_TRUE(events_.WaitFor(expected.back()["name"].get<std::string>()));
    ASSERT_TRUE(Eventually(Idle));

    const std::vector<ReceivedEvent> received = events_.Events();
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].emitter, kEmitter);
        EXPECT_EQ(received[i].name, expected[i]["name"].get<std::string>()) << i;
        EXPECT_EQ(received[i].payload, ToJSValue(expected[i]["payload"])) << i;
        // Every reported node is followed by a 50 ms pause.
        if (received[i].name == "EventPing" && i + 1 < received.size()) {
            // The check allows 45 ms instead of 50 so that timer granularity cannot fail it.
            EXPECT_GE(received[i + 1].at - received[i].at, 45ms) << i;
        }
    }
    // With mode "1" a run can stop early, so this count may be lower than the number of nodes.
    EXPECT_EQ(library_.Calls(), row["measured"].get<std::uint32_t>());
    for (const auto& [id, text] : row["cached"].items()) {
        EXPECT_EQ(Stored(id), ToJSValue(text)) << "id " << id;
    }
}

// Rows come from an embedded JSON table, and each test is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Runs, LatencyRun, ::testing::ValuesIn(parseTable(testdata_module_latency_runs_json)),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) { return testNameOf(info.param["name"].get<std::string>()); });

TEST_F(LatencyMethodsTest, TestAllRealPing_WhileARunMeasures_IsIgnoredAndProbesAreBusy) {
    // Answers 150 after a 400 ms wait, which keeps the first run busy long enough for the calls
    // below to land during it.
    library_.Queue(150, 400);
    ASSERT_EQ(script_.Call("testAllRealPing", {Nodes({Node("a", kVlessLink)}), "0"}).outcome, Outcome::Returned);
    ASSERT_TRUE(Eventually([&] { return library_.Calls() == 1; }));

    // Ignored, not queued. The library is never called again, and "second" is never cached.
    EXPECT_EQ(script_.Call("testAllRealPing", {Nodes({Node("second", kVlessLink)}), "0"}).outcome, Outcome::Returned);
    const MethodResult probe = script_.Call("probeRoute", {kVlessLink});
    EXPECT_EQ(probe.outcome, Outcome::Rejected) << Describe(probe);
    EXPECT_EQ(probe.value, RejectionOf("route_probe_busy", "A node probe is still running"));

    ASSERT_TRUE(events_.WaitFor("EventTestSuccess"));
    ASSERT_TRUE(Eventually(Idle));
    const std::vector<ReceivedEvent> received = events_.Events();
    // Only the first run's EventPing for "a" and its EventTestSuccess.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].payload, JSValue(JSValueObject{{"id", JSValue("a")}, {"speed", JSValue(std::int64_t{150})}}));
    EXPECT_EQ(library_.Calls(), 1u);
    EXPECT_EQ(Stored("second"), JSValue());
}

TEST_F(LatencyMethodsTest, CancelAllPingTests_DuringAMeasurement_DropsItsResultAndSendsNothing) {
    // Before a run: cleared when the run starts.
    ASSERT_EQ(script_.Call("cancelAllPingTests").outcome, Outcome::Returned);
    // The 500 ms wait leaves time to cancel while "a" is still being measured.
    library_.Queue(150, 500);
    ASSERT_EQ(script_.Call("testAllRealPing", {Nodes({Node("a", kVlessLink), Node("b", kVlessLink)}), "0"}).outcome,
              Outcome::Returned);
    ASSERT_TRUE(Eventually([&] { return library_.Calls() == 1; }));

    ASSERT_EQ(script_.Call("cancelAllPingTests").outcome, Outcome::Returned);
    EXPECT_TRUE(nodeTestBusy.load()) << "the measurement under way runs to its end";
    ASSERT_TRUE(Eventually(Idle));
    // An extra pause after idle, so a late event or write would still be caught by the checks
    // below.
    std::this_thread::sleep_for(100ms);

    EXPECT_TRUE(events_.Events().empty());
    // Node "b" was never measured after the cancel.
    EXPECT_EQ(library_.Calls(), 1u);
    EXPECT_EQ(Stored("a"), JSValue());
    EXPECT_EQ(Stored("b"), JSValue());

    // The next run is not affected.
    library_.Queue(80);
    ASSERT_EQ(script_.Call("testAllRealPing", {Nodes({Node("c", kVlessLink)}), "0"}).outcome, Outcome::Returned);
    ASSERT_TRUE(events_.WaitFor("EventTestSuccess"));
    // One EventPing for "c" plus EventTestSuccess; the events of the cancelled run stay absent.
    EXPECT_EQ(events_.Events().size(), 2u);
    EXPECT_EQ(Stored("c"), JSValue("80"));
}

TEST_F(LatencyMethodsTest, TestAllRealPing_WithoutContext_StillMeasuresAndCaches) {
    ContextProbe earlier;
    winrt::Halvora::Halvora module;
    // The first context is replaced by an empty one before the run starts, so the run has no
    // context at all.
    module.Initialize(winrt::Microsoft::ReactNative::ReactContext(&earlier));
    // The context goes again: nothing may be sent through the one held before.
    module.Initialize(winrt::Microsoft::ReactNative::ReactContext());
    library_.Queue(90);
    // With mode "1", node "a" answers 90 and ends the run, so the non-node content of "b" is never
    // reached.
    module.testAllRealPing({{"a", kVlessLink}, {"b", "http://example.com/not-a-node"}}, "1");
    ASSERT_TRUE(Eventually([] { return !nodeTestBusy.load(); }));
    // The module's destructor joins the worker.
    EXPECT_EQ(module.getItem("a"), std::optional<std::string>("90"));
    EXPECT_EQ(module.getItem("b"), std::nullopt) << "mode 1 stops at the first answering node";
    EXPECT_EQ(library_.Calls(), 1u);
    EXPECT_TRUE(earlier.Events().empty());
    // The probe counts any emission attempted after its context was released; there must be none.
    EXPECT_EQ(earlier.EmissionsWhileReleased(), 0);
}

TEST_F(LatencyMethodsTest, TestAllRealPing_StandardExceptionOnTheWorker_EndsTheRunWithEventTestError) {
    ContextProbe context;
    {
        winrt::Halvora::Halvora module;
        module.Initialize(winrt::Microsoft::ReactNative::ReactContext(&context));
        // The worker's copy of this id is an allocation of its own size.
        const std::string id(300, 'n');
        // Only allocations on threads other than this one fail, so the call itself succeeds and
        // the exception is raised on the worker.
        const FailingAllocation failing = FailingAllocation::OfSizeOnOtherThreads(id.size() + 1);
        module.testAllRealPing({{id, kVlessLink}, {"b", kVlessLink}}, "0");
        ASSERT_TRUE(context.WaitFor("EventTestError"));
        ASSERT_TRUE(Eventually(Idle));
        EXPECT_TRUE(failing.Happened());
        EXPECT_EQ(module.getItem(id), std::nullopt);
        EXPECT_EQ(module.getItem("b"), std::nullopt) << "the run went on after the exception";
    }
    // Read after the module's scope ends, when its destructor has joined the worker and no more
    // events can arrive.
    const std::vector<ContextProbe::Event> received = context.Events();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "EventTestError");
    // A single generic error event; no EventPing or EventTestSuccess precedes it.
    EXPECT_EQ(received[0].payload, JSValue(JSValueObject{{"error", JSValue("Node test failed")}}));
}

TEST_F(LatencyMethodsTest, InitializeAgain_DuringARun_ReplacesTheLibraryWhileTheRunKeepsItsOwn) {
    ContextProbe first;
    ContextProbe second;
    winrt::Halvora::Halvora module;
    module.Initialize(winrt::Microsoft::ReactNative::ReactContext(&first));
    // A weak pointer to the latency manager the module holds now. It lets the test watch when that
    // manager is released without keeping it alive.
    const std::weak_ptr<halvora::V2rayManager> bound = winrt::Halvora::HalvoraTestPeer::LatencyBinding(module);
    // Node "a" answers 150 after 400 ms; node "b" then answers 90 with no wait.
    library_.Queue(150, 400);
    library_.Queue(90);
    module.testAllRealPing({{"a", kVlessLink}, {"b", kVlessLink}}, "0");
    ASSERT_TRUE(Eventually([&] { return library_.Calls() == 1; }));

    // Re-initialized while "a" is still being measured.
    module.Initialize(winrt::Microsoft::ReactNative::ReactContext(&second));

    EXPECT_NE(winrt::Halvora::HalvoraTestPeer::LatencyManager(module), bound.lock().get());
    // The running worker still holds the earlier manager, so it has not been destroyed under the
    // measurement.
    EXPECT_FALSE(bound.expired()) << "the binding was released under the measurement";
    ASSERT_TRUE(second.WaitFor("EventTestSuccess"));
    ASSERT_TRUE(Eventually(Idle));
    EXPECT_TRUE(Eventually([&] { return bound.expired(); })) << "the run kept the earlier binding";
    EXPECT_EQ(library_.Calls(), 2u);
    // The events of the run, including "a", which was measured under the first context, go through
    // the second context only.
    EXPECT_TRUE(first.Events().empty());
    const std::vector<ContextProbe::Event> received = second.Events();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].payload, JSValue(JSValueObject{{"id", JSValue("a")}, {"speed", JSValue(std::int64_t{150})}}));
    EXPECT_EQ(received[1].payload, JSValue(JSValueObject{{"id", JSValue("b")}, {"speed", JSValue(std::int64_t{90})}}));
    EXPECT_EQ(received[2].name, "EventTestSuccess");
}

// A context whose every event delivery fails; it keeps the events' names.
class FailingContext final : public morvane::com::Implements<ABI::Microsoft::ReactNative::IReactContext> {
public:
    // Declines the dispatcher with a null pointer and E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE get_UIDispatcher(ABI::Microsoft::ReactNative::IReactDispatcher** value) noexcept override {
        *value = nullptr;
        return E_NOTIMPL;
    }
    // Records the event name, then reports failure, so the module sees every delivery fail.
    HRESULT STDMETHODCALLTYPE EmitJSEvent(HSTRING, HSTRING eventName,
                                          ABI::Microsoft::ReactNative::JSValueArgWriter*) noexcept override {
        // Called from the worker thread while the test may read names, hence the lock.
        std::lock_guard lock(mutex);
        names.push_back(morvane::com::hstring::Copy(eventName).ToUtf8());
        return E_FAIL;
    }

    std::mutex mutex;
    std::vector<std::string> names;
};

TEST_F(LatencyMethodsTest, TestAllRealPing_FailedDeliveries_AreIgnoredAndTheRunGoesOn) {
    const auto context = morvane::com::Make<FailingContext>();
    {
        winrt::Halvora::Halvora module;
        module.Initialize(winrt::Microsoft::ReactNative::ReactContext(context.get()));
        // Node "a" fails with -1 and does not end a mode "1" run. Node "b" answers 90 and does end
        // it, so "c" is never measured.
        library_.Queue(-1);
        library_.Queue(90);
        module.testAllRealPing({{"a", kVlessLink}, {"b", kVlessLink}, {"c", kVlessLink}}, "1");
        ASSERT_TRUE(Eventually(Idle));
        // A failed measurement is still cached, as the text "-1".
        EXPECT_EQ(module.getItem("a"), std::optional<std::string>("-1"));
        EXPECT_EQ(module.getItem("b"), std::optional<std::string>("90"));
        EXPECT_EQ(module.getItem("c"), std::nullopt) << "found at b, even though its event failed";
    }
    std::lock_guard lock(context->mutex);
    // Two EventPing names for "a" and "b", then EventOncePing, which ends this mode "1" run in
    // place of EventTestSuccess.
    EXPECT_EQ(context->names, (std::vector<std::string>{"EventPing", "EventPing", "EventOncePing"}));
    EXPECT_EQ(library_.Calls(), 2u);
}

// --- getCacheRealPingById

class CachedPing : public LatencyMethodsTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(CachedPing, AnswersTheStoredNumberWithItsDebugLines) {
    const nlohmann::json& row = GetParam();
    const std::string id = "node-" + row["name"].get<std::string>();
    // A null "stored" leaves the id absent from the store. setItem takes the value first and the
    // key second.
    if (!row["stored"].is_null()) {
        script_.Call("setItem", {row["stored"].get<std::string>(), id});
    }
    DebugOutputCapture debug;
    const MethodResult result = script_.Call("getCacheRealPingById", {id});
    ASSERT_EQ(result.outcome, Outcome::Returned) << Describe(result);
    // The stored text comes back as a number, a double.
    EXPECT_EQ(result.value, JSValue(row["result"].get<double>()));

    // The first debug line always names the id; the row lists the lines expected after it.
    std::vector<std::string> expected{"getCacheRealPingById called for ID: " + id + "\n"};
    for (const nlohmann::json& line : row["lines"]) {
        expected.push_back(line.get<std::string>());
    }
    EXPECT_EQ(debug.StartingWith("getCacheRealPingById"), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, CachedPing, ::testing::ValuesIn(parseTable(testdata_module_cached_ping_json)),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) { return testNameOf(info.param["name"].get<std::string>()); });

// --- probeRoute

struct ProbeCase {
    std::string name;
    std::int64_t measured;
    double resolved;
    // Lets gtest print a failing case by its name and queued delay.
    friend void PrintTo(const ProbeCase& row, std::ostream* out) { *out << row.name << " " << row.measured; }
};

class ProbeValue : public LatencyMethodsTest, public ::testing::WithParamInterface<ProbeCase> {};

// Delays from 1 to 60000 resolve as they are. Zero, -1 and 60001 all resolve to -1.
TEST_P(ProbeValue, ResolvesDelaysInRangeAndMinusOneOtherwise) {
    library_.Queue(GetParam().measured);
    const MethodResult result = script_.Call("probeRoute", {kVlessLink});
    ASSERT_EQ(result.outcome, Outcome::Resolved) << Describe(result);
    EXPECT_EQ(result.value, JSValue(GetParam().resolved));
    EXPECT_EQ(library_.Calls(), 1u);
    EXPECT_TRUE(Eventually(Idle));
}

INSTANTIATE_TEST_SUITE_P(Delays, ProbeValue,
                         ::testing::Values(ProbeCase{"Short", 300, 300.0}, ProbeCase{"Shortest", 1, 1.0},
                                           ProbeCase{"Longest", 60000, 60000.0},
                                           ProbeCase{"AboveLongest", 60001, -1.0}, ProbeCase{"Zero", 0, -1.0},
                                           ProbeCase{"Failed", -1, -1.0}),
                         [](const auto& info) { return info.param.name; });

// A scheme with nothing after it passes validation but yields no configuration. The probe resolves
// -1 without calling the library.
TEST_F(LatencyMethodsTest, ProbeRoute_BareScheme_IsAcceptedAndResolvesMinusOne) {
    ASSERT_EQ(script_.Call("cancelAllPingTests").outcome, Outcome::Returned);
    const MethodResult result = script_.Call("probeRoute", {"vless://"});
    ASSERT_EQ(result.outcome, Outcome::Resolved) << Describe(result);
    EXPECT_EQ(result.value, JSValue(-1.0));
    EXPECT_EQ(library_.Calls(), 0u) << "no configuration: nothing to measure";
}

class InvalidProbe : public LatencyMethodsTest, public ::testing::WithParamInterface<nlohmann::json> {};

// Rejected synchronously: the library is never called, and the busy flag is never set.
TEST_P(InvalidProbe, IsRejectedBeforeAnythingStarts) {
    const MethodResult result = script_.Call("probeRoute", {GetParam()["link"].get<std::string>()});
    ASSERT_EQ(result.outcome, Outcome::Rejected) << Describe(result);
    EXPECT_EQ(result.value, RejectionOf("route_probe_invalid", "Invalid route configuration"));
    EXPECT_EQ(library_.Calls(), 0u);
    EXPECT_FALSE(nodeTestBusy.load());
}

INSTANTIATE_TEST_SUITE_P(Links, InvalidProbe, ::testing::ValuesIn(parseTable(testdata_module_route_probe_links_json)),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) { return testNameOf(info.param["name"].get<std::string>()); });

TEST_F(LatencyMethodsTest, ProbeRoute_LinkLengthLimit_Is8192Bytes) {
    std::string longest = kVlessLink;
    // Pads with 8192 - link length - 5 'x' characters, the 5 being "&pad=", so the link is exactly
    // 8192 bytes.
    longest += "&pad=" + std::string(8192 - longest.size() - 5, 'x');
    ASSERT_EQ(longest.size(), 8192u);
    library_.Queue(42);
    const MethodResult accepted = script_.Call("probeRoute", {longest});
    EXPECT_EQ(accepted.outcome, Outcome::Resolved) << Describe(accepted);

    // One byte over the limit is rejected as invalid.
    const MethodResult tooLong = script_.Call("probeRoute", {longest + "x"});
    EXPECT_EQ(tooLong.value, RejectionOf("route_probe_invalid", "Invalid route configuration"));
}

TEST_F(LatencyMethodsTest, ProbeRoute_MeasurementPastSevenSeconds_TimesOutAndStaysBusyUntilItReturns) {
    // The 450 answer comes only after a 7600 ms wait, past the probe's seven-second limit.
    library_.Queue(450, 7600);
    const auto start = std::chrono::steady_clock::now();
    // Started without waiting, so more calls can be made while it is pending.
    auto first = script_.Start("probeRoute", {kVlessLink});
    ASSERT_TRUE(Eventually([&] { return library_.Calls() == 1; }));

    const JSValue busy = RejectionOf("route_probe_busy", "A node probe is still running");
    EXPECT_EQ(script_.Call("probeRoute", {kVlessLink}).value, busy);
    // Accepted but ignored while the probe is busy. The library count at the end shows it measured
    // nothing.
    EXPECT_EQ(script_.Call("testAllRealPing", {Nodes({Node("a", kVlessLink)}), "0"}).outcome, Outcome::Returned);

    // Up to 15 s, well past both the timeout and the 7600 ms measurement.
    const MethodResult timedOut = script_.Await(first, 15s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(timedOut.outcome, Outcome::Rejected) << Describe(timedOut);
    EXPECT_EQ(timedOut.value, RejectionOf("route_probe_timeout", "Route probe timed out"));
    // Before the measurement returned, else the worker would have resolved.
    EXPECT_GE(elapsed, 6900ms);

    // Timed out, but the measurement has not returned yet.
    EXPECT_EQ(script_.Call("probeRoute", {kVlessLink}).value, busy);
    // Idle only once the 7600 ms measurement returns; the 7500 ms check below confirms the flag
    // waited for it.
    ASSERT_TRUE(Eventually(Idle, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7500ms);

    // Once idle, a new probe runs normally.
    library_.Queue(300);
    const MethodResult next = script_.Call("probeRoute", {kVlessLink});
    EXPECT_EQ(next.outcome, Outcome::Resolved) << Describe(next);
    EXPECT_EQ(next.value, JSValue(300.0));
    EXPECT_EQ(library_.Calls(), 2u) << "the ignored latency test measured nothing";
    EXPECT_TRUE(events_.Events().empty());
}

TEST_F(LatencyMethodsTest, ProbeRoute_StartFailingAtAnyAllocation_RejectsOnceAndClearsTheBusyFlag) {
    winrt::Halvora::Halvora module;
    module.Initialize(winrt::Microsoft::ReactNative::ReactContext());
    // Each allocation of the start in turn fails, until the start makes none
    // that fails and the probe runs.
    for (int nth = 1; nth < 50; ++nth) {
        // Each attempt gets a fresh promise and link, because both are moved into the call.
        RecordedPromise<double> probe = MakeRecordedPromise<double>();
        std::string link = kVlessLink;
        bool failed = false;
        {
            // Only this thread's nth allocation fails, so the worker's allocations are never
            // affected.
            const FailingAllocation failing = FailingAllocation::OnThisThread(nth);
            module.probeRoute(std::move(link), std::move(probe.promise));
            failed = failing.Happened();
        }
        if (!failed) {
            // The first two attempts must have failed, which shows that starting a probe allocates
            // at least twice.
            EXPECT_GT(nth, 2) << "the start allocated less than expected";
            // The worker settles the promise before it clears the busy flag:
            // once idle, the outcome it wrote is safe to read here.
            ASSERT_TRUE(Eventually(Idle));
            EXPECT_EQ(probe.outcome->state, PromiseOutcome::State::Resolved);
            EXPECT_EQ(probe.outcome->value, JSValue(120.0));
            return;
        }
        // Each failing start rejects its promise and leaves the busy flag cleared, so the next
        // attempt can start.
        EXPECT_EQ(probe.outcome->state, PromiseOutcome::State::Rejected) << "allocation " << nth;
        EXPECT_EQ(probe.outcome->value, RejectionOf("route_probe_unavailable", "Unable to start native probe"))
            << "allocation " << nth;
        EXPECT_FALSE(nodeTestBusy.load()) << "allocation " << nth;
    }
    // Reached only if each of the 49 attempts hit a failing allocation.
    FAIL() << "the probe never started";
}

TEST(LatencyMethodsWithoutLibrary, ProbeRouteRejectsAndTestAllRealPingIsIgnored) {
    // Windows reuses a module already loaded under that name, so the directory switch below would
    // have no effect on a process that has already loaded it.
    ASSERT_EQ(::GetModuleHandleW(L"libv2ray.dll"), nullptr)
        << "a latency library is already loaded in this process: run this test in a process of its own, as ctest does";
    ::SetDllDirectoryW((runtime::HostExecutableDirectory() + L"\\libv2ray-none").c_str());
    LocalAppData appData;
    FakeSystem fake;
    PackagedProcess packaged(fake, appData);
    auto module = std::make_unique<winrt::Halvora::Halvora>();
    module->Initialize(winrt::Microsoft::ReactNative::ReactContext());
    ::SetDllDirectoryW(nullptr);

    RecordedPromise<double> invalid = MakeRecordedPromise<double>();
    // Validation comes first: a bad link is rejected as invalid even without the library.
    module->probeRoute("ss://x", std::move(invalid.promise));
    EXPECT_EQ(invalid.outcome->value, RejectionOf("route_probe_invalid", "Invalid route configuration"));

    RecordedPromise<double> unavailable = MakeRecordedPromise<double>();
    module->probeRoute(kVlessLink, std::move(unavailable.promise));
    EXPECT_EQ(unavailable.outcome->state, PromiseOutcome::State::Rejected);
    EXPECT_EQ(unavailable.outcome->value, RejectionOf("route_probe_unavailable", "Native probe runtime unavailable"));

    // Ignored without the library: the busy flag stays clear and no worker thread is created.
    module->testAllRealPing({{"a", kVlessLink}}, "0");
    EXPECT_FALSE(nodeTestBusy.load());
    EXPECT_EQ(winrt::Halvora::HalvoraTestPeer::WorkerThread(*module), nullptr);
}

// --- getDeviceId, through the module's seam

struct IdentifierAnswer {
    // The fields are static so that Answer, a plain function, can read what each test set before
    // the call.
    static inline HRESULT result = S_OK;
    static inline INT32 source = 0;
    static inline std::wstring identifier;
    static HRESULT Answer(INT32& outSource, std::wstring& outIdentifier) {
        outSource = source;
        outIdentifier = identifier;
        return result;
    }
};

class DeviceIdTest : public LatencyMethodsTest {
protected:
    void SetUp() override {
        LatencyMethodsTest::SetUp();
        // Saves the whole seam table and swaps in one entry. TearDown restores the table after the
        // script host has shut down.
        saved_ = module::ModuleSystem();
        module::ModuleSystem().publisherSystemIdentifier = IdentifierAnswer::Answer;
    }
    void TearDown() override {
        LatencyMethodsTest::TearDown();
        module::ModuleSystem() = saved_;
    }
    module::ModuleSystemCalls saved_{};
};

TEST_F(DeviceIdTest, GetDeviceId_ResolvesTheEncodedIdentifierOfAnySource) {
    // Sources 1, 2 and 3 each resolve the identifier unchanged, as UTF-8.
    for (const INT32 source : {1, 2, 3}) {
        IdentifierAnswer::result = S_OK;
        IdentifierAnswer::source = source;
        IdentifierAnswer::identifier = L"00a1ff7e";
        const MethodResult result = script_.Call("getDeviceId");
        ASSERT_EQ(result.outcome, Outcome::Resolved) << Describe(result);
        EXPECT_EQ(result.value, JSValue("00a1ff7e")) << "source " << source;
    }
}

// A success result with source 0 and an empty identifier still rejects, with E_NO_DEVICE_ID.
TEST_F(DeviceIdTest, GetDeviceId_WithoutSource_RejectsNoDeviceId) {
    IdentifierAnswer::result = S_OK;
    IdentifierAnswer::source = 0;
    IdentifierAnswer::identifier.clear();
    const MethodResult result = script_.Call("getDeviceId");
    ASSERT_EQ(result.outcome, Outcome::Rejected) << Describe(result);
    EXPECT_EQ(result.value, RejectionOf("E_NO_DEVICE_ID", "Could not retrieve a unique device identifier."));
}

TEST_F(DeviceIdTest, GetDeviceId_WindowsRuntimeError_RejectsWithItsMessage) {
    IdentifierAnswer::result = E_ACCESSDENIED;
    const MethodResult result = script_.Call("getDeviceId");
    ASSERT_EQ(result.outcome, Outcome::Rejected) << Describe(result);
    const std::string message = module::WindowsRuntimeErrorMessage(E_ACCESSDENIED);
    // Checked non-empty so the comparison below cannot pass on two empty messages.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(result.value, RejectionOf("E_DEVICE_ID_ERROR", message));
}

// --- the small methods

TEST_F(LatencyMethodsTest, MinorMethods_AnswerAndWriteTheirLines) {
    EXPECT_EQ(script_.Call("doPrepare").value, JSValue(true)) << "Wine runs every process elevated";
    EXPECT_EQ(script_.Call("multiply", {2.5, 4.0}).value, JSValue(10.0));
    // NaN is not equal to itself, so the result is checked with isnan rather than compared.
    const MethodResult nan = script_.Call("multiply", {std::numeric_limits<double>::quiet_NaN(), 4.0});
    ASSERT_NE(nan.value.TryGetDouble(), nullptr) << Describe(nan);
    EXPECT_TRUE(std::isnan(*nan.value.TryGetDouble()));

    // Capture starts after the calls above, so their output is not part of the expected lines.
    DebugOutputCapture debug;
    for (const auto& [method, arguments] : std::vector<std::pair<std::string, JSValueArray>>{
             {"setUnlimited", {"anything"}},
             {"addReward", {}},
             {"copyTheInviteCode", {"CODE-1"}},
             {"addListener", {"EventPing"}},
             {"removeListeners", {3.0}}}) {
        const MethodResult result = script_.Call(method, arguments);
        EXPECT_EQ(result.outcome, Outcome::Returned) << method << ": " << Describe(result);
    }
    // Only these three methods write a line; addListener and removeListeners return silently.
    EXPECT_EQ(debug.Messages(),
              (std::vector<std::string>{"setUnlimited called\n", "addReward called\n", "copyTheInviteCode called\n"}));
    // Registering a listener emits nothing, and none of these methods touches the library.
    EXPECT_TRUE(events_.Events().empty());
    EXPECT_EQ(library_.Calls(), 0u);
}

}  // namespace
}  // namespace halvora::testing
