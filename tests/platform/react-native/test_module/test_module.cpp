// A native module in a DLL of its own, reached only through the ABI: the
// test program activates "ReactNativeTests.TestPackageProvider" through
// DllGetActivationFactory and hands the provider to its ReactInstance. The
// module has one member of each call form the layer offers.
#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/react-native/cxx/NativeModules.h"

namespace {

using namespace winrt::Microsoft::ReactNative;
using ABI::Microsoft::ReactNative::IReactPackageProvider;

// DllGetActivationFactory compares the requested class id with this. Any other id is refused.
constexpr std::wstring_view kProviderClass = L"ReactNativeTests.TestPackageProvider";
// The same name is used both for the attributed registration and for the explicit AddModule in
// CreatePackage.
constexpr wchar_t kModuleName[] = L"TestModule";
// Every event this module emits goes to this emitter.
constexpr wchar_t kEmitter[] = L"RCTDeviceEventEmitter";

struct Node {
    std::string id;
    std::string content;
};

// The Node* parameter only selects this overload. The function-local map, built once on first
// call, pairs each JS property name with the Node member it fills or reads.
const FieldMap<Node>& GetFieldMap(Node*) {
    static const FieldMap<Node> map{{L"id", &Node::id}, {L"content", &Node::content}};
    return map;
}

// The result of readNodes: it echoes both arguments back so the test can see how an array of
// objects and a string were read.
struct NodesSeen {
    std::vector<Node> nodes;
    std::string mode;
};

const FieldMap<NodesSeen>& GetFieldMap(NodesSeen*) {
    static const FieldMap<NodesSeen> map{{L"nodes", &NodesSeen::nodes}, {L"mode", &NodesSeen::mode}};
    return map;
}

class TestModule {
public:
    // Each string is the name JS calls. AddSyncMethod members return their value directly, while
    // AddMethod members are declared Void or Promise. Initialize is registered as the module's
    // initializer, which hands it the context.
    static void RegisterMembers(ReactModuleBuilder<TestModule>& builder) {
        builder.AddSyncMethod(L"multiply", &TestModule::multiply);
        builder.AddMethod(L"remember", MethodReturnType::Void, &TestModule::remember);
        builder.AddSyncMethod(L"recall", &TestModule::recall);
        builder.AddSyncMethod(L"texts", &TestModule::texts);
        builder.AddSyncMethod(L"numbers", &TestModule::numbers);
        builder.AddSyncMethod(L"readNodes", &TestModule::readNodes);
        builder.AddSyncMethod(L"optionalText", &TestModule::optionalText);
        builder.AddMethod(L"echoText", MethodReturnType::Promise, &TestModule::echoText);
        builder.AddMethod(L"half", MethodReturnType::Promise, &TestModule::half);
        builder.AddMethod(L"reject", MethodReturnType::Promise, &TestModule::reject);
        builder.AddMethod(L"resolveTwice", MethodReturnType::Promise, &TestModule::resolveTwice);
        builder.AddMethod(L"rejectThenResolve", MethodReturnType::Promise, &TestModule::rejectThenResolve);
        builder.AddMethod(L"busyFor", MethodReturnType::Promise, &TestModule::busyFor);
        builder.AddMethod(L"resolveFromThread", MethodReturnType::Promise, &TestModule::resolveFromThread);
        builder.AddMethod(L"dropPromise", MethodReturnType::Promise, &TestModule::dropPromise);
        builder.AddMethod(L"emitFromThread", MethodReturnType::Void, &TestModule::emitFromThread);
        builder.AddMethod(L"tickUntilDestroyed", MethodReturnType::Void, &TestModule::tickUntilDestroyed);
        builder.AddMethod(L"postToUi", MethodReturnType::Void, &TestModule::postToUi);
        builder.AddSyncMethod(L"hasThreadAccess", &TestModule::hasThreadAccess);
        builder.AddSyncMethod(L"weakContextResolves", &TestModule::weakContextResolves);
        builder.AddInitializer(&TestModule::Initialize);
    }

    // Says goodbye through the context, so the test sees the destructor run.
    ~TestModule() {
        stop_ = true;
        if (worker_.joinable()) {
            worker_.join();
        }
        context_.EmitJSEvent(kEmitter, L"moduleDestroyed", "TestModule");
    }

