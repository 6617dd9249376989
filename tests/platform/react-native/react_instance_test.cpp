// The instance with a module from a DLL of its own, activated through the
// ABI only: the call forms, argument reading, events, the UI dispatcher, the
// weak context and what shutdown releases.
#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/ReactContext.h"
#include "platform/react-native/instance/react_instance.h"
#include "tests/support/test_text.h"

namespace morvane::react_native {
namespace {

using namespace std::chrono_literals;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::ReactContext;
using winrt::Microsoft::ReactNative::WeakReactContext;
using Outcome = MethodResult::Outcome;

// Upper bound on waiting for an answer or an event, so a missing one fails the test instead of
// hanging it.
constexpr auto kDeadline = 5s;
// Code expected from anything refused after Shutdown.
constexpr HRESULT kClosed = static_cast<HRESULT>(0x80000013L);
// Code expected for an unknown module or an unknown method.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
// Loaded by name, so the instance can reach the module only through the library's exported
// activation functions.
constexpr wchar_t kTestModuleLibrary[] = L"react_native_test_module.dll";
// Runtime class name passed to the library's activation factory.
constexpr wchar_t kProviderClass[] = L"ReactNativeTests.TestPackageProvider";

using GetActivationFactory = HRESULT(WINAPI*)(HSTRING, IActivationFactory**);
using CanUnloadNow = HRESULT(WINAPI*)();

// An export of the library, as a typed function pointer.
template <class Function>
Function exported(HMODULE library, const char* name) {
    // Through the generic function pointer type, which any function type may be cast from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

// Formats a result for failure messages as outcome, value, error in hex, and message. kOutcomes is
// indexed by the enum's integer value, so its order must follow the Outcome enumerators.
std::string describe(const MethodResult& result) {
    static constexpr const char* kOutcomes[] = {"Returned", "Resolved", "Rejected", "Failed"};
    // Room for "0x", eight hex digits and the terminator.
    char error[16];
    std::snprintf(error, sizeof error, "0x%08lX", static_cast<unsigned long>(result.error));
    return std::string(kOutcomes[static_cast<int>(result.outcome)]) + " " + result.value.ToString() + " " + error +
           " " + result.message;
}

// One delivered event, together with the thread the sink ran on, so tests can check which thread
// events arrive on.
struct Event {
    std::string emitter;
    std::string name;
    JSValue argument;
    DWORD threadId;
};

class ReactInstanceTest : public ::testing::Test {
protected:
    // Each test gets its own activation and instance. The sink locks the mutex because events can
    // arrive from module threads while the test thread reads them.
    void SetUp() override {
        // The library stays loaded, as the host keeps Halvora.dll.
        library_ = ::LoadLibraryW(kTestModuleLibrary);
        // GetLastError is read straight after the failed call, before anything else can change it.
        ASSERT_NE(library_, nullptr) << "LoadLibraryW failed: " << ::GetLastError();
        const auto getFactory = exported<GetActivationFactory>(library_, "DllGetActivationFactory");
        canUnloadNow_ = exported<CanUnloadNow>(library_, "DllCanUnloadNow");
        ASSERT_NE(getFactory, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);

        com::com_ptr<IActivationFactory> factory;
        // Only the provider class is requested; a wrong name or a missing export fails here rather
        // than later inside the instance.
        ASSERT_EQ(getFactory(com::hstring(kProviderClass).get(), factory.put()), S_OK);
        com::com_ptr<IInspectable> activated;
        ASSERT_EQ(factory->ActivateInstance(activated.put()), S_OK);
        // as<> queries for the interface, and an empty pointer fails the next assertion.
        provider_ = activated.as<IReactPackageProvider>();
        ASSERT_TRUE(provider_);

        instance_ = std::make_unique<ReactInstance>(ReactInstanceOptions{
            {provider_}, [this](const std::string& emitter, const std::string& name, const JSValue& argument) {
                std::lock_guard lock(eventsMutex_);
                events_.push_back({emitter, name, argument, ::GetCurrentThreadId()});
            }});
    }

    // Members are destroyed in reverse order, so events_ would be destroyed before instance_.
    // Resetting the instance first means the sink can never write into a destroyed vector.
    void TearDown() override { instance_.reset(); }

    // Makes the call and pumps the UI thread's messages until it is answered.
    MethodResult Call(const std::string& module, const std::string& method, JSValueArray arguments = {}) {
        // CallMethod returns at once with a future. The answer may depend on work posted to this
        // thread, so this waits by pumping messages instead of blocking in get().
        auto answer = instance_->CallMethod(module, method, std::move(arguments));
        // wait_for(0s) only polls, letting PumpUntil keep running messages between checks.
        const bool answered = instance_->PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; },
                                                   kDeadline);
        if (!answered) {
            ADD_FAILURE() << module << "." << method << " was not answered in time";
            // A default result after the recorded failure lets the test's own expectations still
            // run.
            return {};
        }
        return answer.get();
    }

