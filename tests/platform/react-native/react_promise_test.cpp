// ReactPromise in-process: what it writes, which callback it calls, and that
// it settles once across copies and threads.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/react-native/cxx/JSValueTree.h"
#include "platform/react-native/cxx/ReactPromise.h"
#include "tests/support/test_text.h"

namespace winrt::Microsoft::ReactNative {
namespace {

using morvane::com::com_ptr;
using morvane::com::Make;
using morvane::com::MakeDelegate;

// A writer and the two callbacks, recording what the promise did.
class PromiseProbe {
public:
    // The public fields are declared above the private ones, so the counters, values and gone
    // flags already exist when the member initialisers below bind references to them. Both
    // callbacks share the one writer_.
    PromiseProbe()
        : writer_(Make<JSValueTreeWriter>()),
          resolve_(callback(resolveCalls_, resolved_, resolveGone_)),
          reject_(callback(rejectCalls_, rejected_, rejectGone_)) {}

    // The callbacks capture this and references into the probe, so a promise from here must not be
    // settled after its probe is destroyed.
    template <class T>
    ReactPromise<T> NewPromise() const {
        return ReactPromise<T>(writer_.get(), resolve_.get(), reject_.get());
    }

    // Drops the probe's own references to the callbacks.
    void ReleaseCallbacks() {
        // After this, the only references to the callback objects left are any the promises hold.
        // The settle test relies on that to see both markers fire when the promise lets go of its
        // callbacks.
        resolve_.reset();
        reject_.reset();
    }

    // Atomic because in the many-threads test each promise settlement may run a callback on a
    // different thread.
    std::atomic<int> resolveCalls_{0};
    std::atomic<int> rejectCalls_{0};
    JSValue resolved_;
    JSValue rejected_;
    // The flags are held by shared_ptr so that the marker's deleter, which keeps its own copy, can
    // still set them if a callback object is destroyed after the probe.
    std::shared_ptr<std::atomic<bool>> resolveGone_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> rejectGone_ = std::make_shared<std::atomic<bool>>(false);
    // Starts true and becomes false if any callback is handed a writer other than writer_.
    std::atomic<bool> sameWriter_{true};

private:
    // Sets `gone` when the callback object is destroyed.
    com_ptr<MethodResultCallback> callback(std::atomic<int>& calls, JSValue& value,
                                           const std::shared_ptr<std::atomic<bool>>& gone) {
        // A null shared_ptr with a deleter still runs that deleter when its last copy goes. The
        // delegate's lambda holds a copy, so `gone` flips exactly when the callback object and its
        // lambda are destroyed.
        auto marker = std::shared_ptr<void>(nullptr, [gone](void*) { *gone = true; });
        return MakeDelegate<MethodResultCallback>([this, &calls, &value, marker](IJSValueWriter* writer) {
            if (writer != writer_.get()) {
                sameWriter_ = false;
            }
            // The value is read from the probe's own writer, not from the argument. A mismatch
            // only clears sameWriter_, so each test can check what was written and which writer
            // was used separately.
            value = writer_->TakeValue();
            ++calls;
        });
    }

