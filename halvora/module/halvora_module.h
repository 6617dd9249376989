// The native module "Halvora": the script's way to connect, disconnect and
// query the proxy core, to keep key-value pairs, to measure node latency and
// to read the device identifier. React Native creates it through the module
// provider of its registration entry, calls Initialize, calls the twenty
// script methods on threads of its own choosing and destroys it when it
// releases the module. No method lets an exception out.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvora/module/v2_config.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/v2ray_manager.h"
#include "platform/react-native/cxx/NativeModules.h"

struct sqlite3;

namespace winrt::Halvora {

struct PingRun;
struct Settlement;

using HalvoraCodegen::HalvoraSpec_V2Config;
using winrt::Microsoft::ReactNative::ReactContext;
using winrt::Microsoft::ReactNative::ReactModuleBuilder;
using winrt::Microsoft::ReactNative::ReactPromise;

// The module's name for the script and the emitter its events go through.
inline constexpr wchar_t kModuleName[] = L"Halvora";
inline constexpr wchar_t kEventEmitterName[] = L"RCTDeviceEventEmitter";

// Process-wide: true while a latency test or a route probe runs (claimed by
// exchange, cleared by the run's last step), so that never both run at once.
extern std::atomic<bool> nodeTestBusy;

class Halvora {
public:
    // Registers the twenty script methods in their table order, then Initialize.
    static void RegisterMembers(ReactModuleBuilder<Halvora>& builder);

    Halvora() = default;
    // Cancels a latency test, waits for the worker, stops the core and
    // closes the store, in that order.
    ~Halvora();
    Halvora(const Halvora&) = delete;
    Halvora& operator=(const Halvora&) = delete;

    // Keeps the context, binds the latency library ("load Dll fail:" on
    // standard output when it cannot) and opens the store.
    void Initialize(const ReactContext& context) noexcept;

    // --- key-value store
    // Stores `value` under `key` (value first, as the script passes them).
    void setItem(std::string value, std::string key) noexcept;
    // The text stored under `key`; no value when there is none or it is NULL.
    std::optional<std::string> getItem(std::string key) noexcept;
    void removeItem(std::string key) noexcept;
    void clear() noexcept;

    // --- core control
    // Resolves "running" once the core runs with the link's configuration.
    void startV2Ray(std::string link, ReactPromise<std::string>&& promise) noexcept;
    // Resolves "stopped" once no core runs.
    void stopV2Ray(ReactPromise<std::string>&& promise) noexcept;
    // Resolves "starting", "running" or "stopped".
    void getVpnStatus(ReactPromise<std::string>&& promise) noexcept;
    // Stops the core, flags a running worker, closes the store and ends the
    // process with exit code 0. Does not return.
    void quitApp() noexcept;

    // --- latency tests, route probe, device identifier and minor methods
    double multiply(double left, double right) noexcept;
    void probeRoute(std::string link, ReactPromise<double>&& promise) noexcept;
    void testAllRealPing(const std::vector<HalvoraSpec_V2Config>& nodes, std::string mode) noexcept;
    double getCacheRealPingById(std::string id) noexcept;
    void getDeviceId(ReactPromise<std::string>&& promise) noexcept;
    bool doPrepare() noexcept;
    void setUnlimited(std::string text) noexcept;
    void addReward() noexcept;
    void copyTheInviteCode(std::string text) noexcept;
    void addListener(const std::string& eventName) noexcept;
    void removeListeners(double count) noexcept;
    void cancelAllPingTests() noexcept;

private:
    friend struct HalvoraTestPeer;

    // Puts a newly bound latency library in place of the one bound before. A
    // latency test or route probe that measures through the earlier one holds
    // its own share, so that one is released when the last of them ends.
    void InstallLatencyManager(std::shared_ptr<halvora::V2rayManager> manager) noexcept;
    // Strong copies taken under bindingMutex, for one use each: what they
    // hold stays alive for that use even when Initialize replaces it
    // meanwhile. Empty when the lock cannot be taken.
    ReactContext ContextShare() noexcept;
    std::shared_ptr<halvora::V2rayManager> LatencyManagerShare() noexcept;

    // Waits for the thread in workerThread, if any (requires workerMutex);
    // throws when called on that thread itself.
    void joinWorkerLocked();
    // The latency test run on the worker thread.
    static void runPingTests(std::unique_ptr<PingRun> run) noexcept;
    // The route probe's time-out thread and its worker.
    static void runProbeTimeout(std::shared_ptr<Settlement> settlement) noexcept;
    static void runProbe(std::shared_ptr<halvora::V2rayManager> manager, std::shared_ptr<Settlement> settlement,
                         std::string link) noexcept;

    // The store (each *Locked member requires databaseMutex).
    std::string getDatabasePath();
    void openDatabaseLocked() noexcept;
    void openDatabase() noexcept;
    void closeDatabaseLocked() noexcept;
    void closeDatabase() noexcept;
    // Closes the store for the rest of the process: quitApp ends the process
    // right after, which would cut off a statement of a reopened store.
    void closeDatabaseForGood() noexcept;

    // The configuration text with the core's log in the local data folder;
    // throws when the text is no JSON object or there is no such folder.
    static std::string WithCoreLogInLocalFolder(const std::string& configuration);

    // Guards reactContext and v2rayManager: Initialize replaces them while
    // the worker and the methods take their shares.
    std::mutex bindingMutex;
    ReactContext reactContext;
    sqlite3* database = nullptr;
    // Guards database from the open check to the close, and every statement
    // on it: the script's calls, the latency worker's and quitApp's close
    // share the one connection.
    std::mutex databaseMutex;
    // Set by quitApp's close: no store call opens the store again.
    bool databaseClosedForGood = false;
    std::shared_ptr<halvora::V2rayManager> v2rayManager;
    std::atomic<bool> coreRunning{false};
    halvora::SingBoxClient singBoxClient;
    std::atomic<bool> pingCancel{false};
    std::mutex workerMutex;  // guards workerThread
    std::unique_ptr<std::thread> workerThread;
};

}  // namespace winrt::Halvora
