// quitApp for real: it ends a host process (tests/module/module_test_host.cpp)
// with exit code 0, keeps what the standard streams held, runs none of the
// host's own shutdown, and leaves no core behind.
#include <winsock2.h>
#include <windows.h>

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/win32/child_process.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;

struct HostRun {
    std::optional<DWORD> exitCode;
    std::string output;
};

HostRun RunHost(const std::wstring& mode, const LocalAppData& appData) {
    const TemporaryFolder folder;
    ChildOptions options;
    options.environment.push_back(L"LOCALAPPDATA=" + appData.path());
    const std::wstring host = runtime::JoinPath(runtime::HostExecutableDirectory(), L"module_test_host.exe");
    ChildProcess child(host, {mode}, folder.file(L"output.txt"), options);
    HostRun run;
    run.exitCode = child.WaitForExit(40s);
    // The C runtime writes standard output in text mode: CR LF line ends.
    for (const char c : ReadWholeFile(folder.file(L"output.txt"))) {
        if (c != '\r') {
            run.output += c;
        }
    }
    return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void ExpectQuitByQuitApp(const HostRun& run) {
    ASSERT_TRUE(run.exitCode.has_value()) << "the host did not end; output:\n" << run.output;
    EXPECT_EQ(*run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "pending host output")) << "the standard output was not flushed:\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "quitApp returned")) << run.output;
    EXPECT_FALSE(Contains(run.output, "host static destructor ran")) << "the host's shutdown ran:\n" << run.output;
}

TEST(QuitAppProcess, RealLibrary_EndsTheHostWithZeroAndNoneOfItsShutdown) {
    const LocalAppData appData;

    const HostRun run = RunHost(L"quit-library", appData);

    ExpectQuitByQuitApp(run);
    EXPECT_TRUE(Contains(run.output, "load Dll fail:\n{\"status\":\"stopped\"}\n")) << run.output;
}

TEST(QuitAppProcess, PackagedHostWithACore_StopsTheCoreAndKeepsTheStoredRows) {
    const LocalAppData appData;
    const std::wstring localFolder = appData.path() + L"\\Packages\\MorvaneVPN_8wekyb3d8bbwe\\LocalState";

    const HostRun run = RunHost(L"quit-packaged", appData);

    ExpectQuitByQuitApp(run);
    ASSERT_TRUE(Contains(run.output, "{\"started\":\"running\"}")) << run.output;
    // The core that the host started, by its own account.
    std::istringstream processLog(ReadWholeFile(localFolder + L"\\sing-box-process.log"));
    DWORD core = 0;
    for (std::string line; std::getline(processLog, line);) {
        if (line.rfind("INFO process ", 0) == 0 && Contains(line, " listening on ")) {
            core = static_cast<DWORD>(std::stoul(line.substr(13)));
        }
    }
    ASSERT_NE(core, 0u);
    EXPECT_FALSE(ProcessIsRunning(core));
    // Stopped by quitApp through the process manager, not by the end of its job.
    EXPECT_TRUE(Contains(ReadWholeFile(localFolder + L"\\sing-box-native.log"),
                         "Stopping MorvaneCore.exe pid " + std::to_string(core) + ": stop requested"));

    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Narrow(localFolder + L"\\halvora.db").c_str(), &database, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT item_value FROM key_value_store WHERE item_key = 'K'", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "kept");
    sqlite3_finalize(statement);
    sqlite3_close(database);
}

// The real library's activation-factory cache holds a factory of a class
// library that is detached before it at the end of the process: the way out
// must not release it.
class CachedFactoryAtExit : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(CachedFactoryAtExit, IsLeftAloneAndTheHostEndsWithZero) {
    const LocalAppData appData;

    const HostRun run = RunHost(GetParam(), appData);

    ASSERT_TRUE(run.exitCode.has_value()) << "the host did not end; output:\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "released after its library was detached")) << run.output;
    EXPECT_EQ(*run.exitCode, 0u) << run.output;
    // The factory came from the stand-in class library, so the cache held it.
    EXPECT_TRUE(Contains(run.output, "E_NO_DEVICE_ID")) << run.output;
    if (std::wstring(GetParam()) == L"quit-cached") {
        ExpectQuitByQuitApp(run);
    } else {
        EXPECT_TRUE(Contains(run.output, "returning from main")) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, CachedFactoryAtExit, ::testing::Values(L"quit-cached", L"exit-cached"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::wstring(info.param) == L"quit-cached" ? std::string("QuitApp")
                                                                               : std::string("ReturnFromMain");
                         });

}  // namespace
}  // namespace halvora::testing
