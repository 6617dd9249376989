// Latency tests: the script's node list measured one node after another on
// the module's worker thread, every result cached in the store under the
// node's id and reported through events.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "halvora/module/debug_line.h"
#include "halvora/module/halvora_module.h"
#include "halvora/runtime/speedtest_util.h"

namespace winrt::Halvora {

using halvora::module::DebugLine;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueObject;

namespace {

constexpr wchar_t kPingEvent[] = L"EventPing";
constexpr wchar_t kOncePingEvent[] = L"EventOncePing";
constexpr wchar_t kTestSuccessEvent[] = L"EventTestSuccess";
constexpr wchar_t kTestErrorEvent[] = L"EventTestError";

constexpr char kOkText[] = "ok";
constexpr char kNoNodeFoundText[] = "No available node found.";
constexpr char kNodeTestFailedText[] = "Node test failed";
// The mode in which the run ends at the first node that answers.
constexpr char kFirstAvailableMode[] = "1";
constexpr auto kPauseAfterNode = std::chrono::milliseconds(50);

constexpr char kCacheCalledText[] = "getCacheRealPingById called for ID: ";
constexpr char kCacheMissText[] = "getCacheRealPingById: No cached ping result found";
constexpr char kCacheFoundText[] = "getCacheRealPingById: Found cached ping result: ";
constexpr char kCacheParseFailedText[] = "getCacheRealPingById: Failed to parse cached value: ";

// Sends `payload` as the event's one argument when the module has a context;
// a failed delivery is ignored.
void Emit(const ReactContext& context, const wchar_t* eventName, const JSValueObject& payload) {
    if (!context) {
        return;
    }
    (void)context.EmitJSEvent(kEventEmitterName, eventName, JSValue(payload));
}

}  // namespace

// What one run owns: the module, its share of the latency library's binding,
// and its own copy of the script's arguments.
struct PingRun {
    Halvora* module;
    std::shared_ptr<halvora::V2rayManager> manager;
    std::vector<HalvoraSpec_V2Config> nodes;
    std::string mode;
};

void Halvora::testAllRealPing(const std::vector<HalvoraSpec_V2Config>& nodes, std::string mode) noexcept {
    std::shared_ptr<halvora::V2rayManager> manager = LatencyManagerShare();
    if (!manager) {
        return;
    }
    if (nodeTestBusy.exchange(true)) {
        return;
    }
    try {
        std::lock_guard lock(workerMutex);
        joinWorkerLocked();
        pingCancel.store(false);
        auto run = std::make_unique<PingRun>(PingRun{this, std::move(manager), nodes, std::move(mode)});
        auto started = std::make_unique<std::thread>([run = std::move(run)]() mutable { runPingTests(std::move(run)); });
        workerThread = std::move(started);
    } catch (...) {
        nodeTestBusy.store(false);
    }
}

void Halvora::joinWorkerLocked() {
    if (workerThread && workerThread->joinable()) {
        if (workerThread->get_id() == std::this_thread::get_id()) {
            throw std::logic_error("the worker cannot wait for itself");
        }
        workerThread->join();
    }
}

void Halvora::runPingTests(std::unique_ptr<PingRun> run) noexcept {
    Halvora& module = *run->module;
    try {
        std::vector<HalvoraSpec_V2Config> kept;
        for (const HalvoraSpec_V2Config& node : run->nodes) {
            if (module.pingCancel.load()) {
                run.reset();
                nodeTestBusy.store(false);
                return;
            }
            if (!node.id.empty() && !node.content.empty()) {
                kept.push_back(node);
            }
        }

        const bool firstAvailableMode = run->mode == kFirstAvailableMode;
        bool found = false;
        for (const HalvoraSpec_V2Config& node : kept) {
            if (module.pingCancel.load()) {
                break;
            }
            const int delay = halvora::SpeedtestUtil::realPingWithConfig(*run->manager, node.content);
            if (module.pingCancel.load()) {
                break;
            }
            module.setItem(std::to_string(delay), node.id);
            // Each event goes through the context of that moment, held for
            // the emission: Initialize may replace it during the run.
            Emit(module.ContextShare(), kPingEvent,
                 JSValueObject{{"id", JSValue(node.id)}, {"speed", JSValue(static_cast<std::int64_t>(delay))}});
            std::this_thread::sleep_for(kPauseAfterNode);
            if (firstAvailableMode && delay > 0) {
                Emit(module.ContextShare(), kOncePingEvent,
                     JSValueObject{{"id", JSValue(node.id)},
                                   {"speed", JSValue(static_cast<std::int64_t>(delay))},
                                   {"status", JSValue(kOkText)}});
                found = true;
                break;
            }
        }

        const ReactContext context = module.ContextShare();
        if (!module.pingCancel.load() && context) {
            if (firstAvailableMode) {
                if (!found) {
                    Emit(context, kTestSuccessEvent,
                         JSValueObject{{"status", JSValue(kOkText)}, {"message", JSValue(kNoNodeFoundText)}});
                }
            } else {
                Emit(context, kTestSuccessEvent, JSValueObject{{"status", JSValue(kOkText)}});
            }
        }
        kept.clear();
        run.reset();
        nodeTestBusy.store(false);
    } catch (const std::exception&) {
        try {
            Emit(module.ContextShare(), kTestErrorEvent, JSValueObject{{"error", JSValue(kNodeTestFailedText)}});
        } catch (...) {
            // Not even the event could be made: the run ends silently.
        }
        nodeTestBusy.store(false);
    } catch (...) {
        nodeTestBusy.store(false);
    }
}

void Halvora::cancelAllPingTests() noexcept { pingCancel.store(true); }

double Halvora::getCacheRealPingById(std::string id) noexcept {
    try {
        DebugLine(kCacheCalledText + id);
        const std::optional<std::string> cached = getItem(id);
        if (!cached) {
            DebugLine(kCacheMissText);
            return -1.0;
        }
        try {
            // White space skipped, the longest numeric prefix read ("42ms" is
            // 42); no number, or one out of range, throws.
            const double delay = std::stod(*cached);
            char formatted[512];
            std::snprintf(formatted, sizeof formatted, "%f", delay);
            DebugLine(std::string(kCacheFoundText) + formatted);
            return delay;
        } catch (const std::exception& error) {
            DebugLine(std::string(kCacheParseFailedText) + error.what());
            DebugLine(kCacheMissText);
            return -1.0;
        }
    } catch (...) {
        return -1.0;
    }
}

}  // namespace winrt::Halvora