    // The first event of that name, waiting for it while pumping messages.
    std::optional<Event> WaitForEvent(const std::string& name) {
        std::optional<Event> found;
        // The assignment inside the predicate keeps the match, so found holds the event once
        // PumpUntil stops and stays nullopt on timeout.
        instance_->PumpUntil([&] { return (found = eventNamed(name)).has_value(); }, kDeadline);
        return found;
    }

    // Does not pump, so it sees only events already delivered.
    std::optional<Event> eventNamed(const std::string& name) {
        std::lock_guard lock(eventsMutex_);
        for (const Event& event : events_) {
            if (event.name == name) {
                // Returns a copy, since the sink may grow events_ and move its elements after the
                // lock is released.
                return event;
            }
        }
        return std::nullopt;
    }

    std::size_t eventCount() {
        std::lock_guard lock(eventsMutex_);
        return events_.size();
    }

    std::size_t eventCount(const std::string& name) {
        std::lock_guard lock(eventsMutex_);
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](const Event& event) { return event.name == name; }));
    }

    // Never freed, so the library stays mapped even after all its objects are gone.
    HMODULE library_ = nullptr;
    // Reports whether any object from the library is still alive, which the shutdown test checks.
    CanUnloadNow canUnloadNow_ = nullptr;
    // Holds a reference to an object from the library, so it must be dropped before that library
    // can report itself unloadable.
    com::com_ptr<IReactPackageProvider> provider_;
    std::unique_ptr<ReactInstance> instance_;
    std::mutex eventsMutex_;
    std::vector<Event> events_;
};

// multiply answers with a double, so 2 times 3 is expected as 6.0 and not as integer 6. The alias
// answers the same call as the main name.
TEST_F(ReactInstanceTest, Packages_AddModuleAndAddTurboModule_BothRegisterAndAFirstNameWins) {
    EXPECT_EQ(instance_->PackageResult(), S_OK);
    EXPECT_EQ(instance_->ModuleNames(), (std::vector<std::string>{"TestModule", "TestModuleAlias"}));
    EXPECT_EQ(Call("TestModuleAlias", "multiply", {2, 3}).value, JSValue(6.0));
}

// --- call forms and argument reading

struct CallCase {
    std::string name;
    std::string method;
    JSValueArray arguments;
    // Expected outcome, and either the returned or resolved value, or the rejection object.
    Outcome outcome;
    JSValue value;
};

// Each case gets the full fixture, so each runs against a fresh activation and a fresh instance.
class ReactInstance_Call : public ReactInstanceTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ReactInstance_Call, AnswersAsTheMethodKindDoes) {
    const CallCase& c = GetParam();
    const MethodResult result = Call("TestModule", c.method, c.arguments);
    EXPECT_EQ(result.outcome, c.outcome) << describe(result);
    EXPECT_EQ(result.value, c.value) << describe(result);
}

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

// Shape of a rejection value: code, message and an empty userInfo object.
JSValue error(const std::string& code, const std::string& message) {
    return JSValueObject{{"code", code}, {"message", message}, {"userInfo", JSValueObject{}}};
}

// A node as readNodes reports it, with only id and content.
JSValue node(const std::string& id, const std::string& content) {
    return JSValueObject{{"id", id}, {"content", content}};
}

