// Opening the installed-apps folder: Wine's shell starts its explorer.exe with
// "shell:AppsFolder"; the explorer started here is ended again.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "host/installed_apps.h"
#include "system_test_support.h"

namespace nuvexwin {
namespace {

using namespace nuvexwin::testing;
using namespace std::chrono_literals;

class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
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
};

TEST_F(InstalledAppsTest, OpenInstalledAppsFolder_Wine_ShellAcceptsExplorer) {
    EXPECT_TRUE(OpenInstalledAppsFolder());
}

// Windows would find a bare "explorer.exe" in the current folder before the
// Windows folder; the full path leaves such a file alone.
TEST_F(InstalledAppsTest, OpenInstalledAppsFolder_ExplorerInCurrentFolder_NotStarted) {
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
    EXPECT_EQ(marker.WaitForContent(1500ms), std::nullopt) << "the explorer.exe of the current folder ran";
    EndChildProcessesNotIn(childrenBefore_, 2s);
    ::DeleteFileW(fake.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace nuvexwin