    // Keeps both a strong context for emitting and a weak one, so weakContextResolves can report
    // whether the weak reference still resolves.
    void Initialize(const ReactContext& context) noexcept {
        context_ = context;
        weakContext_ = WeakReactContext(context);
    }

    double multiply(double left, double right) noexcept { return left * right; }

    // A fire-and-forget method. Its effect is only visible through a later recall.
    void remember(std::string text) noexcept { remembered_ = std::move(text); }
    std::string recall() noexcept { return remembered_; }

    // The arguments as the reader gives them to typed parameters.
    std::vector<std::string> texts(std::string first, std::string second) noexcept { return {first, second}; }
    // The returned array shows how each typed parameter was read: a double, a 64-bit integer and a
    // bool, in order.
    JSValueArray numbers(double real, std::int64_t whole, bool flag) noexcept { return {real, whole, flag}; }
    NodesSeen readNodes(const std::vector<Node>& nodes, std::string mode) noexcept { return {nodes, mode}; }
    // Only the key "present" yields "value"; any other key yields an empty optional.
    std::optional<std::string> optionalText(const std::string& key) noexcept {
        return key == "present" ? std::optional<std::string>("value") : std::nullopt;
    }

    void echoText(std::string text, ReactPromise<std::string>&& promise) noexcept { promise.Resolve(text); }
    void half(double value, ReactPromise<double>&& promise) noexcept { promise.Resolve(value / 2); }
    void reject(std::string code, std::string message, ReactPromise<std::string>&& promise) noexcept {
        promise.Reject(code, message);
    }
    // The copy shares the promise's state. "first" wins; the copy's resolve and the later reject
    // must be ignored, as the settle-once cases in the promise tests expect.
    void resolveTwice(ReactPromise<std::string>&& promise) noexcept {
        const ReactPromise<std::string> copy = promise;
        promise.Resolve("first");
        copy.Resolve("second");
        promise.Reject("E_LATE", "too late");
    }
    // The rejection with E_FIRST settles the promise, so the later resolve must have no effect.
    void rejectThenResolve(ReactPromise<std::string>&& promise) noexcept {
        promise.Reject("E_FIRST", "first");
        promise.Resolve("late");
    }
    // Rejects with "E_BUSY" until this is its `calls`th call, then resolves with the count.
    void busyFor(std::int64_t calls, ReactPromise<double>&& promise) noexcept {
        // busyCalls_ counts across every call for the module's lifetime and is never reset. For
        // example, busyFor(3) rejects on calls 1 and 2 and resolves with 3.0 on call 3. With calls
        // of 1 or less, the first call resolves at once.
        const int call = ++busyCalls_;
        if (call < calls) {
            promise.Reject("E_BUSY", "still busy");
        } else {
            promise.Resolve(call);
        }
    }
    void resolveFromThread(std::string text, ReactPromise<std::string>&& promise) noexcept {
        // The promise and text are copied into the worker, so the method returns before the
        // promise settles, about 20 ms later, on the worker thread.
        startWorker([promise, text] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            promise.Resolve(text);
        });
    }
    // Takes a promise and never settles it.
    void dropPromise(ReactPromise<std::string>&&) noexcept {}

    // Two events from a thread of the module: an object and a string.
    void emitFromThread(std::string id, std::int64_t speed) noexcept {
        // Captures this so the worker can use context_; the destructor joins the worker before the
        // module goes away. It emits two events in order: first an EventPing object, then a
        // nuvexWindowStateChanged string.
        startWorker([this, id, speed] {
            context_.EmitJSEvent(kEmitter, L"EventPing", [&](IJSValueWriter* writer) {
                writer->WriteObjectBegin();
                writer->WritePropertyName(morvane::com::hstring(L"id").get());
                WriteValue(writer, id);
                writer->WritePropertyName(morvane::com::hstring(L"speed").get());
                WriteValue(writer, speed);
                // The worker's thread id lets the test tell that the event was emitted off the
                // calling thread.
                writer->WritePropertyName(morvane::com::hstring(L"threadId").get());
                WriteValue(writer, static_cast<std::int64_t>(::GetCurrentThreadId()));
                writer->WriteObjectEnd();
            });
            context_.EmitJSEvent(kEmitter, L"nuvexWindowStateChanged", "active");
        });
    }

