// Opening the installed-apps folder: Wine's shell starts its explorer.exe with
// "shell:AppsFolder"; the explorer started here is ended again. What the
// shell is handed is seen through the host's seam, which still calls it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "common/win32/text_conversion.h"
#include "host/installed_apps.h"
#include "system_test_support.h"

namespace nuvexwin {
namespace {

using namespace nuvexwin::testing;
using namespace std::chrono_literals;

// One ShellExecuteW call as the host made it.
struct ShellStart {
    bool ownerGiven = true;
    std::wstring verb;
    std::wstring file;
    std::wstring parameters;
    bool directoryGiven = true;
    int show = -1;
};
std::vector<ShellStart> g_starts;

std::wstring TextOrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

HINSTANCE RecordShellExecute(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                             const wchar_t* directory, int show) noexcept {
    g_starts.push_back(
        {owner != nullptr, TextOrEmpty(verb), TextOrEmpty(file), TextOrEmpty(parameters), directory != nullptr, show});
    return RealHostSystemCalls().shellExecute(owner, verb, file, parameters, directory, show);
}

class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_starts.clear();
        HostSystem().shellExecute = &RecordShellExecute;
        // Wine starts its desktop process on the first use of the desktop;
        // have that happen before the lists of started processes are compared.
        ::GetDesktopWindow();
        childrenBefore_ = ChildProcessIds();
    }
    void TearDown() override {
        // Without a display Wine's explorer ends by itself; with one it stays.
        EndChildProcessesNotIn(childrenBefore_, 2s);
    }

    std::set<DWORD> childrenBefore_;
    ScopedHostSystemCalls seam_;
};

TEST_F(InstalledAppsTest, OpenInstalledAppsFolder_Wine_ShellOpensAppsFolderWithWindowsExplorer) {
    EXPECT_TRUE(OpenInstalledAppsFolder());

    ASSERT_EQ(g_starts.size(), 1u);
    const ShellStart& start = g_starts[0];
    EXPECT_FALSE(start.ownerGiven);
    EXPECT_EQ(start.verb, L"open");
    EXPECT_TRUE(SamePath(start.file, WindowsFolder() + L"\\explorer.exe")) << morvane::win32::WideToUtf8(start.file);
    EXPECT_EQ(start.parameters, L"shell:AppsFolder");
    EXPECT_FALSE(start.directoryGiven);
    EXPECT_EQ(start.show, SW_SHOWNORMAL);
}

// Windows would find a bare "explorer.exe" in the current folder before the
// Windows folder: the shell is handed the Windows folder's one by its full path.
TEST_F(InstalledAppsTest, OpenInstalledAppsFolder_ExplorerInCurrentFolder_WindowsExplorerHandedByFullPath) {
    const std::wstring folder = CreateTemporaryFolder(L"current");
    const std::wstring fake = folder + L"\\explorer.exe";
    ASSERT_TRUE(::CopyFileW(TestProgramPath().c_str(), fake.c_str(), FALSE));
    std::vector<wchar_t> previous(32768);
    ASSERT_GT(::GetCurrentDirectoryW(static_cast<DWORD>(previous.size()), previous.data()), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
    ChildMarker marker(L"fake_explorer");

    const bool opened = OpenInstalledAppsFolder();
    ::SetCurrentDirectoryW(previous.data());

    EXPECT_TRUE(opened);
    ASSERT_EQ(g_starts.size(), 1u);
    EXPECT_TRUE(SamePath(g_starts[0].file, WindowsFolder() + L"\\explorer.exe"))
        << morvane::win32::WideToUtf8(g_starts[0].file);
    EXPECT_EQ(marker.WaitForContent(1500ms), std::nullopt) << "the explorer.exe of the current folder ran";
    EndChildProcessesNotIn(childrenBefore_, 2s);
    ::DeleteFileW(fake.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace nuvexwin
