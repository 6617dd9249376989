// The desktop shortcut, written and read back for real through the Shell link
// object; package identity is answered through the host's seam.
#include <winsock2.h>
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvora_test_support_embedded.h"
#include "host/desktop_shortcut.h"
#include "host/host_system_calls.h"
#include "platform/react-native/com/com_ptr.h"
#include "system_test_support.h"
#include "tests/module/support/debug_output.h"
#include "tests/support/test_text.h"

namespace nuvexwin {
namespace {

using morvane::com::com_ptr;
using namespace nuvexwin::testing;
using halvora::testing::DebugOutputCapture;

// The line the host writes to debug output when it cannot write the shortcut. Tests count it with
// DebugOutputCapture: zero after a good write, and exactly one when a folder holds the shortcut's
// name.
constexpr char kFailureLine[] = "Unable to create the Morvane VPN desktop shortcut.\n";

// Enters an apartment for a helper's own COM calls and leaves it again.
struct ComScope {
    // CoInitializeEx returns S_FALSE when the thread is already in an apartment of this kind. That
    // still counts as success and is balanced by CoUninitialize. If the thread is in a
    // multithreaded apartment, the call fails with RPC_E_CHANGED_MODE, nothing is undone, and the
    // helper's calls run in the apartment already there.
    ComScope() : result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result)) {
            ::CoUninitialize();
        }
    }
    HRESULT result;
};

// The fields read back from a .lnk file. The -1 defaults never reach a test, because ReadShortcut
// returns nullopt unless every getter succeeded.
struct ShortcutFields {
    std::wstring target;
    std::wstring arguments;
    std::wstring description;
    std::wstring iconPath;
    int iconIndex = -1;
    int showCommand = -1;
};

// Loads the file read-only through IPersistFile, then reads each field through one reused buffer.
// Any failing call gives nullopt, so a test's single has_value assertion covers creation, loading
// and every getter.
std::optional<ShortcutFields> ReadShortcut(const std::wstring& path) {
    const ComScope com;
    com_ptr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
        return std::nullopt;
    }
    com_ptr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) || FAILED(file->Load(path.c_str(), STGM_READ))) {
        return std::nullopt;
    }
    ShortcutFields fields;
    // 32768 wide characters holds the longest extended-length path, so no getter truncates a field
    // the host could have written.
    std::vector<wchar_t> buffer(32768);
    const int size = static_cast<int>(buffer.size());
    // SLGP_RAWPATH returns the target as stored, without expanding environment strings, so it is
    // compared with exactly what the host wrote.
    if (FAILED(link->GetPath(buffer.data(), size, nullptr, SLGP_RAWPATH))) {
        return std::nullopt;
    }
    fields.target = buffer.data();
    // Cleared before each getter, so a getter that succeeds without writing leaves an empty field
    // rather than the previous field's text.
    buffer[0] = L'\0';
    if (FAILED(link->GetArguments(buffer.data(), size))) {
        return std::nullopt;
    }
    fields.arguments = buffer.data();
    buffer[0] = L'\0';
    if (FAILED(link->GetDescription(buffer.data(), size))) {
        return std::nullopt;
    }
    fields.description = buffer.data();
    buffer[0] = L'\0';
    if (FAILED(link->GetIconLocation(buffer.data(), size, &fields.iconIndex))) {
        return std::nullopt;
    }
    fields.iconPath = buffer.data();
    if (FAILED(link->GetShowCmd(&fields.showCommand))) {
        return std::nullopt;
    }
    return fields;
}

// A shortcut written by someone else: another target, arguments and description.
bool WriteForeignShortcut(const std::wstring& path, const std::wstring& target) {
    const ComScope com;
    com_ptr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
        return false;
    }
    link->SetPath(target.c_str());
    link->SetArguments(L"--from-an-old-install");
    link->SetDescription(L"Old shortcut");
    link->SetShowCmd(SW_SHOWMINNOACTIVE);
    com_ptr<IPersistFile> file;
    return SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())) &&
           SUCCEEDED(file->Save(path.c_str(), TRUE));
}

// GetCurrentPackageFamilyName as a test scripts it: one answer per call.
struct PackageAnswer {
    // The result is returned as is; length is written back to the caller's *length; familyName is
    // copied only when present and when the caller's buffer fits it.
    LONG result = ERROR_SUCCESS;
    UINT32 length = 0;
    std::optional<std::wstring> familyName;
};
// Records *length on entry and whether a buffer came with it, so a test can check the
// ask-for-length-then-name order.
struct PackageCall {
    UINT32 lengthIn = 0;
    bool withBuffer = false;
};
// File-scope queue and call log shared by the scripted function and the tests. Every test that
// installs the script clears both first, because an earlier test may have left entries.
std::deque<PackageAnswer> packageAnswers;
std::vector<PackageCall> packageCalls;