    // "tick" events until the destructor stops the worker.
    void tickUntilDestroyed() noexcept {
        startWorker([this] {
            // stop_ is checked before each tick. Ticks count up from 0 about once per millisecond
            // until the destructor sets stop_.
            for (std::int64_t tick = 0; !stop_; ++tick) {
                context_.EmitJSEvent(kEmitter, L"tick", tick);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    // The posted callback reports the thread it ran on.
    void postToUi() noexcept {
        const ReactDispatcher dispatcher = context_.UIDispatcher();
        // The posted callback captures copies of the context and dispatcher rather than this. Its
        // event reports the thread it ran on and whether the UI dispatcher counts that thread as
        // its own.
        dispatcher.Post([context = context_, dispatcher] {
            context.EmitJSEvent(kEmitter, L"posted",
                                JSValueObject{{"threadId", static_cast<std::int64_t>(::GetCurrentThreadId())},
                                              {"hasThreadAccess", dispatcher.HasThreadAccess()}});
        });
    }
    // Answers for the thread that runs this sync call, so the test can compare the JS call thread
    // with the UI thread.
    bool hasThreadAccess() noexcept { return context_.UIDispatcher().HasThreadAccess(); }

    bool weakContextResolves() noexcept { return static_cast<bool>(weakContext_.Resolve()); }

private:
    template <class Work>
    void startWorker(Work work) {
        if (worker_.joinable()) {
            worker_.join();
        }
        worker_ = std::thread(std::move(work));
    }

    ReactContext context_;
    WeakReactContext weakContext_;
    std::string remembered_;
    std::atomic<int> busyCalls_{0};
    // Atomic because the destructor writes it while the tick worker reads it.
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// A namespace-scope object built during the DLL's static initialisation. It pairs kModuleName with
// a factory for the module's provider, and is the registration that AddAttributedModules picks up.
const ModuleRegistration testModuleRegistration{
    kModuleName, [] { return MakeModuleProvider<TestModule>(&TestModule::RegisterMembers); }};

// Adds the attributed modules as turbo modules, then the same module again
// under its own name and under an alias with AddModule.
class TestPackageProvider final : public morvane::com::Implements<IReactPackageProvider> {
public:
    // A null builder gives E_POINTER. The attributed modules are added first, then one provider is
    // added under kModuleName and under "TestModuleAlias". The first failing HRESULT is returned,
    // and any exception is turned into an HRESULT so that none crosses the ABI.
    HRESULT STDMETHODCALLTYPE CreatePackage(IReactPackageBuilder* packageBuilder) noexcept override {
        if (packageBuilder == nullptr) {
            return E_POINTER;
        }
        if (const HRESULT added = AddAttributedModules(packageBuilder); FAILED(added)) {
            return added;
        }
        try {
            const auto provider = MakeModuleProvider<TestModule>(&TestModule::RegisterMembers);
            if (const HRESULT added = packageBuilder->AddModule(morvane::com::hstring(kModuleName).get(), provider.get());
                FAILED(added)) {
                return added;
            }
            return packageBuilder->AddModule(morvane::com::hstring(L"TestModuleAlias").get(), provider.get());
        } catch (...) {
            return morvane::com::HResultFromCaughtException();
        }
    }
};

class TestProviderFactory final : public morvane::com::Implements<IActivationFactory> {
public:
    // The out-pointer is cleared before any work, so on failure the caller sees null. detach hands
    // the new object's reference to the caller.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) noexcept override {
        if (instance == nullptr) {
            return E_POINTER;
        }
        *instance = nullptr;
        try {
            *instance = morvane::com::Make<TestPackageProvider>().detach();
            return S_OK;
        } catch (...) {
            return morvane::com::HResultFromCaughtException();
        }
    }
};

}  // namespace

// The only exported entry point for activation. Only kProviderClass gets a factory; any other
// class id gives CLASS_E_CLASSNOTAVAILABLE with *factory left null.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING activatableClassId,
                                                                       IActivationFactory** factory) {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    if (morvane::com::View(activatableClassId) != kProviderClass) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    try {
        *factory = morvane::com::Make<TestProviderFactory>().detach();
        return S_OK;
    } catch (...) {
        return morvane::com::HResultFromCaughtException();
    }
}

// Answers S_OK only when LiveObjectCount reports no live objects; otherwise S_FALSE keeps the DLL
// loaded.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return morvane::com::LiveObjectCount() == 0 ? S_OK : S_FALSE;
}
