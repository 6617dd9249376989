// Connect, disconnect, status and quit: share links become a running proxy
// core through the process manager, whose results become promise
// resolutions and rejections with fixed codes. Everything runs on the
// calling thread; the promises are settled before the methods return.
#include <cstdio>
#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

#include "common/win32/text_conversion.h"
#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/module/application_data.h"
#include "halvora/module/debug_line.h"
#include "halvora/module/halvora_module.h"
#include "halvora/module/module_system_calls.h"

namespace winrt::Halvora {

using halvora::module::DebugLine;

namespace {

constexpr char kRunningText[] = "running";
constexpr char kStoppedText[] = "stopped";
constexpr char kStatusSeparator[] = "; status: ";

constexpr char kConfigErrorCode[] = "E_SINGBOX_CONFIG";
constexpr char kStartErrorCode[] = "E_SINGBOX_START";
constexpr char kStopErrorCode[] = "E_SINGBOX_STOP";
constexpr char kStatusErrorCode[] = "E_SINGBOX_STATUS";

constexpr char kEmptyConfigurationText[] = "The node configuration is empty";
constexpr char kUnparsableConfigurationText[] = "Unable to parse the node configuration";
constexpr char kNoCoreConfigurationText[] = "Unable to generate the sing-box configuration";

constexpr char kStartActionText[] = "Unable to start sing-box";
constexpr char kStopActionText[] = "Unable to stop sing-box";
constexpr char kStatusActionText[] = "Unable to query sing-box status";
constexpr char kUnknownErrorText[] = " because of an unknown native error";

constexpr char kCoreLogPathFailedText[] = "startV2Ray: unable to configure the sing-box core log path";
constexpr char kQuitStopFailedText[] = "quitApp: sing-box stop failed: ";
constexpr char kCoreLogFileName[] = "sing-box-core.log";

// "<action>: <exception text>"; what() already ends at its first NUL.
std::string ActionFailedText(const char* action, const std::exception& exception) {
    return std::string(action) + ": " + exception.what();
}

std::string UnknownFailureText(const char* action) { return std::string(action) + kUnknownErrorText; }

// Pushes whatever the standard streams hold to their files before the
// process ends without the C runtime's exit.
void FlushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

}  // namespace

std::string Halvora::WithCoreLogInLocalFolder(const std::string& configuration) {
    nlohmann::json document = nlohmann::json::parse(configuration);
    const std::string folder = morvane::win32::WideToUtf8(halvora::module::LocalFolderPath());
    document["log"]["output"] = folder + "\\" + kCoreLogFileName;
    return document.dump(2, ' ', false);
}

void Halvora::startV2Ray(std::string link, ReactPromise<std::string>&& promise) noexcept {
    try {
        if (link.empty()) {
            promise.Reject(kConfigErrorCode, kEmptyConfigurationText);
            return;
        }
        const std::optional<halvora::NodeConfig> node = halvora::parseShareLink(link);
        if (!node) {
            promise.Reject(kConfigErrorCode, kUnparsableConfigurationText);
            return;
        }
        const std::optional<std::string> generated = halvora::generateSingBoxConfig(*node);
        if (!generated || generated->empty()) {
            promise.Reject(kConfigErrorCode, kNoCoreConfigurationText);
            return;
        }

        std::string configuration = *generated;
        try {
            configuration = WithCoreLogInLocalFolder(configuration);
        } catch (...) {
            // Without package identity there is no local folder: the core
            // runs with the generated text as it is.
            DebugLine(kCoreLogPathFailedText);
        }

        const halvora::SingBoxResponse response = singBoxClient.Start(configuration);
        if (response.success && singBoxClient.IsRunning()) {
            coreRunning.exchange(true);
            promise.Resolve(kRunningText);
            return;
        }
        coreRunning.exchange(false);
        const std::string status = singBoxClient.GetCurrentStatus();
        promise.Reject(kStartErrorCode, response.message + kStatusSeparator + status);
    } catch (const std::exception& exception) {
        coreRunning.exchange(false);
        promise.Reject(kStartErrorCode, ActionFailedText(kStartActionText, exception));
    } catch (...) {
        coreRunning.exchange(false);
        promise.Reject(kStartErrorCode, UnknownFailureText(kStartActionText));
    }
}

void Halvora::stopV2Ray(ReactPromise<std::string>&& promise) noexcept {
    try {
        const halvora::SingBoxResponse response = singBoxClient.Stop();
        const std::string status = singBoxClient.GetCurrentStatus();
        const bool running = singBoxClient.IsRunning();
        if (response.success && !running) {
            coreRunning.exchange(false);
            promise.Resolve(kStoppedText);
            return;
        }
        coreRunning.exchange(running);
        promise.Reject(kStopErrorCode, response.message + kStatusSeparator + status);
    } catch (const std::exception& exception) {
        promise.Reject(kStopErrorCode, ActionFailedText(kStopActionText, exception));
    } catch (...) {
        promise.Reject(kStopErrorCode, UnknownFailureText(kStopActionText));
    }
}

void Halvora::getVpnStatus(ReactPromise<std::string>&& promise) noexcept {
    try {
        const std::string status = singBoxClient.GetCurrentStatus();
        coreRunning.exchange(singBoxClient.IsRunning());
        promise.Resolve(status);
    } catch (const std::exception& exception) {
        promise.Reject(kStatusErrorCode, ActionFailedText(kStatusActionText, exception));
    } catch (...) {
        promise.Reject(kStatusErrorCode, UnknownFailureText(kStatusActionText));
    }
}

void Halvora::quitApp() noexcept {
    try {
        if (coreRunning.load() || singBoxClient.IsRunning()) {
            const halvora::SingBoxResponse response = singBoxClient.Stop();
            if (!response.success) {
                DebugLine(kQuitStopFailedText + response.message);
            }
            coreRunning.exchange(singBoxClient.IsRunning());
        }
        {
            std::lock_guard lock(workerMutex);
            if (workerThread && workerThread->joinable()) {
                // The worker is not waited for: the process ends right after.
                pingCancel.exchange(true);
            }
        }
        // Waits for a statement of the worker that is under way; a worker
        // that stores later finds the store closed for good.
        closeDatabaseForGood();
        FlushStandardStreams();
        // ExitProcess, not the C runtime's exit: that would run the host's
        // static destructors on this thread while its UI thread still uses them.
        halvora::module::ModuleSystem().exitProcess(0);
    } catch (...) {
        halvora::module::ModuleSystem().terminateCurrentProcess(0);
    }
}

}  // namespace winrt::Halvora
