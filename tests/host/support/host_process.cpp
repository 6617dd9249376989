/*
 * Gives each host test a private copy of the program folder and drives the host launched from it.
 * HostProgramFolder copies the built files, writes placeholder rule sets and the bundle, reads the
 * JSON-lines transcript, and finds or ends processes by comparing each process's program folder
 * with its own in one normalised spelling; its destructor ends leftover processes before the
 * temporary folder member is destroyed. HostProcess starts the copy's nuvexwin.exe with output to
 * a numbered file, and its wait methods poll window lookups through WaitUntil until the window
 * appears, time runs out or the process has ended.
 */
#include "tests/host/support/host_process.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/win32/unique_handle.h"

namespace halvora::testing {
namespace {

namespace fs = std::filesystem;
using morvane::win32::UniqueKernelHandle;

// The one polling interval behind WaitUntil, and so behind every wait in this file.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// The rule sets that the proxy core expects in the program's Rules folder.
constexpr const wchar_t* kRuleSetNames[] = {L"geosite-cn.srs", L"geosite-private.srs", L"geoip-cn.srs"};

// A path in one spelling (long names, lower case) so that two spellings of one folder compare equal.
std::wstring comparablePath(const std::wstring& path) {
    // 32768 characters cover the longest extended-length path; when GetLongPathNameW fails, for
    // instance on a path that does not exist, or the buffer is too small, the path is used as
    // given.
    std::wstring longPath(32768, L'\0');
    const DWORD length = ::GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    longPath = length > 0 && length < longPath.size() ? longPath.substr(0, length) : path;
    std::transform(longPath.begin(), longPath.end(), longPath.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    while (!longPath.empty() && (longPath.back() == L'\\' || longPath.back() == L'/')) {
        longPath.pop_back();
    }
    return longPath;
}

struct RunningProgram {
    DWORD processId;
    std::wstring image;  // full path of its program
};

// Processes that cannot be opened or whose image name cannot be read are left out, so the list can
// be partial.
std::vector<RunningProgram> runningPrograms() {
    std::vector<RunningProgram> programs;
    const UniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        throw std::runtime_error("CreateToolhelp32Snapshot failed with " + std::to_string(::GetLastError()));
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW requires dwSize set before the first call.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        const UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) {
            continue;  // gone already, or not ours to look at
        }
        std::wstring image(32768, L'\0');
        DWORD length = static_cast<DWORD>(image.size());
        // On success the in/out length holds the characters written without the terminating null.
        if (::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
            image.resize(length);
            programs.push_back({entry.th32ProcessID, image});
        }
    }
    return programs;
}

// Only the program's direct parent is compared, so a program in a subfolder of the folder does not
// count as in it.
bool isIn(const std::wstring& image, const std::wstring& comparableFolder) {
    return comparablePath(fs::path(image).parent_path().wstring()) == comparableFolder;
}

bool sameProcess(HWND window, DWORD processId) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    return owner == processId;
}

// The member pointer lets TrayWindow and MainWindow share one loop; if the process ends first, the
// result of that last lookup is returned, usually null.
HWND waitForWindow(const HostProcess& process, HWND (HostProcess::*find)() const, std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            found = (process.*find)();
            return found != nullptr || !process.IsRunning();
        },
        timeout);
    return found;
}

}  // namespace

HostProgramFolder::HostProgramFolder() {
    // Only regular files at the top level of the app folder are copied; subfolders are not, and
    // the rule sets are written as placeholders instead.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(MORVANE_APP_DIR))) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), fs::path(path()) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    for (const wchar_t* name : kRuleSetNames) {
        Write(std::wstring(L"Rules\\") + name, "rule-set placeholder\n");
    }
}

// A destructor must not throw, so failures from enumerating or ending processes are swallowed.
HostProgramFolder::~HostProgramFolder() {
    try {
        EndProcessesStartedHere();
    } catch (...) {
        // The folder goes anyway; a process still holding a file keeps it.
    }
}

void HostProgramFolder::WriteBundle(const nlohmann::json& steps) const {
    Write(L"Bundle\\index.windows", steps.dump());
}

void HostProgramFolder::Remove(const std::wstring& name) const {
    // fs::remove returns false when there was nothing to remove, which is turned into an
    // exception.
    if (!fs::remove(fs::path(file(name)))) {
        throw std::runtime_error("the program folder has no such file");
    }
}

std::vector<nlohmann::json> HostProgramFolder::ReadTranscript() const {
    const std::string text = ReadWholeFile(file(L"Bundle\\" + fs::path(kHostTranscriptName).wstring()));
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        // Parsing without exceptions turns a malformed line into a discarded JSON value instead of
        // throwing; text after the last newline is never parsed.
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    return lines;
}

void HostProgramFolder::EndProcessesStartedHere() const {
    const std::wstring folder = comparablePath(path());
    for (const RunningProgram& program : runningPrograms()) {
        if (!isIn(program.image, folder)) {
            continue;
        }
        // A process that cannot be opened for termination is skipped; each one ended gets up to 5
        // seconds to exit before the next is handled.
        const UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, program.processId));
        if (process) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
        }
    }
}