// Missing arguments read as defaults ("", 0, false), and text arguments are parsed into numbers.
// Entries of the node list that are not objects become empty nodes, while a non-array list gives
// no nodes. A promise keeps its first settlement, and one settled from another thread is still
// delivered. hasThreadAccess is false because module methods run off the UI thread.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReactInstance_Call,
    ::testing::Values(
        // synchronous
        CallCase{"multiply_integers", "multiply", {6, 7}, Outcome::Returned, 42.0},
        CallCase{"multiply_fractions", "multiply", {2.5, 4}, Outcome::Returned, 10.0},
        CallCase{"multiply_missing_argument", "multiply", {3}, Outcome::Returned, 0.0},
        CallCase{"optional_present", "optionalText", {"present"}, Outcome::Returned, "value"},
        CallCase{"optional_absent_is_null", "optionalText", {"absent"}, Outcome::Returned, JSValue()},
        CallCase{"ui_access_off_the_ui_thread", "hasThreadAccess", {}, Outcome::Returned, false},
        CallCase{"weak_context_while_alive", "weakContextResolves", {}, Outcome::Returned, true},
        // arguments read into typed parameters
        CallCase{"texts_missing", "texts", {}, Outcome::Returned, JSValueArray{"", ""}},
        CallCase{"texts_one_missing", "texts", {"a"}, Outcome::Returned, JSValueArray{"a", ""}},
        CallCase{"texts_from_number_and_boolean", "texts", {12.5, true}, Outcome::Returned,
                 JSValueArray{"12.5", "true"}},
        CallCase{"texts_from_integer_and_null", "texts", {3, nullptr}, Outcome::Returned, JSValueArray{"3", ""}},
        CallCase{"texts_after_nested_object",
                 "texts",
                 {JSValueObject{{"k", JSValueArray{1, JSValueObject{{"z", 2}}}}}, "after"},
                 Outcome::Returned,
                 JSValueArray{"", "after"}},
        CallCase{"numbers_missing", "numbers", {}, Outcome::Returned, JSValueArray{0.0, 0, false}},
        CallCase{"numbers_from_text", "numbers", {"2.5", "7", "yes"}, Outcome::Returned, JSValueArray{2.5, 7, true}},
        CallCase{"nodes_extra_missing_and_foreign_entries",
                 "readNodes",
                 {JSValueArray{JSValueObject{{"id", "a"}, {"content", "ss://x"}, {"extra", JSValueArray{1, 2}}},
                               JSValueObject{{"content", "vmess://y"}}, "not an object", 5,
                               JSValueObject{{"id", 42}, {"content", true}}},
                  "1"},
                 Outcome::Returned,
                 JSValueObject{{"mode", "1"},
                               {"nodes", JSValueArray{node("a", "ss://x"), node("", "vmess://y"), node("", ""),
                                                      node("", ""), node("42", "true")}}}},
        CallCase{"nodes_not_an_array",
                 "readNodes",
                 {JSValueObject{{"id", "a"}}, 1},
                 Outcome::Returned,
                 JSValueObject{{"mode", "1"}, {"nodes", JSValueArray{}}}},
        CallCase{"nodes_missing", "readNodes", {}, Outcome::Returned,
                 JSValueObject{{"mode", ""}, {"nodes", JSValueArray{}}}},
        // promises
        CallCase{"resolve_text", "echoText", {"hello"}, Outcome::Resolved, "hello"},
        CallCase{"resolve_double", "half", {5}, Outcome::Resolved, 2.5},
        CallCase{"reject", "reject", {"E_SINGBOX_CONFIG", "The node configuration is empty"}, Outcome::Rejected,
                 error("E_SINGBOX_CONFIG", "The node configuration is empty")},
        CallCase{"reject_missing_arguments", "reject", {}, Outcome::Rejected, error("", "")},
        CallCase{"resolve_twice_keeps_first", "resolveTwice", {}, Outcome::Resolved, "first"},
        CallCase{"reject_then_resolve_keeps_rejection", "rejectThenResolve", {}, Outcome::Rejected,
                 error("E_FIRST", "first")},
        CallCase{"resolve_from_another_thread", "resolveFromThread", {"later"}, Outcome::Resolved, "later"},
        // fire-and-forget
        CallCase{"void_method", "remember", {"x"}, Outcome::Returned, JSValue()}),
    [](const auto& info) { return halvora::testing::testNameOf(info.param.name); });

