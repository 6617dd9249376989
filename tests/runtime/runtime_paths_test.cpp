// The runtime folder and the small file functions, on the real file system.
#include "halvora/runtime/runtime_paths.h"

#include <string>

#include <gtest/gtest.h>

#include "halvora/runtime/path_text.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"

namespace halvora::testing {
namespace {

using runtime::RuntimeDirectory;

// Without a seam there is no package identity, so the folder is LOCALAPPDATA plus nuvexwin. It is
// created, not just named.
TEST(RuntimeDirectory, UnpackagedUnderWine_IsNuvexwinInLocalAppDataCreated) {
    LocalAppData appData;  // no seam: Wine's own answer, no package identity
    EXPECT_EQ(RuntimeDirectory(), appData.path() + L"\\nuvexwin");
    EXPECT_TRUE(runtime::DirectoryExists(appData.path() + L"\\nuvexwin"));
}

// A trailing backslash in LOCALAPPDATA is not doubled in the unpackaged path.
TEST(RuntimeDirectory, LocalAppDataEndingInSeparator_GivesTheSameFolder) {
    TemporaryFolder folder;
    ScopedEnvironmentVariable variable(L"LOCALAPPDATA", folder.path() + L"\\");
    EXPECT_EQ(RuntimeDirectory(), folder.path() + L"\\nuvexwin");
}

// The test creates Packages and the family folder itself, because only the last LocalState level
// is created by RuntimeDirectory.
TEST(RuntimeDirectory, Packaged_IsTheFamilysLocalState) {
    LocalAppData appData;
    FakeSystem fake;
    fake.packageFamilyName = L"Morvane.Vpn_8wekyb3d8bbwe";
    const std::wstring packageFolder = appData.path() + L"\\Packages\\Morvane.Vpn_8wekyb3d8bbwe";
    ASSERT_TRUE(runtime::EnsureDirectory(appData.path() + L"\\Packages"));
    ASSERT_TRUE(runtime::EnsureDirectory(packageFolder));
    EXPECT_EQ(RuntimeDirectory(), packageFolder + L"\\LocalState");
    EXPECT_TRUE(runtime::DirectoryExists(packageFolder + L"\\LocalState"));
}

// Unlike the unpackaged case, the packaged path keeps the trailing separator, giving a double
// backslash before Packages.
TEST(RuntimeDirectory, PackagedWithSeparatorAtTheEnd_KeepsBothSeparators) {
    TemporaryFolder folder;
    ScopedEnvironmentVariable variable(L"LOCALAPPDATA", folder.path() + L"\\");
    FakeSystem fake;
    fake.packageFamilyName = L"F";
    EXPECT_EQ(RuntimeDirectory(), folder.path() + L"\\\\Packages\\F\\LocalState");
}

// Packages\F is missing and EnsureDirectory does not create parents, so LocalState cannot be made.
// The path is still returned unchanged.
TEST(RuntimeDirectory, FolderThatCannotBeCreated_IsStillReturned) {
    LocalAppData appData;
    FakeSystem fake;
    fake.packageFamilyName = L"F";  // Packages\F does not exist
    const std::wstring expected = appData.path() + L"\\Packages\\F\\LocalState";
    EXPECT_EQ(RuntimeDirectory(), expected);
    EXPECT_FALSE(runtime::DirectoryExists(expected));
}

// Each block restores LOCALAPPDATA when its scoped variable is destroyed. Both an unset value and
// an empty value give an empty directory.
TEST(RuntimeDirectory, LocalAppDataUnsetOrEmpty_IsEmpty) {
    {
        ScopedEnvironmentVariable variable(L"LOCALAPPDATA", std::nullopt);
        EXPECT_EQ(RuntimeDirectory(), L"");
    }
    {
        ScopedEnvironmentVariable variable(L"LOCALAPPDATA", L"");
        EXPECT_EQ(RuntimeDirectory(), L"");
    }
}

// Creating a folder that already exists counts as success. An empty path, a path taken by a file,
// and a path whose parent is missing all fail.
TEST(EnsureDirectory, AcceptsNewAndExistingFoldersOnly) {
    TemporaryFolder folder;
    folder.Write(L"file", "x");
    EXPECT_FALSE(runtime::EnsureDirectory(L""));
    EXPECT_TRUE(runtime::EnsureDirectory(folder.file(L"new")));
    EXPECT_TRUE(runtime::DirectoryExists(folder.file(L"new")));
    EXPECT_TRUE(runtime::EnsureDirectory(folder.file(L"new")));
    EXPECT_FALSE(runtime::EnsureDirectory(folder.file(L"file")));
    EXPECT_FALSE(runtime::EnsureDirectory(folder.file(L"missing\\child")));
}

TEST(FileFunctions, TellFilesFromFoldersAndReadSizes) {
    TemporaryFolder folder;
    folder.Write(L"five", "12345");
    folder.Write(L"empty", "");
    // The size starts at 99, so reading 0 for the empty file proves TryGetFileSize wrote it.
    std::uint64_t size = 99;
    EXPECT_TRUE(runtime::FileExists(folder.file(L"five")));
    EXPECT_FALSE(runtime::DirectoryExists(folder.file(L"five")));
    EXPECT_TRUE(runtime::DirectoryExists(folder.path()));
    EXPECT_FALSE(runtime::FileExists(folder.path()));
    EXPECT_FALSE(runtime::FileExists(folder.file(L"missing")));
    EXPECT_TRUE(runtime::TryGetFileSize(folder.file(L"five"), size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(runtime::TryGetFileSize(folder.file(L"empty"), size));
    EXPECT_EQ(size, 0u);
    // A folder has no file size here: TryGetFileSize fails on it, as it does on a missing path.
    EXPECT_FALSE(runtime::TryGetFileSize(folder.path(), size));
    EXPECT_FALSE(runtime::TryGetFileSize(folder.file(L"missing"), size));
}

TEST(CopyFileOverwrite, ReplacesAnExistingDestination) {
    TemporaryFolder folder;
    folder.Write(L"source", "new contents");
    // The destination is longer than the source, so exact equality shows the old tail was not left
    // behind.
    folder.Write(L"destination", "old and longer contents");
    EXPECT_TRUE(runtime::CopyFileOverwrite(folder.file(L"source"), folder.file(L"destination")));
    EXPECT_EQ(ReadWholeFile(folder.file(L"destination")), "new contents");
}

TEST(CopyFileOverwrite, MissingSource_FailsWithFileNotFound) {
    TemporaryFolder folder;
    EXPECT_FALSE(runtime::CopyFileOverwrite(folder.file(L"missing"), folder.file(L"destination")));
    // CopyFileOverwrite leaves the Windows last error of the failed copy for the caller to read.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The test executable and MorvaneCore.exe are expected side by side in the folder that
// HostExecutableDirectory reports.
TEST(HostExecutableDirectory, IsTheFolderOfThisProgram) {
    const std::wstring folder = runtime::HostExecutableDirectory();
    EXPECT_TRUE(runtime::FileExists(runtime::JoinPath(folder, L"halvora_runtime_system_tests.exe")));
    EXPECT_TRUE(runtime::FileExists(runtime::JoinPath(folder, L"MorvaneCore.exe")));
}

}  // namespace
}  // namespace halvora::testing
