/*
 * Runs a React instance. The constructor collects modules from every package provider. Each method
 * call is posted to the script thread, where its module is created by name on first use and the
 * method is looked up and invoked. A call's answer reaches its ResultCallback at most once through
 * a PendingCall, which fails the call if it is released unanswered. Shutdown refuses new calls,
 * stops the script thread while destroying the modules on it, then closes the context and the
 * dispatcher.
 */
#include "platform/react-native/instance/react_instance.h"

#include <algorithm>
#include <atomic>

#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/JSValueTree.h"

namespace morvane::react_native {

using ABI::Microsoft::ReactNative::IJSValueWriter;
using ABI::Microsoft::ReactNative::MethodResultCallback;
using winrt::Microsoft::ReactNative::JSValueTreeWriter;
using winrt::Microsoft::ReactNative::MakeJSValueReader;

namespace {
// Reported both for an unknown module and for an unknown method; only the message tells them
// apart.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

MethodResult answered(MethodResult::Outcome outcome, JSValue value) {
    MethodResult result;
    result.outcome = outcome;
    result.value = std::move(value);
    return result;
}

MethodResult failed(HRESULT error, std::string message) {
    MethodResult result;
    result.error = error;
    result.message = std::move(message);
    return result;
}
}  // namespace

// One call's answer, delivered once. Whoever still holds the call when it
// goes unanswered (a dropped task, a promise dropped unsettled) makes it fail.
struct PendingCall {
    explicit PendingCall(ReactInstance::ResultCallback done) : done_(std::move(done)) {}
    // If nothing answered before the last holder released the call, it fails with the stored
    // error; after an earlier Deliver this one is ignored.
    ~PendingCall() { Deliver(failed(unansweredError, std::move(unansweredMessage))); }

    void Deliver(MethodResult result) noexcept {
        // exchange lets exactly one Deliver through, even when resolve, reject and a failing
        // Invoke race on different threads.
        if (delivered_.exchange(true)) {
            return;
        }
        // An exception from the callback is logged and swallowed, since Deliver is noexcept and
        // also runs from the destructor.
        try {
            done_(std::move(result));
        } catch (...) {
            ::OutputDebugStringA("ReactInstance: a result callback ended with an exception\n");
        }
    }