    com_ptr<JSValueTreeWriter> writer_;
    com_ptr<MethodResultCallback> resolve_;
    com_ptr<MethodResultCallback> reject_;
};

TEST(ReactPromise, Resolve_WritesTheValueThenCallsResolveWithTheWriter) {
    PromiseProbe probe;
    const auto promise = probe.NewPromise<std::string>();
    // A string promise resolved with a literal. One resolve call, no reject call, and the same
    // writer passed back are all expected.
    promise.Resolve("running");
    EXPECT_EQ(probe.resolveCalls_, 1);
    EXPECT_EQ(probe.rejectCalls_, 0);
    EXPECT_EQ(probe.resolved_, JSValue("running"));
    EXPECT_TRUE(probe.sameWriter_);
    EXPECT_TRUE(promise.IsSettled());
}

TEST(ReactPromise, ResolveOfNumberAndOfVoid_WriteADoubleAndNull) {
    PromiseProbe numberProbe;
    // An int argument to a double promise must arrive as a double: -1 is compared with
    // JSValue(-1.0).
    numberProbe.NewPromise<double>().Resolve(-1);
    EXPECT_EQ(numberProbe.resolved_, JSValue(-1.0));

    PromiseProbe voidProbe;
    // A void promise resolves with no argument, and the written value must equal a default
    // JSValue.
    voidProbe.NewPromise<void>().Resolve();
    EXPECT_EQ(voidProbe.resolveCalls_, 1);
    EXPECT_EQ(voidProbe.resolved_, JSValue());
}

TEST(ReactPromise, Reject_WritesCodeMessageAndEmptyUserInfo) {
    PromiseProbe probe;
    // A rejection must produce one object with exactly three keys: the code, the message, and an
    // empty userInfo object.
    probe.NewPromise<std::string>().Reject("E_SINGBOX_START", "Unable to start sing-box: boom");
    EXPECT_EQ(probe.resolveCalls_, 0);
    EXPECT_EQ(probe.rejectCalls_, 1);
    EXPECT_EQ(probe.rejected_, JSValue(JSValueObject{{"code", "E_SINGBOX_START"},
                                                     {"message", "Unable to start sing-box: boom"},
                                                     {"userInfo", JSValueObject{}}}));
}

// Settling steps, each on the original promise or on a copy of it.
enum class Step { Resolve, Reject, ResolveOnCopy, RejectOnCopy };

// One row of the settle-once table. Only the first step may take effect, so resolvedFirst and
// value describe that step alone.
struct SettleCase {
    std::string name;
    std::vector<Step> steps;
    bool resolvedFirst;  // which outcome the first step gives
    std::string value;   // the first step's value or code
};

// Makes gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.name; }

class ReactPromise_SettleOnce : public ::testing::TestWithParam<SettleCase> {};

// The copy is made before any step, so steps on the original and on the copy race for one shared
// settlement.
TEST_P(ReactPromise_SettleOnce, OnlyTheFirstSettlementCounts) {
    const SettleCase& c = GetParam();
    PromiseProbe probe;
    const auto promise = probe.NewPromise<std::string>();
    const auto copy = promise;  // NOLINT: a copy shares the state
    int index = 0;
    for (const Step step : c.steps) {
        // Each step's argument is "step" plus its position, so the expected value "step0"
        // identifies the first step as the winner.
        const std::string text = "step" + std::to_string(index++);
        switch (step) {
            case Step::Resolve: promise.Resolve(text); break;
            case Step::Reject: promise.Reject(text, "message"); break;
            case Step::ResolveOnCopy: copy.Resolve(text); break;
            case Step::RejectOnCopy: copy.Reject(text, "message"); break;
        }
    }
    // Exactly one callback runs once. For example, copy_then_original resolves "step0" on the
    // copy, then ignores the reject "step1" and the resolve "step2" on the original: the result is
    // 1 resolve, 0 rejects, and resolved_ is "step0".
    EXPECT_EQ(probe.resolveCalls_, c.resolvedFirst ? 1 : 0);
    EXPECT_EQ(probe.rejectCalls_, c.resolvedFirst ? 0 : 1);
    if (c.resolvedFirst) {
        EXPECT_EQ(probe.resolved_, JSValue(c.value));
    } else {
        // For a rejection the winner is recognised by its code field, since every step uses the
        // same message.
        EXPECT_EQ(probe.rejected_["code"], JSValue(c.value));
    }
}

// Each case's name becomes its test-name suffix through testNameOf.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReactPromise_SettleOnce,
    ::testing::Values(SettleCase{"resolve_resolve", {Step::Resolve, Step::Resolve}, true, "step0"},
                      SettleCase{"resolve_reject", {Step::Resolve, Step::Reject}, true, "step0"},
                      SettleCase{"reject_resolve", {Step::Reject, Step::Resolve}, false, "step0"},
                      SettleCase{"reject_reject", {Step::Reject, Step::Reject}, false, "step0"},
                      SettleCase{"copy_then_original", {Step::ResolveOnCopy, Step::Reject, Step::Resolve}, true,
                                 "step0"},
                      SettleCase{"original_then_copy", {Step::Reject, Step::ResolveOnCopy}, false, "step0"}),
    [](const auto& info) { return halvora::testing::testNameOf(info.param.name); });

// Repeated 20 times to give a race a chance to show. Each round starts 8 threads together;
// even-numbered ones resolve and odd-numbered ones reject the same promise.
TEST(ReactPromise, SettledFromManyThreadsAtOnce_CallsOneCallbackOnce) {
    for (int round = 0; round < 20; ++round) {
        PromiseProbe probe;
        const auto promise = probe.NewPromise<std::string>();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                // Each thread spins until go is set, so all eight call into the promise as close
                // together as the scheduler allows.
                while (!go) {
                    std::this_thread::yield();
                }
                if (i % 2 == 0) {
                    promise.Resolve("r");
                } else {
                    promise.Reject("E", "m");
                }
            });
        }
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The two atomic counts are loaded and summed; one resolve or one reject, never both, must
        // have run. ASSERT ends the test at the first bad round.
        ASSERT_EQ(probe.resolveCalls_ + probe.rejectCalls_, 1) << "round " << round;
    }
}

// Once the probe drops its references, the promise and its copy are the only holders. Both flags
// still false proves the callbacks are held. Settling the copy must release both, including the
// reject callback that was never called, while both promise objects are still alive.
TEST(ReactPromise, Settled_ReleasesBothCallbacksWhileCopiesLive) {
    PromiseProbe probe;
    const auto promise = probe.NewPromise<std::string>();
    const auto copy = promise;
    probe.ReleaseCallbacks();
    EXPECT_FALSE(*probe.resolveGone_);
    EXPECT_FALSE(*probe.rejectGone_);
    copy.Resolve("done");
    EXPECT_TRUE(*probe.resolveGone_);
    EXPECT_TRUE(*probe.rejectGone_);
    EXPECT_TRUE(promise.IsSettled());
}

}  // namespace
}  // namespace winrt::Microsoft::ReactNative
