// The route probe: one vless link measured on the module's worker thread
// while a detached thread gives up after 7 seconds; whichever comes first
// settles the promise through the shared Settlement, exactly once.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "halvora/module/halvora_module.h"
#include "halvora/module/library_thread.h"
#include "halvora/runtime/speedtest_util.h"

namespace winrt::Halvora {

namespace {

constexpr char kInvalidCode[] = "route_probe_invalid";
constexpr char kInvalidText[] = "Invalid route configuration";
constexpr char kUnavailableCode[] = "route_probe_unavailable";
constexpr char kNoRuntimeText[] = "Native probe runtime unavailable";
constexpr char kBusyCode[] = "route_probe_busy";
constexpr char kBusyText[] = "A node probe is still running";
constexpr char kStartFailedText[] = "Unable to start native probe";
constexpr char kTimeoutCode[] = "route_probe_timeout";
constexpr char kTimeoutText[] = "Route probe timed out";

constexpr std::string_view kVlessScheme = "vless://";
constexpr std::size_t kLongestLink = 8192;
constexpr auto kProbeTimeout = std::chrono::seconds(7);
constexpr int kShortestDelay = 1;
constexpr int kLongestDelay = 60000;

bool IsProbeableLink(const std::string& link) {
    return link.size() >= kVlessScheme.size() && link.size() <= kLongestLink && link.starts_with(kVlessScheme);
}

}  // namespace

// One accepted probe's outcome, shared by the method, the time-out thread and
// the worker; whoever sets `settled` under `mutex` settles the promise.
struct Settlement {
    explicit Settlement(ReactPromise<double>&& promise) : promise(std::move(promise)) {}

    std::mutex mutex;
    std::condition_variable condition;
    bool settled = false;
    ReactPromise<double> promise;
};

void Halvora::probeRoute(std::string link, ReactPromise<double>&& promise) noexcept {
    if (!IsProbeableLink(link)) {
        promise.Reject(kInvalidCode, kInvalidText);
        return;
    }
    std::shared_ptr<halvora::V2rayManager> manager = LatencyManagerShare();
    if (!manager) {
        promise.Reject(kUnavailableCode, kNoRuntimeText);
        return;
    }
    if (nodeTestBusy.exchange(true)) {
        promise.Reject(kBusyCode, kBusyText);
        return;
    }
    std::shared_ptr<Settlement> settlement;
    try {
        settlement = std::make_shared<Settlement>(std::move(promise));
        std::lock_guard lock(workerMutex);
        joinWorkerLocked();
        halvora::module::StartLibraryThread([settlement]() { runProbeTimeout(settlement); }).detach();
        // The worker measures through its own share of the binding, which a
        // repeated Initialize cannot release under it.
        workerThread = std::make_unique<std::thread>(
            [manager = std::move(manager), settlement, link = std::move(link)]() mutable {
                runProbe(std::move(manager), settlement, std::move(link));
            });
    } catch (...) {
        nodeTestBusy.store(false);
        if (settlement) {
            std::lock_guard lock(settlement->mutex);
            if (!settlement->settled) {
                settlement->settled = true;
                settlement->promise.Reject(kUnavailableCode, kStartFailedText);
                settlement->condition.notify_all();
            }
        } else {
            // The promise was never moved out.
            promise.Reject(kUnavailableCode, kStartFailedText);
        }
    }
}

void Halvora::runProbeTimeout(std::shared_ptr<Settlement> settlement) noexcept {
    std::unique_lock lock(settlement->mutex);
    settlement->condition.wait_for(lock, kProbeTimeout, [&settlement] { return settlement->settled; });
    if (!settlement->settled) {
        settlement->settled = true;
        settlement->promise.Reject(kTimeoutCode, kTimeoutText);
    }
}

void Halvora::runProbe(std::shared_ptr<halvora::V2rayManager> manager, std::shared_ptr<Settlement> settlement,
                       std::string link) noexcept {
    bool settled = false;
    {
        std::lock_guard lock(settlement->mutex);
        settled = settlement->settled;
    }
    if (settled) {
        nodeTestBusy.store(false);
        return;
    }
    int delay = -1;
    try {
        delay = halvora::SpeedtestUtil::realPingWithConfig(*manager, link);
    } catch (...) {
        delay = -1;
    }
    {
        std::lock_guard lock(settlement->mutex);
        if (settlement->settled) {
            // The time-out came first: the late value is dropped.
        } else {
            settlement->settled = true;
            settlement->promise.Resolve(delay >= kShortestDelay && delay <= kLongestDelay ? static_cast<double>(delay)
                                                                                          : -1.0);
            settlement->condition.notify_all();
        }
    }
    nodeTestBusy.store(false);
}

}  // namespace winrt::Halvora
