// The latency tests, the route probe and the small methods of the real
// Halvora.dll as the script reaches them through the React Native stand-in,
// with the measuring stand-in library bound by the library itself. A test
// process has no package identity, so nothing is cached here; the library's
// own system calls are the real ones (Wine has no device identification).
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/module/support/context_probe.h"
#include "tests/module/support/debug_output.h"
#include "tests/module/support/direct_module.h"
#include "tests/module/support/halvora_library.h"
#include "tests/module/support/measuring_library.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/runtime_environment.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = MethodResult::Outcome;

// Every node uses this same link, so the answer a node gets depends only on the order of the
// MeasureDelay calls, which take the queued answers first in, first out.
constexpr char kVlessLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@192.0.2.1:443?type=ws&security=tls#n";

// Builds the {id, content} object the script passes for each node, with the share link as the
// content.
JSValue Node(const std::string& id, const std::string& content) {
    return JSValue(JSValueObject{{"id", JSValue(id)}, {"content", JSValue(content)}});
}

// A function-local static, built on first use, so every test in this process works with the same
// loaded Halvora.dll and its live-object count.
const HalvoraLibrary& Library() {
    static const HalvoraLibrary library;
    return library;
}

class HalvoraDllLatencyTest : public ::testing::Test {
protected:
    // A missing library fails SetUp, so no test body runs against an absent export.
    void SetUp() override {
        ASSERT_TRUE(Library().Loaded()) << "Halvora.dll or its exports are missing";
        ASSERT_TRUE(library_.Loaded()) << "libv2ray-measuring is missing";
        // The host gets a provider activated from a new factory, plus the recorder's sink, so
        // every event the module emits is kept in events_ in order.
        script_ = std::make_unique<ScriptHost>(ActivateProvider(Library().Factory().get()), events_.Sink());
    }
    // Resetting the host here releases the module while library_, events_ and the other members
    // still exist; member destruction alone would release it only after them.
    void TearDown() override { script_.reset(); }

    DebugOutputCapture debug_;
    LocalAppData appData_;
    MeasuringLibrary library_;
    EventRecorder events_;
    std::unique_ptr<ScriptHost> script_;
};

TEST_F(HalvoraDllLatencyTest, TestAllRealPing_Mode1_SendsInt64SpeedsThroughTheDeviceEmitter) {
    // Mode "1" stops at the first node that answers. Node a gets -1, a failure; node b gets 90 and
    // ends the run. Node c is never measured, which the two-call count below checks; if it were
    // measured, the empty queue would give it 120.
    library_.Queue(-1);
    library_.Queue(90);
    const JSValue nodes(JSValueArray{Node("a", kVlessLink), Node("b", kVlessLink), Node("c", kVlessLink)});
    ASSERT_EQ(script_->Call("testAllRealPing", {nodes, "1"}).outcome, Outcome::Returned);
    ASSERT_TRUE(events_.WaitFor("EventOncePing"));
    // The pause gives any late event time to arrive, so that an extra emission after EventOncePing
    // would fail the size check.
    std::this_thread::sleep_for(200ms);

    const std::vector<ReceivedEvent> received = events_.Events();
    ASSERT_EQ(received.size(), 3u);
    const std::vector<std::pair<std::string, JSValue>> expected{
        {"EventPing", JSValue(JSValueObject{{"id", JSValue("a")}, {"speed", JSValue(std::int64_t{-1})}})},
        {"EventPing", JSValue(JSValueObject{{"id", JSValue("b")}, {"speed", JSValue(std::int64_t{90})}})},
        {"EventOncePing", JSValue(JSValueObject{{"id", JSValue("b")},
                                                {"speed", JSValue(std::int64_t{90})},
                                                {"status", JSValue("ok")}})},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(received[i].emitter, "RCTDeviceEventEmitter");
        EXPECT_EQ(received[i].name, expected[i].first);
        EXPECT_EQ(received[i].payload, expected[i].second) << i;
    }
    EXPECT_EQ(library_.Calls(), 2u);

    // Without a store the cache stays empty.
    EXPECT_EQ(script_->Call("getCacheRealPingById", {"b"}).value, JSValue(-1.0));
}

TEST_F(HalvoraDllLatencyTest, InitializeAgain_DuringAnEmission_NeverLeavesTheRunWithAReleasedContext) {
    // Declared first: both outlive the module, which may hold them.
    ContextProbe first;
    ContextProbe second;
    DirectModule module(ActivateProvider(Library().Factory().get()));
    ASSERT_TRUE(module.Created());
    ASSERT_EQ(module.Initialize(&first), S_OK);
    // From here on the module holds the only reference to the first context.
    ASSERT_EQ(first.Release(), 1u);
    // From here, the first EventPing sent through this context blocks until ReleaseHeldEmission.
    // That keeps the worker in the middle of an emission while the module is initialized again.
    first.HoldEmissionOf("EventPing");
    library_.Queue(80);
    library_.Queue(90);
    const JSValue nodes(JSValueArray{Node("a", kVlessLink), Node("b", kVlessLink)});
    // Mode "0" measures every node: a gets 80 and b gets 90, then the run ends with
    // EventTestSuccess.
    ASSERT_EQ(module.CallVoid("testAllRealPing", {nodes, "0"}), S_OK);
    ASSERT_TRUE(first.WaitUntilHolding()) << "the run sent nothing";

    // The worker is inside its first emission through the first context.
    ASSERT_EQ(module.Initialize(&second), S_OK);
    // Unblocked, the worker must send b's event and the final event through the second context,
    // because the module has dropped its reference to the first.
    first.ReleaseHeldEmission();

    ASSERT_TRUE(second.WaitFor("EventTestSuccess"));
    // Checked even after success: any emission through the first context after its count reached
    // zero would be counted here.
    EXPECT_EQ(first.EmissionsWhileReleased(), 0) << "an event went through the released context";
    EXPECT_TRUE(Eventually([&] { return first.Released(); })) << "the first context is still held";
    const std::vector<ContextProbe::Event> before = first.Events();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].payload, JSValue(JSValueObject{{"id", JSValue("a")}, {"speed", JSValue(std::int64_t{80})}}));
    const std::vector<ContextProbe::Event> after = second.Events();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].payload, JSValue(JSValueObject{{"id", JSValue("b")}, {"speed", JSValue(std::int64_t{90})}}));
    EXPECT_EQ(after[1].name, "EventTestSuccess");
    EXPECT_EQ(library_.Calls(), 2u);
    module.Release();
}

