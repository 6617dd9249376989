// The native log on the real file system, the last line of the core's
// process log, and the message forms of Windows errors and exit codes.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvora/runtime/message_text.h"
#include "halvora/runtime/runtime_paths.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/runtime/support/test_peer.h"

namespace halvora::testing {
namespace {

using Peer = SingBoxClientTestPeer;

// Built in the same fixed-width, zero-padded form as the log's stamp. With four-digit years,
// comparing as strings orders them by time.
std::string LocalTimeStamp() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// Fills the file with count bytes of 'z', writing in 64 KiB chunks. The final chunk is min(left,
// 65536), so 2'097'153 ends with a single byte.
void WriteBytes(const std::wstring& path, std::size_t count) {
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    const std::string block(64 * 1024, 'z');
    for (std::size_t left = count; left > 0;) {
        const std::size_t chunk = std::min(left, block.size());
        std::fwrite(block.data(), 1, chunk, file);
        left -= chunk;
    }
    std::fclose(file);
}

class NativeLog : public ::testing::Test {
protected:
    // The native log file inside the runtime folder that LocalAppData provides.
    std::wstring logPath() const { return appData_.runtimeFile(L"sing-box-native.log"); }

    LocalAppData appData_;
};

// The stamps taken just before and just after the write bracket the logged stamp. The pid must be
// this test process, since DebugLog runs in it.
TEST_F(NativeLog, Line_HasLocalTimePidTagMessageAndLineFeed) {
    const std::string before = LocalTimeStamp();
    Peer::DebugLog("Stopping MorvaneCore.exe pid 5120: stop requested");
    const std::string after = LocalTimeStamp();
    const std::string text = appData_.NativeLogText();
    const std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[pid (\d+)\] \[Halvora\]\[sing-box\] )"
                          R"(Stopping MorvaneCore\.exe pid 5120: stop requested\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_GE(match[1].str(), before);
    EXPECT_LE(match[1].str(), after);
    EXPECT_EQ(match[2].str(), std::to_string(::GetCurrentProcessId()));
}

TEST_F(NativeLog, Lines_AreAppendedInOrder_AnEmbeddedBreakKeepsOneStamp) {
    Peer::DebugLog("first");
    Peer::DebugLog("second\nthird");
    const std::vector<std::string> messages = appData_.NativeLogMessages();
    // The embedded break splits into two messages when read back, though only one stamp was
    // written for them.
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "second", "third"}));
    const std::string text = appData_.NativeLogText();
    // Three line feeds in total: one appended to each of the two calls, plus the embedded one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("] second\nthird\n"), std::string::npos);
}