int HostProgramFolder::CountProcessesRunning(const std::wstring& programName) const {
    const std::wstring folder = comparablePath(path());
    // The file name is normalised like the path, so the comparison ignores letter case.
    const std::wstring wanted = comparablePath(programName);
    const std::vector<RunningProgram> programs = runningPrograms();
    return static_cast<int>(std::count_if(programs.begin(), programs.end(), [&](const RunningProgram& program) {
        return isIn(program.image, folder) && comparablePath(fs::path(program.image).filename().wstring()) == wanted;
    }));
}

// The immediately invoked lambda names the output file from a process-wide counter, so successive
// launches in one test run write nuvexwin-output-0.txt, nuvexwin-output-1.txt and so on.
HostProcess::HostProcess(const HostProgramFolder& folder, const std::vector<std::wstring>& arguments)
    : child_(folder.program(), arguments, [&] {
          static std::atomic<unsigned> launches{0};
          return folder.file(L"nuvexwin-output-" + std::to_wstring(launches.fetch_add(1)) + L".txt");
      }(), ChildOptions{folder.path(), {}, 0}),
      launchedAt_(std::chrono::steady_clock::now()) {}

HWND HostProcess::TrayWindow() const { return FindHostTrayWindow(processId()); }
HWND HostProcess::MainWindow() const { return FindHostMainWindow(processId()); }

HWND HostProcess::WaitForTrayWindow(std::chrono::milliseconds timeout) const {
    return waitForWindow(*this, &HostProcess::TrayWindow, timeout);
}

// Unlike WaitForTrayWindow, it never accepts a tray window that is a top-level window.
HWND HostProcess::WaitForMessageOnlyTrayWindow(std::chrono::milliseconds timeout) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            found = FindHostMessageOnlyTrayWindow(processId());
            return found != nullptr || !IsRunning();
        },
        timeout);
    return found;
}

HWND HostProcess::WaitForMainWindow(std::chrono::milliseconds timeout) const {
    return waitForWindow(*this, &HostProcess::MainWindow, timeout);
}

// The condition is checked before the deadline, so even a zero timeout evaluates it once and
// returns true when it already holds.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Each poll rereads the whole transcript and returns the first match in file order; the result is
// empty when nothing matched in time.
std::optional<nlohmann::json> WaitForTranscriptLine(const HostProgramFolder& folder,
                                                    const std::function<bool(const nlohmann::json&)>& matches,
                                                    std::chrono::milliseconds timeout) {
    std::optional<nlohmann::json> found;
    WaitUntil(
        [&] {
            for (const nlohmann::json& line : folder.ReadTranscript()) {
                if (matches(line)) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

HWND FindHostMessageOnlyTrayWindow(DWORD processId) {
    // Each call continues after the previous match, so every message-only window of that class and
    // title is tried, not just the first.
    for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, kHostTrayWindowClass, kHostTrayWindowTitle);
         window != nullptr; window = ::FindWindowExW(HWND_MESSAGE, window, kHostTrayWindowClass, kHostTrayWindowTitle)) {
        if (sameProcess(window, processId)) {
            return window;
        }
    }
    return nullptr;
}

bool SameFolder(const std::wstring& left, const std::wstring& right) {
    return comparablePath(left) == comparablePath(right);
}

HWND FindHostTrayWindow(DWORD processId) {
    // Under Wine 8 a window created with the parent HWND_MESSAGE sometimes ends
    // up as a hidden top-level window (when the creating thread found no
    // message-window parent in its desktop), so the top-level windows are searched too.
    for (const HWND parent : {HWND_MESSAGE, HWND{}}) {
        for (HWND window = ::FindWindowExW(parent, nullptr, kHostTrayWindowClass, kHostTrayWindowTitle);
             window != nullptr; window = ::FindWindowExW(parent, window, kHostTrayWindowClass, kHostTrayWindowTitle)) {
            if (sameProcess(window, processId)) {
                return window;
            }
        }
    }
    return nullptr;
}

// EnumWindows visits top-level windows only; the callback returns FALSE to stop at the first
// window of the process with the main title.
HWND FindHostMainWindow(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            // Titles longer than the 63-character buffer are cut off and so never equal the main
            // title.
            wchar_t title[64] = {};
            ::GetWindowTextW(window, title, static_cast<int>(std::size(title)));
            if (sameProcess(window, search.processId) && std::wstring_view(title) == kHostMainWindowTitle) {
                search.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsCallResult(const nlohmann::json& line, const std::string& call) {
    // Any line with a matching call and a result key counts, whatever the result's value.
    return line.is_object() && line.value("call", "") == call && line.contains("result");
}

bool IsWindowStateEvent(const nlohmann::json& line, const std::string& state) {
    // The payload must equal the state string itself, not merely contain it.
    return line.is_object() && line.value("event", "") == "nuvexWindowStateChanged" && line.contains("payload") &&
           line["payload"] == state;
}

}  // namespace halvora::testing
