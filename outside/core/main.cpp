// MorvaneCore.exe, the stand-in proxy core: takes the sing-box command line,
// loads the configuration, checks its rule sets, serves the "mixed" inbound as
// a direct proxy and ends on CTRL_BREAK or CTRL_C. It brings up no TUN adapter.
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "common/win32/text_conversion.h"
#include "common/win32/unique_handle.h"
#include "outside/core/core_config.h"
#include "outside/core/core_log.h"
#include "outside/core/proxy_server.h"
#include "outside/core/socket_error.h"
#include "outside/core/test_behaviour.h"

namespace {

using namespace morvane;
using namespace morvane::core;

constexpr wchar_t kUsage[] = L"Usage: MorvaneCore run --disable-color -c <configuration file> -D <working folder>\n";
constexpr int kFailureExitCode = 1;

struct CommandLine {
    std::wstring configurationPath;
    std::wstring workingFolder;
};

std::optional<CommandLine> parseCommandLine(int argc, wchar_t** argv) {
    // Exactly six arguments in fixed order: argv[4] is the configuration path and argv[6] the
    // working folder, and both must be non-empty. An extra or reordered flag leads to the usage
    // text.
    if (argc != 7 || std::wcscmp(argv[1], L"run") != 0 || std::wcscmp(argv[2], L"--disable-color") != 0 ||
        std::wcscmp(argv[3], L"-c") != 0 || std::wcscmp(argv[5], L"-D") != 0 || argv[4][0] == L'\0' ||
        argv[6][0] == L'\0') {
        return std::nullopt;
    }
    return CommandLine{argv[4], argv[6]};
}

// Reads the whole file in one ReadFile call. An empty file gives an empty string without reading,
// and a short read counts as a failure.
std::optional<std::string> readFile(const std::wstring& path, std::string& error) {
    win32::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = SocketErrorText(static_cast<int>(::GetLastError()));
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 16 * 1024 * 1024) {
        error = "unreadable or larger than 16 MiB";
        return std::nullopt;
    }
    // After the 16 MiB check the size fits both size_t and the DWORD passed to ReadFile.
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
                          read != text.size())) {
        error = SocketErrorText(static_cast<int>(::GetLastError()));
        return std::nullopt;
    }
    return text;
}

// The break arrives on a thread of Windows' own; the main thread waits for this event.
win32::UniqueKernelHandle stopRequested;
// Read on the handler's thread. runCore sets both this and logForHandler before it registers the
// handler.
bool ignoreBreak = false;
CoreLog* logForHandler = nullptr;

// Takes break, Ctrl+C and console close, and returns TRUE to mark them handled. Any other event
// returns FALSE and goes on to the next handler.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_BREAK_EVENT && event != CTRL_C_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (ignoreBreak) {
        logForHandler->Info("console control event ignored (test behaviour)");
        return TRUE;
    }
    ::SetEvent(stopRequested.get());
    return TRUE;
}

int failWith(CoreLog& log, const std::string& text) {
    log.Fatal(text);
    return kFailureExitCode;
}

// Steps run in a fixed order: test behaviour, working folder, configuration, log file, rule sets,
// stop watch, listener, then the wait. Each early failure logs one FATAL line and returns exit
// code 1.
int runCore(const CommandLine& commandLine, CoreLog& log) {
    std::string error;
    const char* behaviourText = std::getenv(kTestBehaviourVariable);
    const std::optional<TestBehaviour> behaviour = parseTestBehaviour(behaviourText ? behaviourText : "", error);
    if (!behaviour) {
        return failWith(log, error);
    }
    // Entered before anything is read, so a relative configuration path, log output or rule-set
    // path resolves against this folder.
    if (!::SetCurrentDirectoryW(commandLine.workingFolder.c_str())) {
        return failWith(log, "cannot enter working folder " + win32::WideToUtf8(commandLine.workingFolder) + ": " +
                                 SocketErrorText(static_cast<int>(::GetLastError())));
    }
    const std::string configurationName = win32::WideToUtf8(commandLine.configurationPath);
    const std::optional<std::string> text = readFile(commandLine.configurationPath, error);
    if (!text) {
        return failWith(log, "read configuration " + configurationName + ": " + error);
    }
    ConfigError configError;
    const std::optional<CoreConfig> config = parseCoreConfig(*text, configError);
    if (!config) {
        return failWith(log, "decode configuration " + configurationName + ": " + configError.message);
    }
    // Opened before the "started" line, so every later line also reaches the file.
    if (config->logOutput && !log.AlsoWriteTo(*config->logOutput)) {
        return failWith(log, "open log output " + *config->logOutput + ": " +
                                 SocketErrorText(static_cast<int>(::GetLastError())));
    }
    log.Info("MorvaneCore stand-in started with " + configurationName);

    // With a test exit code, the test lines and the exit happen before any rule set is checked or
    // any port is opened.
    for (unsigned line = 1; line <= behaviour->linesFirst; ++line) {
        log.Info("test output line " + std::to_string(line) + " of " + std::to_string(behaviour->linesFirst));
    }
    if (behaviour->exitCode) {
        // For example, exit code 3 with an empty exitLine logs "FATAL exiting with test exit code
        // 3" and the process returns 3.
        log.Fatal(behaviour->exitLine.empty() ? "exiting with test exit code " + std::to_string(*behaviour->exitCode)
                                              : behaviour->exitLine);
        return static_cast<int>(*behaviour->exitCode);
    }

    for (const std::string& path : config->ruleSetPaths) {
        // GetFileAttributesW succeeds for files and folders alike, so either satisfies a rule-set
        // path. The first missing one ends the run.
        if (::GetFileAttributesW(win32::Utf8ToWide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
            return failWith(log, "rule set not found: " + path);
        }
        log.Info("rule set found: " + path);
    }

    // Manual-reset, so once the handler sets it the wait below returns and stays satisfied. The
    // event exists before the handler is registered, so the handler never signals an empty handle.
    stopRequested.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ignoreBreak = behaviour->ignoreBreak;
    logForHandler = &log;
    if (!stopRequested || !::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
        return failWith(log, "cannot watch for CTRL_BREAK: " + SocketErrorText(static_cast<int>(::GetLastError())));
    }

    ProxyServer server;
    const std::string endpoint = config->listenAddress + ":" + std::to_string(config->listenPort);
    // Without a listener the core still waits for a stop. Stop on a server that never started then
    // only resets an empty listener.
    if (behaviour->noListen) {
        log.Info("not listening on " + endpoint + " (test behaviour)");
    } else {
        if (!StartWinsock(error) || !server.Open(config->listenAddress, config->listenPort, error)) {
            return failWith(log, error);
        }
        server.Start();
        log.Info("process " + std::to_string(::GetCurrentProcessId()) + " listening on " + endpoint +
                 " (mixed: SOCKS5, HTTP CONNECT)");
    }
    log.Info("TUN inbound not started: this core brings up no TUN adapter");

    ::WaitForSingleObject(stopRequested.get(), INFINITE);
    log.Info("stop requested, closing " + endpoint);
    // Joins the accepting thread. Client threads are detached and may still be relaying when this
    // returns.
    server.Stop();
    log.Info("stopped");
    return 0;
}

}  // namespace

// _O_BINARY stops the C runtime from turning "\n" into CRLF on standard output.
int wmain(int argc, wchar_t** argv) {
    // Lines end in LF on standard output as in the log file.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::optional<CommandLine> commandLine = parseCommandLine(argc, argv);
    if (!commandLine) {
        std::fputws(kUsage, stderr);
        return kFailureExitCode;
    }
    CoreLog log;
    return runCore(*commandLine, log);
}
