// The module object: method table, initialisation and destruction.
#include "halvora/module/halvora_module.h"

#include <exception>
#include <iostream>
#include <utility>

namespace winrt::Halvora {

using winrt::Microsoft::ReactNative::MethodReturnType;

std::atomic<bool> nodeTestBusy{false};

namespace {

constexpr char kLoadDllFailText[] = "load Dll fail:";

}  // namespace

void Halvora::RegisterMembers(ReactModuleBuilder<Halvora>& builder) {
    builder.AddSyncMethod(L"multiply", &Halvora::multiply);
    builder.AddMethod(L"setItem", MethodReturnType::Void, &Halvora::setItem);
    builder.AddSyncMethod(L"getItem", &Halvora::getItem);
    builder.AddMethod(L"removeItem", MethodReturnType::Void, &Halvora::removeItem);
    builder.AddMethod(L"clear", MethodReturnType::Void, &Halvora::clear);
    builder.AddMethod(L"startV2Ray", MethodReturnType::Promise, &Halvora::startV2Ray);
    builder.AddMethod(L"quitApp", MethodReturnType::Void, &Halvora::quitApp);
    builder.AddMethod(L"stopV2Ray", MethodReturnType::Promise, &Halvora::stopV2Ray);
    builder.AddMethod(L"probeRoute", MethodReturnType::Promise, &Halvora::probeRoute);
    builder.AddMethod(L"testAllRealPing", MethodReturnType::Void, &Halvora::testAllRealPing);
    builder.AddSyncMethod(L"getCacheRealPingById", &Halvora::getCacheRealPingById);
    builder.AddMethod(L"getDeviceId", MethodReturnType::Promise, &Halvora::getDeviceId);
    builder.AddSyncMethod(L"doPrepare", &Halvora::doPrepare);
    builder.AddMethod(L"getVpnStatus", MethodReturnType::Promise, &Halvora::getVpnStatus);
    builder.AddMethod(L"setUnlimited", MethodReturnType::Void, &Halvora::setUnlimited);
    builder.AddMethod(L"addReward", MethodReturnType::Void, &Halvora::addReward);
    builder.AddMethod(L"copyTheInviteCode", MethodReturnType::Void, &Halvora::copyTheInviteCode);
    builder.AddMethod(L"addListener", MethodReturnType::Void, &Halvora::addListener);
    builder.AddMethod(L"removeListeners", MethodReturnType::Void, &Halvora::removeListeners);
    builder.AddMethod(L"cancelAllPingTests", MethodReturnType::Void, &Halvora::cancelAllPingTests);
    builder.AddInitializer(&Halvora::Initialize);
}

Halvora::~Halvora() {
    pingCancel.exchange(true);
    // No method runs while the platform destroys the module, so the worker
    // slot is read without workerMutex.
    if (workerThread && workerThread->joinable()) {
        try {
            workerThread->join();
        } catch (const std::exception&) {
            // The join fails when the last reference to the module is
            // released on the worker itself: the thread cannot wait for its
            // own end, so it is let go; destroying a still joinable thread
            // object would end the process.
            workerThread->detach();
        }
    }
    try {
        (void)singBoxClient.Stop();
    } catch (...) {
        // Stop lets nothing out; the destructor must not either.
    }
    closeDatabase();
}

void Halvora::Initialize(const ReactContext& context) noexcept {
    ReactContext earlier = context;
    try {
        std::lock_guard lock(bindingMutex);
        std::swap(reactContext, earlier);
    } catch (...) {
        // The lock could not be taken: the context stays as it was.
    }
    // The earlier context is released here, outside the lock; a worker
    // emitting through it holds its own reference until the event is sent.
    earlier = ReactContext();
    try {
        InstallLatencyManager(std::make_shared<halvora::V2rayManager>());
    } catch (...) {
        // The library's own text is not shown; the module runs on without
        // latency tests, or with the library bound before.
        std::cout << kLoadDllFailText << std::endl;
    }
    openDatabase();
}

void Halvora::InstallLatencyManager(std::shared_ptr<halvora::V2rayManager> manager) noexcept {
    try {
        std::lock_guard lock(bindingMutex);
        std::swap(v2rayManager, manager);
    } catch (...) {
        // The lock could not be taken: the bound library stays.
    }
    // `manager` now holds the earlier binding and lets go of it here, outside
    // the lock.
}

ReactContext Halvora::ContextShare() noexcept {
    try {
        std::lock_guard lock(bindingMutex);
        return reactContext;
    } catch (...) {
        return {};
    }
}

std::shared_ptr<halvora::V2rayManager> Halvora::LatencyManagerShare() noexcept {
    try {
        std::lock_guard lock(bindingMutex);
        return v2rayManager;
    } catch (...) {
        return {};
    }
}

}  // namespace winrt::Halvora