    // Set on the script thread before any other thread holds the call.
    HRESULT unansweredError = com::kClosed;
    // The defaults describe a call whose task never ran; invoke replaces them once the call
    // starts.
    std::string unansweredMessage = "the instance shut down before the call ran";

private:
    std::atomic<bool> delivered_{false};
    ReactInstance::ResultCallback done_;
};

ReactInstance::ReactInstance(ReactInstanceOptions options)
    : uiThreadId_(::GetCurrentThreadId()),
      packageProviders_(std::move(options.packageProviders)),
      dispatcher_(com::Make<UiDispatcher>()),
      events_(std::make_shared<EventGate>(std::move(options.eventSink))),
      context_(com::Make<InstanceContext>(dispatcher_, events_)) {
    // Packages are built at once on the constructing thread; modules are created later, on the
    // script thread.
    buildPackages();
}

ReactInstance::~ReactInstance() { Shutdown(); }

void ReactInstance::buildPackages() {
    for (const auto& provider : packageProviders_) {
        if (!provider) {
            // A null provider records E_POINTER only when no error is stored yet; packageResult_
            // keeps the first failure.
            packageResult_ = SUCCEEDED(packageResult_) ? E_POINTER : packageResult_;
            continue;
        }
        const auto builder = com::Make<PackageBuilder>();
        const HRESULT result = provider->CreatePackage(builder.get());
        if (FAILED(result) && SUCCEEDED(packageResult_)) {
            packageResult_ = result;
        }
        // Modules a failing provider added before it failed are still registered. Across packages
        // the first name wins: if A and B both add Foo, A's provider creates Foo.
        for (PackageModule& module : builder->Take()) {
            const bool known = std::any_of(registered_.begin(), registered_.end(),
                                           [&](const PackageModule& other) { return other.name == module.name; });
            if (!known) {
                registered_.push_back(std::move(module));
            }
        }
    }
}

std::vector<std::string> ReactInstance::ModuleNames() const {
    std::vector<std::string> names;
    for (const PackageModule& module : registered_) {
        names.push_back(module.name);
    }
    return names;
}

com::com_ptr<IReactContext> ReactInstance::Context() const {
    std::lock_guard lock(mutex_);
    // Locked because Shutdown moves context_ out, possibly from another thread.
    return com::com_ptr<IReactContext>(context_.get());
}

void ReactInstance::CallMethod(std::string module, std::string method, JSValueArray arguments, ResultCallback done) {
    auto call = std::make_shared<PendingCall>(std::move(done));
    {
        std::lock_guard lock(mutex_);
        // After shutdown the failure is delivered at once, on the calling thread.
        if (shutDown_) {
            call->Deliver(failed(com::kClosed, "the instance has shut down"));
            return;
        }
    }
    // Refused once the script thread stops: the dropped task leaves the call
    // unanswered, which fails it with RO_E_CLOSED.
    scriptThread_.Post([this, call, module = std::move(module), method = std::move(method),
                        arguments = std::move(arguments)] { invoke(module, method, arguments, call); });
}

std::future<MethodResult> ReactInstance::CallMethod(std::string module, std::string method, JSValueArray arguments) {
    // The promise is shared so that the callback can be copied; PendingCall calls it at most once,
    // so set_value runs once.
    auto promise = std::make_shared<std::promise<MethodResult>>();
    auto future = promise->get_future();
    CallMethod(std::move(module), std::move(method), std::move(arguments),
               [promise](MethodResult result) { promise->set_value(std::move(result)); });
    return future;
}

ReactInstance::Module& ReactInstance::moduleNamed(const std::string& name) {
    // The entry is made on the first lookup and kept even when creation fails, so later calls get
    // the same error without asking the provider again.
    const auto [entry, created] = modules_.try_emplace(name);
    Module& module = entry->second;
    if (!created) {
        return module;
    }
    const auto registration = std::find_if(registered_.begin(), registered_.end(),
                                           [&](const PackageModule& candidate) { return candidate.name == name; });
    if (registration == registered_.end()) {
        module.creation = kNotFound;
        return module;
    }
    const auto builder = com::Make<ModuleBuilder>();
    com::com_ptr<IInspectable> holder;
    module.creation = registration->provider->Invoke(builder.get(), holder.put());
    // Taking closes the builder, so a provider that kept it can add nothing later; on failure
    // whatever it added is discarded.
    ModuleMembers members = builder->Take();
    if (FAILED(module.creation)) {
        return module;  // members and holder are released here
    }
    // The holder keeps the module object alive as long as this entry exists, which is until
    // Shutdown clears modules_.
    module.holder = std::move(holder);
    module.members = std::move(members);
    const auto context = Context();
    for (const auto& initializer : module.members.initializers) {
        // A failing initializer is only logged: the remaining initializers still run and the
        // module stays usable.
        if (FAILED(initializer->Invoke(context.get()))) {
            ::OutputDebugStringA("ReactInstance: a module initializer failed\n");
        }
    }
    return module;
}

void ReactInstance::invoke(const std::string& moduleName, const std::string& methodName,
                           const JSValueArray& arguments, const std::shared_ptr<PendingCall>& call) {
    // From here on the task has run, so an unanswered call means the module dropped its promise.
    call->unansweredError = E_ABORT;
    call->unansweredMessage = "the promise was dropped without being settled";
    const Module& module = moduleNamed(moduleName);
    if (FAILED(module.creation)) {
        call->Deliver(failed(module.creation, module.creation == kNotFound
                                                  ? "no module named " + moduleName
                                                  : "the module " + moduleName + " could not be created"));
        return;
    }
    const auto reader = MakeJSValueReader(JSValue(arguments));
    const auto writer = com::Make<JSValueTreeWriter>();

    // Sync methods are looked up first, so a name registered both ways is called synchronously.
    if (const auto sync = module.members.syncMethods.find(methodName); sync != module.members.syncMethods.end()) {
        const HRESULT result = sync->second->Invoke(reader.get(), writer.get());
        call->Deliver(SUCCEEDED(result) ? answered(MethodResult::Outcome::Returned, writer->TakeValue())
                                        : failed(result, "the method " + methodName + " failed"));
        return;
    }
    const auto method = module.members.methods.find(methodName);
    if (method == module.members.methods.end()) {
        call->Deliver(failed(kNotFound, "no method " + methodName + " in " + moduleName));
        return;
    }
    const AsyncMethod& target = method->second;
    if (target.returnType == ABI::Microsoft::ReactNative::MethodReturnType::Void) {
        // Void methods get no callbacks and answer with an empty value as soon as Invoke returns.
        const HRESULT result = target.delegate->Invoke(reader.get(), writer.get(), nullptr, nullptr);
        call->Deliver(SUCCEEDED(result) ? answered(MethodResult::Outcome::Returned, {})
                                        : failed(result, "the method " + methodName + " failed"));
        return;
    }
    // Promise (and callback) methods answer through the callbacks, which the
    // module may keep and call later from any thread.
    auto settleWith = [&](MethodResult::Outcome outcome) {
        // Each callback holds the call and this invocation's writer, ignores its writer argument
        // and takes what the method wrote. When the callbacks and every other holder release the
        // call unsettled, PendingCall's destructor fails it with E_ABORT.
        return com::MakeDelegate<MethodResultCallback>([call, writer, outcome](IJSValueWriter*) {
            call->Deliver(answered(outcome, writer->TakeValue()));
        });
    };
    auto resolve = settleWith(MethodResult::Outcome::Resolved);
    auto reject = settleWith(MethodResult::Outcome::Rejected);
    const HRESULT result = target.delegate->Invoke(reader.get(), writer.get(), resolve.get(), reject.get());
    if (FAILED(result)) {
        call->Deliver(failed(result, "the method " + methodName + " failed"));  // ignored when already settled
    }
}

int ReactInstance::RunMessageLoop() {
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW returns 0 for WM_QUIT, whose wParam is the exit code, and -1 on error.
            return static_cast<int>(message.wParam);
        }
        if (got == -1) {
            return -1;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool ReactInstance::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            // A zero timeout still pumps the queue and checks done once before returning false.
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Each wait lasts at most 10 ms plus 1. The extra millisecond matters when 0.4 ms is left:
        // the cast gives 0, and without it the loop would spin. The wait also ends early when
        // input arrives.
        const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10));
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(slice.count()) + 1, QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
}

void ReactInstance::Shutdown() noexcept {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the one from the destructor after an explicit Shutdown, returns
        // at once.
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
    }
    // Module destructors run on the script thread, as module calls do; the
    // events they send still reach the sink.
    scriptThread_.Stop([this] { modules_.clear(); });
    com::com_ptr<InstanceContext> context;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock so that a concurrent Context() never reads it mid-move.
        context = std::move(context_);
    }
    if (context) {
        context->Close();  // waits for events being delivered
    }
    // The dispatcher and the registrations go last, once no module code or event delivery can
    // still run.
    dispatcher_->Close();
    registered_.clear();
    packageProviders_.clear();
}

}  // namespace morvane::react_native