// The first call's future is dropped unpumped, so recall returns "hello" only if remember really
// ran before it on the same module.
TEST_F(ReactInstanceTest, VoidMethodThenSyncMethod_RunInCallOrderOnOneModule) {
    instance_->CallMethod("TestModule", "remember", {"hello"});
    EXPECT_EQ(Call("TestModule", "recall").value, JSValue("hello"));
}

// A promise the method never settles must still end the call as Failed with E_ABORT, not leave the
// future pending until the deadline.
TEST_F(ReactInstanceTest, UnansweredOrUnknownCalls_Fail) {
    const MethodResult dropped = Call("TestModule", "dropPromise");
    EXPECT_EQ(dropped.outcome, Outcome::Failed);
    EXPECT_EQ(dropped.error, E_ABORT) << describe(dropped);

    const MethodResult noModule = Call("NoSuchModule", "multiply", {1, 2});
    EXPECT_EQ(noModule.outcome, Outcome::Failed);
    EXPECT_EQ(noModule.error, kNotFound) << describe(noModule);

    const MethodResult noMethod = Call("TestModule", "noSuchMethod");
    EXPECT_EQ(noMethod.outcome, Outcome::Failed);
    EXPECT_EQ(noMethod.error, kNotFound) << describe(noMethod);
}

// --- events and the UI dispatcher

TEST_F(ReactInstanceTest, EventsFromAModuleThread_ReachTheSinkOnThatThread) {
    // The module emits from a thread of its own and puts that thread's id into the event's
    // argument.
    Call("TestModule", "emitFromThread", {"node-1", 120});

    const auto ping = WaitForEvent("EventPing");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->emitter, "RCTDeviceEventEmitter");
    // TryGetInt64 gives null unless the value is an Int64, so the assertion guards the
    // dereferences below.
    const std::int64_t* emittingThread = ping->argument["threadId"].TryGetInt64();
    ASSERT_NE(emittingThread, nullptr) << ping->argument;
    EXPECT_EQ(ping->argument, JSValue(JSValueObject{{"id", "node-1"}, {"speed", 120}, {"threadId", *emittingThread}}));
    // The sink ran on the emitting thread itself, not on the thread pumping here.
    EXPECT_EQ(ping->threadId, static_cast<DWORD>(*emittingThread));
    EXPECT_NE(ping->threadId, ::GetCurrentThreadId());

    // A second event sent by the same call.
    const auto state = WaitForEvent("nuvexWindowStateChanged");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->emitter, "RCTDeviceEventEmitter");
    EXPECT_EQ(state->argument, JSValue("active"));
}

// The posted callback reports its thread and its thread access. Both must match the thread that
// pumps here, which is also the instance's UI thread.
TEST_F(ReactInstanceTest, PostedCallback_RunsOnTheMessageLoopThreadWithThreadAccess) {
    Call("TestModule", "postToUi");
    const auto posted = WaitForEvent("posted");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->argument, JSValue(JSValueObject{{"threadId", static_cast<std::int64_t>(::GetCurrentThreadId())},
                                                      {"hasThreadAccess", true}}));
    EXPECT_EQ(instance_->UIThreadId(), ::GetCurrentThreadId());
}

TEST_F(ReactInstanceTest, PostsFromAnotherThread_RunInOrderOnlyWhileTheLoopRuns) {
    // The dispatcher is copied out of the context so it can be handed to another thread.
    const auto dispatcher = ReactContext(instance_->Context().get()).UIDispatcher();
    ASSERT_TRUE(dispatcher);
    std::vector<int> order;  // touched only on this thread
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) {
            // Post must succeed from a thread other than the UI thread.
            EXPECT_EQ(dispatcher.Post([&order, i] { order.push_back(i); }), S_OK);
        }
    });
    // After the join all five posts are queued, so an empty order shows that Post itself ran none
    // of them.
    poster.join();
    EXPECT_TRUE(order.empty());  // nothing runs until the loop does
    // Pumping runs the queued callbacks, and in the order they were posted.
    ASSERT_TRUE(instance_->PumpUntil([&] { return order.size() == 5; }, kDeadline));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// --- weak context and shutdown