// Logs the call, then pops the next answer. Once the queue is empty it answers
// APPMODEL_ERROR_NO_PACKAGE, the answer of a process without a package.
LONG ScriptedPackageFamilyName(UINT32* length, PWSTR name) noexcept {
    packageCalls.push_back({*length, name != nullptr});
    if (packageAnswers.empty()) {
        return APPMODEL_ERROR_NO_PACKAGE;
    }
    const PackageAnswer answer = packageAnswers.front();
    packageAnswers.pop_front();
    // Like the system: the name is written only into a buffer that holds it.
    if (answer.familyName && name != nullptr && *length > answer.familyName->size()) {
        answer.familyName->copy(name, answer.familyName->size());
        name[answer.familyName->size()] = L'\0';
    }
    *length = answer.length;
    return answer.result;
}

void AnswerPackaged(const std::wstring& familyName) {
    // The length counts the terminating null: a 25-character name gives 26.
    const auto length = static_cast<UINT32>(familyName.size() + 1);
    // The system's two steps: a first call answered with ERROR_INSUFFICIENT_BUFFER and the needed
    // length, then a second call answered with the name. A third call would get
    // APPMODEL_ERROR_NO_PACKAGE.
    packageAnswers = {{ERROR_INSUFFICIENT_BUFFER, length, std::nullopt}, {ERROR_SUCCESS, length, familyName}};
    packageCalls.clear();
    // Installed only after the queue is filled. The fixture's ScopedHostSystemCalls puts the real
    // call back when the test ends.
    HostSystem().getCurrentPackageFamilyName = &ScriptedPackageFamilyName;
}

std::wstring Widen(const std::string& text) {
    // Each byte becomes one wchar_t of the same value, so "A" (0x41) becomes L'A'.
    return std::wstring(text.begin(), text.end());  // the table's names are ASCII
}

// Each test starts and ends without "Morvane VPN.lnk" (file or folder) on the desktop.
class DesktopShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path comes from the code under test. Removing whatever is there first keeps a
        // shortcut left by an earlier run from making DesktopShortcutExists true.
        path_ = GetDesktopShortcutPath();
        ASSERT_FALSE(path_.empty());
        RemoveShortcut();
    }
    void TearDown() override { RemoveShortcut(); }

    // Both calls run because the name may be taken by a file or by an empty folder. Each call
    // fails without effect on the other kind.
    void RemoveShortcut() const {
        ::DeleteFileW(path_.c_str());
        ::RemoveDirectoryW(path_.c_str());
    }

    std::wstring path_;
    // Its destructor restores the real system calls after every test, including the ones that
    // scripted package identity.
    ScopedHostSystemCalls seam_;
};

TEST_F(DesktopShortcutTest, GetDesktopShortcutPath_Wine_IsShortcutFileInUserDesktopFolder) {
    std::vector<wchar_t> profile(32768);
    // When the value fits, GetEnvironmentVariableW returns its length without the terminator, so
    // the string is built from exactly that many characters.
    const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), static_cast<DWORD>(profile.size()));
    ASSERT_GT(length, 0u);
    EXPECT_TRUE(SamePath(path_, std::wstring(profile.data(), length) + L"\\Desktop\\Morvane VPN.lnk")) << path_;

    // Cuts the path at the last backslash, so the folder part can be checked to be an existing
    // directory.
    const std::wstring folder = path_.substr(0, path_.rfind(L'\\'));
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(DesktopShortcutTest, DesktopShortcutExists_NoShortcut_False) {
    EXPECT_FALSE(DesktopShortcutExists());
}

// No answer is scripted. Under Wine the real call reports no package, so the shortcut targets the
// test program itself.
TEST_F(DesktopShortcutTest, CreateDesktopShortcutFile_Unpackaged_WritesShortcutToProgram) {
    DebugOutputCapture debugOutput;
    ASSERT_TRUE(CreateDesktopShortcutFile());

    EXPECT_TRUE(DesktopShortcutExists());
    const auto fields = ReadShortcut(path_);
    ASSERT_TRUE(fields.has_value());
    const std::wstring program = TestProgramPath();
    EXPECT_TRUE(SamePath(fields->target, program)) << fields->target;
    EXPECT_EQ(fields->arguments, L"");
    EXPECT_EQ(fields->description, L"Launch Morvane VPN");
    EXPECT_TRUE(SamePath(fields->iconPath, program)) << fields->iconPath;
    EXPECT_EQ(fields->iconIndex, 0);
    EXPECT_EQ(fields->showCommand, SW_SHOWNORMAL);
    EXPECT_EQ(debugOutput.Count(kFailureLine), 0);
}

