// The module object: method table, initialisation and destruction.
#include "halvora/module/halvora_module.h"

#include <exception>
#include <iostream>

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
            // Only when the destructor runs on the worker itself, which never
            // holds a reference to the module; nothing to wait for then.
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
    reactContext = context;
    try {
        InstallLatencyManager(std::make_unique<halvora::V2rayManager>());
    } catch (...) {
        // The library's own text is not shown; the module runs on without
        // latency tests.
        std::cout << kLoadDllFailText << std::endl;
    }
    openDatabase();
}

void Halvora::InstallLatencyManager(std::unique_ptr<halvora::V2rayManager> manager) noexcept {
    if (!v2rayManager) {
        // Nothing can measure without a bound library.
        v2rayManager = std::move(manager);
        return;
    }
    // A latency test or route probe measures through the bound library until
    // it clears the flag: keep that one then, so no measurement ever runs on
    // a released library. The new binding is dropped.
    if (nodeTestBusy.exchange(true)) {
        return;
    }
    v2rayManager = std::move(manager);
    nodeTestBusy.exchange(false);
}

}  // namespace winrt::Halvora