TEST_F(NativeLog, AtExactlyTwoMebibytes_IsAppendedTo) {
    ASSERT_TRUE(runtime::EnsureDirectory(appData_.runtimeFolder()));
    WriteBytes(logPath(), 2'097'152);
    Peer::DebugLog("appended");
    const std::string text = appData_.NativeLogText();
    ASSERT_GT(text.size(), 2'097'152u);
    // The first byte that is not 'z' sits right at the old end, so the old content was kept and
    // only appended to.
    EXPECT_EQ(text.find_first_not_of('z'), 2'097'152u);
    const std::string line = text.substr(2'097'152);
    EXPECT_TRUE(line.ends_with("[Halvora][sing-box] appended\n")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(NativeLog, OneByteOverTwoMebibytes_IsEmptiedFirst) {
    ASSERT_TRUE(runtime::EnsureDirectory(appData_.runtimeFolder()));
    WriteBytes(logPath(), 2'097'153);
    Peer::DebugLog("first after emptying");
    EXPECT_EQ(appData_.NativeLogMessages(), std::vector<std::string>{"first after emptying"});
    // Below 200 bytes means only the new line remains, since the 2 MiB of filler is gone.
    EXPECT_LT(appData_.NativeLogText().size(), 200u);
}

TEST_F(NativeLog, RemovedRuntimeFolder_IsCreatedAgainByTheNextLine) {
    Peer::DebugLog("before");
    // The file is deleted before the folder, because RemoveDirectoryW only removes an empty
    // folder.
    ASSERT_TRUE(::DeleteFileW(logPath().c_str()));
    ASSERT_TRUE(::RemoveDirectoryW(appData_.runtimeFolder().c_str()));
    Peer::DebugLog("after");
    EXPECT_TRUE(runtime::DirectoryExists(appData_.runtimeFolder()));
    EXPECT_EQ(appData_.NativeLogMessages(), std::vector<std::string>{"after"});
}

TEST_F(NativeLog, FileLockedByAnotherWriter_LineIsDroppedSilently) {
    Peer::DebugLog("kept");
    // Share mode 0 bars every other opener. The logger's open fails, and that line is lost without
    // any error reaching the caller.
    HANDLE locked = ::CreateFileW(logPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    Peer::DebugLog("dropped");
    ::CloseHandle(locked);
    Peer::DebugLog("kept again");
    EXPECT_EQ(appData_.NativeLogMessages(), (std::vector<std::string>{"kept", "kept again"}));
}

TEST_F(NativeLog, ManyThreads_EveryLineStaysWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread] {
            for (int line = 0; line < kLines; ++line) {
                Peer::DebugLog("thread " + std::to_string(thread) + " line " + std::to_string(line) +
                               std::string(200, 'x'));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> messages = appData_.NativeLogMessages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::regex whole(R"(thread \d line \d+x{200})");
    for (const std::string& message : messages) {
        EXPECT_TRUE(std::regex_match(message, whole)) << message;
    }
}

// Here the text is a file's whole content, not a window already cut from it.
struct LastLineCase {
    const char* name;
    std::string contents;
    std::string last;
};

void PrintTo(const LastLineCase& row, std::ostream* out) { *out << row.name; }

class ReadLastLogLineTest : public ::testing::TestWithParam<LastLineCase> {};

// Writes the row's content to a fresh temporary file and reads its last line through the client.
TEST_P(ReadLastLogLineTest, GivesTheLastNonEmptyLineOfTheFilesEnd) {
    TemporaryFolder folder;
    folder.Write(L"process.log", GetParam().contents);
    EXPECT_EQ(Peer::ReadLastLogLine(folder.file(L"process.log")), GetParam().last);
}

// 20,000 bytes: only bytes 11,808 to 19,999 are read, so of "ZW" + line
// feeds exactly the "W" at 11,808 is seen.
const std::string kTwentyThousand = std::string(11807, 'A') + "ZW" + std::string(8191, '\n');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLastLogLineTest,
    ::testing::Values(LastLineCase{"Empty", "", ""}, LastLineCase{"OnlyBreaksAndSpaces", "\n  \r\n\t\n ", ""},
                      LastLineCase{"CrLfThenEmptyLine", "first\nsecond\r\n\n", "second"},
                      LastLineCase{"NoLineFeed", "  INFO only line  ", "INFO only line"},
                      LastLineCase{"WindowOfTheLast8192Bytes", kTwentyThousand, "W"},
                      LastLineCase{"LineOf1200Bytes", "x\n" + std::string(1200, 'q') + "\n", std::string(1200, 'q')},
                      LastLineCase{"LineOf1201Bytes", std::string(1201, 'q'), std::string(1200, 'q') + "..."}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a missing file and a folder path give empty text rather than an error.
TEST(ReadLastLogLine, MissingFileOrFolder_GivesEmptyText) {
    TemporaryFolder folder;
    EXPECT_EQ(Peer::ReadLastLogLine(folder.file(L"missing.log")), "");
    EXPECT_EQ(Peer::ReadLastLogLine(folder.path()), "");
}

// The writer allows read, write and delete sharing and stays open during the read. The reader
// succeeds even so.
TEST(ReadLastLogLine, FileStillOpenForWriting_IsRead) {
    TemporaryFolder folder;
    HANDLE writer = ::CreateFileW(folder.file(L"live.log").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(writer, "INFO one\nINFO two\n", 18, &written, nullptr);
    EXPECT_EQ(Peer::ReadLastLogLine(folder.file(L"live.log")), "INFO two");
    ::CloseHandle(writer);
}

// The system's own text of a code, as FormatMessageW gives it, trimmed.
std::optional<std::string> SystemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // A length of 0 means the system has no text for the code. No buffer was allocated in that
    // case, so nothing needs freeing.
    if (length == 0) {
        return std::nullopt;
    }
    std::string text = Narrow(std::wstring(buffer, length));
    ::LocalFree(buffer);
    // The system text ends with \r\n and may end with spaces. These are trimmed so the result
    // compares to the client's single-line form.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

TEST(WindowsErrorMessage, IsTheSystemTextWithoutLineBreakAndTheCode) {
    // Each of these codes must have system text. The expected form is that text followed by the
    // code in parentheses, with no line feed.
    for (const DWORD code : {2ul, 5ul, 87ul, 193ul}) {
        const std::optional<std::string> system = SystemText(code);
        ASSERT_TRUE(system.has_value()) << code;
        ASSERT_FALSE(system->empty()) << code;
        EXPECT_EQ(Peer::WindowsErrorMessage(code), *system + " (" + std::to_string(code) + ")");
        EXPECT_EQ(Peer::WindowsErrorMessage(code).find('\n'), std::string::npos);
    }
}

TEST(WindowsErrorMessage, CodeWithoutSystemText_SaysWindowsError) {
    // 0x2ABCDEF1 is 717020913 in decimal. The assert first confirms the system has no text for it,
    // so the fallback wording is what gets tested.
    constexpr DWORD kUnknown = 0x2ABCDEF1;
    ASSERT_FALSE(SystemText(kUnknown).has_value());
    EXPECT_EQ(Peer::WindowsErrorMessage(kUnknown), "Windows error (717020913)");
}

TEST(ExitCodeMessage, GivesDecimalAndHexadecimal) {
    // 259 is 0x103, printed as eight uppercase hex digits with zero padding: 0x00000103.
    EXPECT_EQ(Peer::ExitCodeMessage(259), "exit code 259 (0x00000103)");
    EXPECT_EQ(Peer::ExitCodeMessage(3221225786ul), "exit code 3221225786 (0xC000013A)");
}

}  // namespace
}  // namespace halvora::testing
