// Path forms of the runtime files and the core's command line.
#include "halvora/runtime/path_text.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "halvora/runtime/core_command_line.h"

namespace halvora::runtime {
namespace {

struct JoinCase {
    const char* name;
    std::wstring folder;
    std::wstring file;
    // joined is the expected result of JoinPath(folder, file).
    std::wstring joined;
};

void PrintTo(const JoinCase& row, std::ostream* out) { *out << row.name; }

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, AddsOneSeparatorOnlyWhereNoneEndsTheFolder) {
    EXPECT_EQ(JoinPath(GetParam().folder, GetParam().file), GetParam().joined);
}

// A separator is added only when the folder is not empty and ends in neither kind; a slash ending
// is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathTest,
    ::testing::Values(JoinCase{"EmptyFolder", L"", L"x", L"x"},
                      JoinCase{"FolderEndingInBackslash", L"C:\\a\\", L"x", L"C:\\a\\x"},
                      JoinCase{"FolderWithoutSeparator", L"C:\\a", L"x", L"C:\\a\\x"},
                      JoinCase{"FolderEndingInSlash", L"C:/a/", L"x", L"C:/a/x"},
                      JoinCase{"NameWithSubfolder", L"C:\\a", L"Halvora\\MorvaneCore.exe",
                               L"C:\\a\\Halvora\\MorvaneCore.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParentCase {
    const char* name;
    std::wstring path;
    std::wstring parent;
    // Index of the last separator, or npos when there is none.
    std::size_t separator;
};

void PrintTo(const ParentCase& row, std::ostream* out) { *out << row.name; }

class ParentDirectoryTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectoryTest, IsTheTextBeforeTheLastSeparatorOfEitherKind) {
    EXPECT_EQ(FindLastPathSeparator(GetParam().path), GetParam().separator);
    EXPECT_EQ(ParentDirectory(GetParam().path), GetParam().parent);
}

// In "C:\a/b" the slash at index 4 is last; with a trailing separator the parent is everything
// before it, so "C:\a\" gives "C:\a".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParentDirectoryTest,
    ::testing::Values(ParentCase{"NoSeparator", L"MorvaneCore.exe", L"", std::wstring::npos},
                      ParentCase{"Empty", L"", L"", std::wstring::npos},
                      ParentCase{"MixedSeparators", L"C:\\a/b", L"C:\\a", 4},
                      ParentCase{"FilePath", L"C:\\a\\b\\host.exe", L"C:\\a\\b", 6},
                      ParentCase{"TrailingSeparator", L"C:\\a\\", L"C:\\a", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreCommandLine, QuotesEveryPathAroundTheRunArguments) {
    // The executable, configuration and folder are each quoted; "run --disable-color -c" comes
    // before the configuration and "-D" before the folder.
    EXPECT_EQ(CoreCommandLine(L"C:\\A\\MorvaneCore.exe", L"R\\sing-box-runtime-4242.json", L"R"),
              L"\"C:\\A\\MorvaneCore.exe\" run --disable-color -c \"R\\sing-box-runtime-4242.json\" -D \"R\"");
}

}  // namespace
}  // namespace halvora::runtime