TEST_F(HalvoraDllLatencyTest, ProbeRoute_TimesOutAtSevenSecondsAndIsBusyUntilTheMeasurementReturns) {
    // The answer 450 comes only after 7.6 s, which is past the probe's 7 s limit. The probe
    // therefore rejects with a timeout at about 7 s, while the measuring call is still asleep.
    library_.Queue(450, 7600);
    const auto start = std::chrono::steady_clock::now();
    auto first = script_->Start("probeRoute", {kVlessLink});
    // Waiting for the call count ensures the measurement has begun before the cancel, because the
    // library counts a call before it sleeps.
    ASSERT_TRUE(Eventually([&] { return library_.Calls() == 1; }));
    // A probe does not read the latency tests' cancel flag.
    EXPECT_EQ(script_->Call("cancelAllPingTests").outcome, Outcome::Returned);

    const MethodResult timedOut = script_->Await(first, 15s);
    EXPECT_EQ(timedOut.value, RejectionOf("route_probe_timeout", "Route probe timed out"));
    // 6.9 s rather than 7 s leaves a margin for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6900ms);
    // The timed-out measurement is still inside MeasureDelay, so a second probe is refused as busy
    // rather than started.
    EXPECT_EQ(script_->Call("probeRoute", {kVlessLink}).value,
              RejectionOf("route_probe_busy", "A node probe is still running"));

    library_.Queue(300);
    MethodResult next;
    // Retried for up to 3 s: the probe is refused until the 7.6 s call returns, and then it
    // measures the queued 300 at once.
    ASSERT_TRUE(Eventually(
        [&] {
            next = script_->Call("probeRoute", {kVlessLink});
            return next.outcome != Outcome::Rejected;
        },
        3s))
        << Describe(next);
    // Success can only come after the first call's 7.6 s wait, so it is checked against 7.5 s from
    // the start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7500ms);
    EXPECT_EQ(next.value, JSValue(300.0));
}

TEST_F(HalvoraDllLatencyTest, ProbeRoute_QuickResult_EndsTheTimeOutThreadAtOnce) {
    // The answer 300 comes after 0.3 s, well inside the 7 s limit.
    library_.Queue(300, 300);
    const MethodResult result = script_->Call("probeRoute", {kVlessLink});
    EXPECT_EQ(result.value, JSValue(300.0)) << Describe(result);
    // Releasing the host drops the module, so only the time-out thread can still keep the
    // library's count above zero.
    script_.reset();
    // The detached time-out thread counts as a live object of the library
    // until it ends; woken by the result, it ends long before its 7 s.
    const auto released = std::chrono::steady_clock::now();
    EXPECT_TRUE(Eventually([] { return Library().CanUnloadNow() == S_OK; }, 5s));
    // Under 1.5 s shows that the thread woke on the result instead of waiting out its full 7 s.
    EXPECT_LT(std::chrono::steady_clock::now() - released, 1500ms);
}

// The identification call fails on this system. Its message depends on the system, so the test
// only checks that the message exists and is not empty.
TEST_F(HalvoraDllLatencyTest, GetDeviceId_WithoutIdentificationClass_RejectsWithTheSystemError) {
    const MethodResult result = script_->Call("getDeviceId");
    ASSERT_EQ(result.outcome, Outcome::Rejected) << Describe(result);
    const JSValueObject* error = result.value.TryGetObject();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->at("code"), JSValue("E_DEVICE_ID_ERROR"));
    ASSERT_NE(error->at("message").TryGetString(), nullptr);
    EXPECT_FALSE(error->at("message").TryGetString()->empty());
}

TEST_F(HalvoraDllLatencyTest, MinorMethods_AnswerAndWriteTheirLines) {
    EXPECT_EQ(script_->Call("doPrepare").value, JSValue(true)) << "Wine runs every process elevated";
    // 2.5 times 4.0 gives 10.0, returned as a double.
    EXPECT_EQ(script_->Call("multiply", {2.5, 4.0}).value, JSValue(10.0));
    // Cleared after the first two calls, so the list below holds only what the next five calls
    // wrote.
    debug_.Clear();
    EXPECT_EQ(script_->Call("setUnlimited", {"x"}).outcome, Outcome::Returned);
    EXPECT_EQ(script_->Call("addReward").outcome, Outcome::Returned);
    EXPECT_EQ(script_->Call("copyTheInviteCode", {"y"}).outcome, Outcome::Returned);
    // addListener and removeListeners return without writing a line, as the three-line list shows.
    EXPECT_EQ(script_->Call("addListener", {"EventPing"}).outcome, Outcome::Returned);
    EXPECT_EQ(script_->Call("removeListeners", {1.0}).outcome, Outcome::Returned);
    EXPECT_EQ(debug_.Messages(),
              (std::vector<std::string>{"setUnlimited called\n", "addReward called\n", "copyTheInviteCode called\n"}));
}

}  // namespace
}  // namespace halvora::testing