TEST_F(ReactInstanceTest, WeakContext_ResolvesWhileTheInstanceLivesAndNotAfter) {
    Call("TestModule", "multiply", {1, 1});  // the module now holds the context too
    // A weak reference that does not by itself keep the context alive.
    const WeakReactContext weak(ReactContext(instance_->Context().get()));
    EXPECT_TRUE(weak.Resolve());

    // After Shutdown the weak reference no longer resolves, even though the module had taken the
    // context.
    instance_->Shutdown();
    EXPECT_FALSE(weak.Resolve());
    EXPECT_FALSE(instance_->Context());
}

TEST_F(ReactInstanceTest, Shutdown_DestroysTheModuleAndReleasesEveryObjectOfTheLibrary) {
    Call("TestModule", "multiply", {1, 1});
    // S_FALSE shows objects from the library are still alive, namely the module and the provider.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);

    // Drops the test's own provider reference, so only references held by the instance remain.
    provider_.reset();
    instance_->Shutdown();

    // The module's destructor said goodbye through its context during shutdown.
    const auto goodbye = eventNamed("moduleDestroyed");
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->argument, JSValue("TestModule"));
    // S_OK shows that no object from the library is left after Shutdown.
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ReactInstanceTest, AfterShutdown_CallsEventsAndPostsAreRefused) {
    Call("TestModule", "multiply", {1, 1});
    // The context and dispatcher are taken before Shutdown so that they outlive it.
    const ReactContext context(instance_->Context().get());
    const auto dispatcher = context.UIDispatcher();
    instance_->Shutdown();
    // Baseline used to show that nothing is delivered after shutdown.
    const std::size_t eventsAtShutdown = eventCount();

    // The future is already settled as closed, so Call's pumping returns at once.
    const MethodResult call = Call("TestModule", "multiply", {2, 2});
    EXPECT_EQ(call.outcome, Outcome::Failed);
    EXPECT_EQ(call.error, kClosed) << describe(call);
    EXPECT_EQ(context.EmitJSEvent(L"RCTDeviceEventEmitter", L"late", "x"), kClosed);
    bool ran = false;
    EXPECT_EQ(dispatcher.Post([&ran] { ran = true; }), kClosed);
    // Fifty milliseconds of pumping with a predicate that never holds gives any wrongly queued
    // post the chance to run.
    instance_->PumpUntil([] { return false; }, 50ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(eventCount(), eventsAtShutdown);
}

TEST_F(ReactInstanceTest, ShutdownWhileAModuleThreadEmits_WaitsForItAndDeliversNothingAfterwards) {
    // The module keeps emitting ticks from its own thread until it is destroyed.
    Call("TestModule", "tickUntilDestroyed");
    // Confirms the ticking thread is running before Shutdown starts.
    ASSERT_TRUE(WaitForEvent("tick"));

    instance_->Shutdown();
    // Counted as soon as Shutdown returns; the sleep then gives a still-running thread time to
    // emit, so an unchanged count shows nothing came afterwards.
    const std::size_t ticks = eventCount("tick");
    EXPECT_TRUE(eventNamed("moduleDestroyed"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(eventCount("tick"), ticks);
}

TEST_F(ReactInstanceTest, CallsQueuedAtShutdown_FailAsClosed) {
    std::vector<std::future<MethodResult>> answers;
    // The calls are queued without pumping, so some may still be waiting when Shutdown begins.
    for (int i = 0; i < 50; ++i) {
        answers.push_back(instance_->CallMethod("TestModule", "multiply", {i, 2}));
    }
    instance_->Shutdown();
    for (auto& answer : answers) {
        // Every future must settle; none may be left pending by Shutdown.
        ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
        const MethodResult result = answer.get();
        // Which calls ran before Shutdown depends on timing, so each may either have returned or
        // have failed as closed.
        EXPECT_TRUE(result.outcome == Outcome::Returned || result.error == kClosed) << describe(result);
    }
}

}  // namespace
}  // namespace morvane::react_native
