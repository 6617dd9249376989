/*
 * ChildProcess starts a program with CreateProcessW, sending its standard output and error to one
 * inheritable file and giving it the test's environment plus the caller's additions. It keeps the
 * process handle, which WaitForExit, IsRunning and Terminate use, and the destructor ends a child
 * that is still running. ReadWholeFile and LastNonEmptyLine read the output back. TemporaryFolder
 * makes a folder with a distinct name for each instance and removes it on destruction.
 */
#include "child_process.h"

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace halvora::testing {
namespace {

// Wine, starting many processes at once, now and then fails a start with
// ERROR_INTERNAL_ERROR. scripts/test-all.sh recognises this text (a test
// whose only failure it is runs again, and the run's summary says so).
constexpr char kWineStartFailure[] =
    "Wine could not start a process of this test (CreateProcessW failed with ERROR_INTERNAL_ERROR): "
    "no fault of the code under test";

// Arguments are wrapped without escaping, so callers pass ones that hold no double quote.
std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// The test's environment block with `additions` appended (later entries win
// where Windows looks a name up, since it takes the first; so drop old ones).
std::wstring environmentBlock(const std::vector<std::wstring>& additions) {
    std::wstring block;
    wchar_t* current = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries that ends at an empty entry, hence the stop on
    // a leading NUL.
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        bool replaced = false;
        for (const std::wstring& addition : additions) {
            const std::size_t equals = addition.find(L'=');
            // Compares the name together with its '=' and ignoring case, as Windows does: "Path=x"
            // drops an inherited "PATH=...", while "PATHEXT=..." survives.
            replaced = replaced || _wcsnicmp(text.c_str(), addition.c_str(), equals + 1) == 0;
        }
        if (!replaced) {
            block += text;
            block.push_back(L'\0');
        }
    }
    ::FreeEnvironmentStringsW(current);
    for (const std::wstring& addition : additions) {
        block += addition;
        block.push_back(L'\0');
    }
    // The extra NUL ends the whole block, after the NUL of its last entry.
    block.push_back(L'\0');
    return block;
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                           const std::wstring& outputPath, const ChildOptions& options) {
    // Inheritable so the child receives the file handle; CreateProcessW below also passes TRUE for
    // inheriting handles.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    // CREATE_ALWAYS truncates output from an earlier run; the share flags let the test read or
    // delete the file while the child still writes.
    morvane::win32::UniqueFileHandle output(::CreateFileW(outputPath.c_str(), GENERIC_WRITE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) {
        throw std::runtime_error("cannot create the child's output file");
    }
    std::wstring commandLine = quoted(program);
    for (const std::wstring& argument : arguments) {
        commandLine += L" " + quoted(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    std::wstring environment = environmentBlock(options.environment);
    PROCESS_INFORMATION info{};
    // CREATE_UNICODE_ENVIRONMENT matches the wide-character block; commandLine is passed as
    // mutable data because CreateProcessW may write into it.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          options.creationFlags | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                          options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(), &startup, &info)) {
        const DWORD error = ::GetLastError();
        // Reported with the fixed text the test script looks for, so such a failure can be run
        // again.
        if (error == ERROR_INTERNAL_ERROR) {
            throw std::runtime_error(kWineStartFailure);
        }
        throw std::runtime_error("CreateProcessW failed with " + std::to_string(error));
    }
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    processId_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() { Terminate(); }

std::optional<DWORD> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    // A time-out or a failed wait both give no value.
    if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

// A zero time-out gives WAIT_TIMEOUT only while the process has not ended; an ended process or an
// invalid handle makes this false.
bool ChildProcess::IsRunning() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// Exit code 1; the wait of up to 5 s lets the termination finish, so the child's files are
// released before a TemporaryFolder removes them.
void ChildProcess::Terminate() {
    if (process_ && IsRunning()) {
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

std::string ReadWholeFile(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string LastNonEmptyLine(const std::string& text) {
    // For "a\nb\r\n\r\n", end lands on 'b', the break before it is the '\n', and the result is
    // "b"; a text of only line ends gives "".
    const std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) {
        return {};
    }
    const std::size_t lineBreak = text.find_last_of("\r\n", end);
    const std::size_t start = lineBreak == std::string::npos ? 0 : lineBreak + 1;
    return text.substr(start, end + 1 - start);
}

TemporaryFolder::TemporaryFolder() {
    // The process id keeps names apart across concurrent test programs, and the atomic counter
    // keeps them apart within one program, across threads too.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   (L"morvane-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(counter.fetch_add(1)));
    std::filesystem::create_directories(folder);
    path_ = folder.wstring();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;  // a child still holding a file must not fail the test
    std::filesystem::remove_all(path_, ignored);
}

void TemporaryFolder::Write(const std::wstring& name, const std::string& bytes) const {
    const std::filesystem::path target = std::filesystem::path(path_) / name;
    // Creates the parent folders for a name such as "rules\\x"; write failures are not reported.
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
}

}  // namespace halvora::testing
