// ReactInstance: the stand-in for a React Native instance. It collects the
// modules of its package providers, creates a module the first time a call
// names it, runs script calls on its own script thread, hands events to a
// script-side sink and runs UI-dispatcher callbacks on the thread that
// created it, from that thread's message loop. There is no script engine:
// the caller plays the script through CallMethod and the event sink.
//
// Create, pump and destroy it on one thread: the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/instance/builders.h"
#include "platform/react-native/instance/instance_context.h"
#include "platform/react-native/instance/task_thread.h"
#include "platform/react-native/instance/ui_dispatcher.h"

namespace morvane::react_native {

using ABI::Microsoft::ReactNative::IReactPackageProvider;
using winrt::Microsoft::ReactNative::JSValueArray;

struct PendingCall;

// What one script call gave back.
struct MethodResult {
    enum class Outcome {
        Returned,  // a Void method ended (value null) or a sync method returned `value`
        Resolved,  // a promise was resolved with `value`
        Rejected,  // a promise was rejected with `value` (the error object)
        Failed,    // the call could not be made or its delegate failed: `error`
    };
    Outcome outcome = Outcome::Failed;
    JSValue value;
    HRESULT error = S_OK;
    std::string message;  // what failed, for Failed
};

struct ReactInstanceOptions {
    std::vector<com::com_ptr<IReactPackageProvider>> packageProviders;
    EventSink eventSink;
};

class ReactInstance {
public:
    using ResultCallback = std::function<void(MethodResult)>;

    // On the UI thread: asks every provider for its package, in order, and
    // starts the script thread. Throws std::system_error when the UI
    // dispatcher's window cannot be made.
    explicit ReactInstance(ReactInstanceOptions options);
    // Shuts down.
    ~ReactInstance();
    ReactInstance(const ReactInstance&) = delete;
    ReactInstance& operator=(const ReactInstance&) = delete;

    // S_OK, or the first failure of a provider's CreatePackage (the others still ran).
    [[nodiscard]] HRESULT PackageResult() const noexcept { return packageResult_; }
    // The registered module names, in registration order.
    [[nodiscard]] std::vector<std::string> ModuleNames() const;

    // Queues a script call on the script thread. `done` runs once: on the
    // script thread for Void and sync methods and for failures, on the
    // settling thread for promises. A promise dropped unsettled fails with
    // E_ABORT; a call still queued at shutdown fails with RO_E_CLOSED.
    void CallMethod(std::string module, std::string method, JSValueArray arguments, ResultCallback done);
    std::future<MethodResult> CallMethod(std::string module, std::string method, JSValueArray arguments);

    // Runs the message loop of the calling (UI) thread until WM_QUIT; returns its exit code.
    int RunMessageLoop();
    // Runs the message loop until `done` answers true (checked after each
    // batch of messages and at least every 10 ms) or `timeout` passes; a
    // WM_QUIT is put back and ends the wait. True when `done` answered true.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // The context given to module initializers; empty after shutdown.
    [[nodiscard]] com::com_ptr<IReactContext> Context() const;
    [[nodiscard]] DWORD UIThreadId() const noexcept { return uiThreadId_; }

    // Releases the modules on the script thread (their destructors run there;
    // events they send still reach the sink), stops that thread, closes the
    // context and the dispatcher (posted callbacks not run yet are dropped)
    // and releases the package providers. Later calls fail with RO_E_CLOSED.
    void Shutdown() noexcept;

private:
    struct Module {
        HRESULT creation = S_OK;  // a failed creation is not tried again
        com::com_ptr<IInspectable> holder;
        ModuleMembers members;
    };

    void buildPackages();
    // On the script thread.
    Module& moduleNamed(const std::string& name);
    void invoke(const std::string& moduleName, const std::string& methodName, const JSValueArray& arguments,
                const std::shared_ptr<PendingCall>& call);

    const DWORD uiThreadId_;
    std::vector<com::com_ptr<IReactPackageProvider>> packageProviders_;
    HRESULT packageResult_ = S_OK;
    std::vector<PackageModule> registered_;  // read-only once built
    com::com_ptr<UiDispatcher> dispatcher_;
    std::shared_ptr<EventGate> events_;
    com::com_ptr<InstanceContext> context_;
    mutable std::mutex mutex_;  // guards shutDown_ and context_
    bool shutDown_ = false;
    std::map<std::string, Module> modules_;  // script thread only
    TaskThread scriptThread_;                // last: stops before the rest goes
};

}  // namespace morvane::react_native