// With a package family name, the target becomes the Windows folder's explorer.exe with an
// AppsFolder argument built from the name. The icon still comes from the program.
TEST_F(DesktopShortcutTest, CreateDesktopShortcutFile_Packaged_StartsAppThroughWindowsExplorer) {
    AnswerPackaged(L"Morvane.VPN_8wekyb3d8bbwe");
    ASSERT_TRUE(CreateDesktopShortcutFile());

    const auto fields = ReadShortcut(path_);
    ASSERT_TRUE(fields.has_value());
    EXPECT_TRUE(SamePath(fields->target, WindowsFolder() + L"\\explorer.exe")) << fields->target;
    EXPECT_EQ(fields->arguments, L"shell:AppsFolder\\Morvane.VPN_8wekyb3d8bbwe!App");
    EXPECT_EQ(fields->description, L"Launch Morvane VPN");
    EXPECT_TRUE(SamePath(fields->iconPath, TestProgramPath())) << fields->iconPath;
    EXPECT_EQ(fields->iconIndex, 0);
    EXPECT_EQ(fields->showCommand, SW_SHOWNORMAL);
}

// An existing .lnk with another target, arguments, description and show command is overwritten,
// and every field reads back as the host's.
TEST_F(DesktopShortcutTest, CreateDesktopShortcutFile_ForeignShortcut_PointsItToProgramAgain) {
    ASSERT_TRUE(WriteForeignShortcut(path_, WindowsFolder() + L"\\notepad.exe"));
    ASSERT_TRUE(DesktopShortcutExists());

    ASSERT_TRUE(CreateDesktopShortcutFile());

    const auto fields = ReadShortcut(path_);
    ASSERT_TRUE(fields.has_value());
    EXPECT_TRUE(SamePath(fields->target, TestProgramPath())) << fields->target;
    EXPECT_EQ(fields->arguments, L"");
    EXPECT_EQ(fields->description, L"Launch Morvane VPN");
    EXPECT_EQ(fields->showCommand, SW_SHOWNORMAL);
}

