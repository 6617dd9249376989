// Construction: the runtime folder, the core executable, its rule sets and the
// paths of the configuration file and the process log.
#include "halvora/runtime/singbox_client.h"

#include <exception>

#include "common/win32/text_conversion.h"
#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"

namespace halvora {

// GCC exports static constexpr members of an exported class only with these.
constexpr std::uint16_t SingBoxClient::kProxyPort;
constexpr std::int32_t SingBoxClient::kMaximumStartAttempts;
constexpr std::chrono::seconds SingBoxClient::kReadyTimeout;
constexpr std::chrono::seconds SingBoxClient::kStopTimeout;
constexpr std::chrono::seconds SingBoxClient::kGracefulStopTimeout;
constexpr std::chrono::milliseconds SingBoxClient::kStatusPollInterval;

namespace {

constexpr char kNoRuntimeDirectoryText[] = "Unable to resolve a writable sing-box runtime directory";
constexpr char kNoApplicationDirectoryText[] = "Unable to resolve the application directory";
constexpr char kMissingCoreText[] = "MorvaneCore.exe is missing from the application directory: ";
constexpr char kInitializationFailedText[] = "Unable to initialize sing-box process manager: ";
constexpr char kInitializationUnknownText[] =
    "Unable to initialize sing-box process manager because of an unknown native error";
constexpr char kInitializedText[] = "External sing-box process manager initialized; executable: ";

constexpr wchar_t kCoreName[] = L"MorvaneCore.exe";
constexpr wchar_t kCoreInSubfolder[] = L"Halvora\\MorvaneCore.exe";
constexpr wchar_t kRulesFolderName[] = L"Rules";
constexpr wchar_t kProcessLogName[] = L"sing-box-process.log";

// The process id in the name gives each host process its own configuration file in the shared
// runtime folder; process 4120, for example, writes sing-box-runtime-4120.json.
std::wstring ConfigurationFileName() {
    return L"sing-box-runtime-" + std::to_wstring(::GetCurrentProcessId()) + L".json";
}

}  // namespace

SingBoxClient::SingBoxClient() {
    // Keeps the text for every later Start to return and writes it to the debug log; the return
    // after each call leaves the later paths empty.
    const auto fail = [this](std::string text) {
        initializationError = std::move(text);
        DebugLog(initializationError);
    };
    try {
        // Every later step depends on this folder, so an empty result ends construction first.
        runtimeDirectory = runtime::RuntimeDirectory();
        if (runtimeDirectory.empty()) {
            fail(kNoRuntimeDirectoryText);
            return;
        }
        const std::wstring hostFolder = runtime::HostExecutableDirectory();
        if (hostFolder.empty()) {
            fail(kNoApplicationDirectoryText);
            return;
        }
        executablePath = runtime::JoinPath(hostFolder, kCoreName);
        if (!runtime::FileExists(executablePath)) {
            // The core is looked for beside the host first, then in the Halvora subfolder; the
            // first one found wins.
            std::wstring candidate = runtime::JoinPath(hostFolder, kCoreInSubfolder);
            if (runtime::FileExists(candidate)) {
                executablePath = std::move(candidate);
            }
        }
        // Checked again because the fallback may be missing as well, in which case the message
        // names the first candidate path.
        if (!runtime::FileExists(executablePath)) {
            fail(kMissingCoreText + morvane::win32::WideToUtf8(executablePath));
            return;
        }
        // A missing Rules folder is reported by the first start, not here.
        rulesSourceDirectory = runtime::JoinPath(runtime::ParentDirectory(executablePath), kRulesFolderName);
        // Rules are looked for beside the core first and beside the host second; when neither
        // exists, the first path is kept and PrepareRuleSetsLocked reports it as missing.
        if (!runtime::DirectoryExists(rulesSourceDirectory)) {
            std::wstring besideHost = runtime::JoinPath(hostFolder, kRulesFolderName);
            if (runtime::DirectoryExists(besideHost)) {
                rulesSourceDirectory = std::move(besideHost);
            }
        }
        // These two paths are set only when everything above succeeded, so a failed construction
        // leaves them empty.
        configurationPath = runtime::JoinPath(runtimeDirectory, ConfigurationFileName());
        processLogPath = runtime::JoinPath(runtimeDirectory, kProcessLogName);
        DebugLog(kInitializedText + morvane::win32::WideToUtf8(executablePath));
    } catch (const std::exception& error) {
        // Any exception, such as an allocation failure while building paths, becomes the
        // initialization error instead of leaving the constructor.
        fail(kInitializationFailedText + std::string(error.what()));
    } catch (...) {
        fail(kInitializationUnknownText);
    }
}

}  // namespace halvora