// A folder with the shortcut's name does not count as a shortcut. Writing fails, logs the failure
// line once, and leaves the folder in place.
TEST_F(DesktopShortcutTest, FolderWithShortcutName_NeitherExistsNorIsWritten) {
    ASSERT_TRUE(::CreateDirectoryW(path_.c_str(), nullptr));
    DebugOutputCapture debugOutput;

    EXPECT_FALSE(DesktopShortcutExists());
    EXPECT_FALSE(CreateDesktopShortcutFile());

    EXPECT_EQ(debugOutput.Count(kFailureLine), 1);
    EXPECT_NE(::GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// The calling thread's apartment before the call; it must be the same afterwards.
enum class Apartment { None, SingleThreaded, MultiThreaded };

struct ApartmentOutcome {
    bool written = false;
    // Starts as E_FAIL, and written starts false, so a thread that could not enter its apartment
    // shows up as a failed write.
    HRESULT typeResult = E_FAIL;
    APTTYPE type = APTTYPE_CURRENT;
};

// Runs the host's call on a new thread, so the apartment tested is that thread's own and the test
// thread is untouched. The thread is joined before returning, so the captured outcome outlives it.
// CoGetApartmentType is asked after the host's call and before this thread leaves its own
// apartment.
ApartmentOutcome CreateOnThreadIn(Apartment apartment) {
    ApartmentOutcome outcome;
    std::thread([&] {
        // Starts as S_FALSE so that, for None, FAILED is false and the host's call runs on a
        // thread with no apartment.
        HRESULT entered = S_FALSE;
        if (apartment == Apartment::SingleThreaded) {
            entered = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        } else if (apartment == Apartment::MultiThreaded) {
            entered = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        }
        if (FAILED(entered)) {
            return;
        }
        outcome.written = CreateDesktopShortcutFile();
        APTTYPEQUALIFIER qualifier{};
        outcome.typeResult = ::CoGetApartmentType(&outcome.type, &qualifier);
        // Only an apartment this thread entered is left. Under None, a CoUninitialize would have
        // nothing to balance.
        if (apartment != Apartment::None) {
            ::CoUninitialize();
        }
    }).join();
    return outcome;
}

TEST_F(DesktopShortcutTest, CreateDesktopShortcutFile_ThreadWithoutApartment_WritesAndLeavesNone) {
    const ApartmentOutcome outcome = CreateOnThreadIn(Apartment::None);
    EXPECT_TRUE(outcome.written);
    EXPECT_TRUE(DesktopShortcutExists());
    // CoGetApartmentType answers CO_E_NOTINITIALIZED, so any apartment the host entered for its
    // own calls was left again.
    EXPECT_EQ(outcome.typeResult, CO_E_NOTINITIALIZED);
}

TEST_F(DesktopShortcutTest, CreateDesktopShortcutFile_SingleThreadedApartment_WritesAndKeepsIt) {
    const ApartmentOutcome outcome = CreateOnThreadIn(Apartment::SingleThreaded);
    EXPECT_TRUE(outcome.written);
    EXPECT_TRUE(DesktopShortcutExists());
    ASSERT_EQ(outcome.typeResult, S_OK);
    // The process's first single-threaded apartment is its main one.
    EXPECT_TRUE(outcome.type == APTTYPE_STA || outcome.type == APTTYPE_MAINSTA) << outcome.type;
}

TEST_F(DesktopShortcutTest, CreateDesktopShortcutFile_MultithreadedApartment_WritesAndKeepsIt) {
    const ApartmentOutcome outcome = CreateOnThreadIn(Apartment::MultiThreaded);
    EXPECT_TRUE(outcome.written);
    EXPECT_TRUE(DesktopShortcutExists());
    ASSERT_EQ(outcome.typeResult, S_OK);
    // A multithreaded thread must still be in the MTA afterwards; the host's COM use must not
    // change its apartment.
    EXPECT_EQ(outcome.type, APTTYPE_MTA);
}

// GetAppUserModelId over the package-identity answers of the table.
class PackageIdentityTest : public ::testing::TestWithParam<nlohmann::json> {
protected:
    ScopedHostSystemCalls seam_;
};

TEST_P(PackageIdentityTest, GetAppUserModelId_Answers_PackagedOnlyAfterLengthThenName) {
    const nlohmann::json& row = GetParam();
    // The queue and log are file-scope, so leftovers from another test are cleared before this
    // row's answers are queued.
    packageAnswers.clear();
    packageCalls.clear();
    for (const auto& answer : row.at("answers")) {
        PackageAnswer scripted;
        scripted.result = answer.at("result").get<LONG>();
        scripted.length = answer.at("length").get<UINT32>();
        if (answer.contains("familyName")) {
            scripted.familyName = Widen(answer.at("familyName").get<std::string>());
        }
        packageAnswers.push_back(scripted);
    }
    HostSystem().getCurrentPackageFamilyName = &ScriptedPackageFamilyName;

    std::wstring appUserModelId = L"unchanged";
    const bool packaged = GetAppUserModelId(appUserModelId);

    if (row.at("appUserModelId").is_null()) {
        EXPECT_FALSE(packaged);
    } else {
        ASSERT_TRUE(packaged);
        EXPECT_EQ(appUserModelId, Widen(row.at("appUserModelId").get<std::string>()));
    }
    // Every scripted answer was asked for, the first without a buffer and any
    // second with one of the length the first gave.
    EXPECT_TRUE(packageAnswers.empty());
    // Exactly as many calls as scripted answers: the host asked once per answer and never past the
    // script.
    ASSERT_EQ(packageCalls.size(), row.at("answers").size());
    EXPECT_FALSE(packageCalls[0].withBuffer);
    if (packageCalls.size() > 1) {
        EXPECT_TRUE(packageCalls[1].withBuffer);
        // The second call must come with a buffer of the length the first answer gave.
        EXPECT_EQ(packageCalls[1].lengthIn, row.at("answers")[0].at("length").get<UINT32>());
    }
}

// Each element of the embedded table becomes one test instance, named from its "name" field.
std::vector<nlohmann::json> PackageIdentityRows() {
    const nlohmann::json table = halvora::testing::parseTable(testdata_package_identity_answers_json);
    return std::vector<nlohmann::json>(table.begin(), table.end());
}

INSTANTIATE_TEST_SUITE_P(Table, PackageIdentityTest, ::testing::ValuesIn(PackageIdentityRows()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return halvora::testing::testNameOf(info.param.at("name").get<std::string>());
                         });

TEST(GetAppUserModelIdTest, Wine_UnpackagedRun) {
    std::wstring appUserModelId;
    // The real call is used: the Wine run has no package, so no app user model ID is given.
    EXPECT_FALSE(GetAppUserModelId(appUserModelId));
}

TEST(GetWindowsExplorerPathTest, Wine_ExplorerInWindowsFolder) {
    const std::wstring explorer = GetWindowsExplorerPath();
    EXPECT_TRUE(SamePath(explorer, WindowsFolder() + L"\\explorer.exe")) << explorer;
    // The path must name an existing file, not only have the expected form.
    EXPECT_NE(::GetFileAttributesW(explorer.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace nuvexwin
