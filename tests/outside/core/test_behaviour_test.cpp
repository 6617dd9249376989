/*
 * Checks parseTestBehaviour, which turns a semicolon-separated string of directives into a
 * behaviour whose fields default to zero, false or empty. On bad input it returns nothing and
 * writes an error that quotes the directive it refused.
 */
#include "outside/core/test_behaviour.h"

#include <gtest/gtest.h>

namespace morvane::core {
namespace {

TEST(TestBehaviour_Empty, ChangesNothing) {
    std::string error;
    const auto behaviour = parseTestBehaviour("", error);
    ASSERT_TRUE(behaviour);
    EXPECT_EQ(behaviour->linesFirst, 0u);
    EXPECT_FALSE(behaviour->exitCode);
    EXPECT_FALSE(behaviour->noListen);
    EXPECT_FALSE(behaviour->ignoreBreak);
}

TEST(TestBehaviour_Combined, ReadsEveryDirective) {
    std::string error;
    // An empty segment between semicolons is skipped, and everything after the first colon of exit
    // becomes exitLine, including the later colon.
    const auto behaviour = parseTestBehaviour("lines=3;;no-listen;ignore-break;exit=3221225786:core: gone away", error);
    ASSERT_TRUE(behaviour) << error;
    EXPECT_EQ(behaviour->linesFirst, 3u);
    EXPECT_EQ(behaviour->exitCode, 3221225786u);
    EXPECT_EQ(behaviour->exitLine, "core: gone away");
    EXPECT_TRUE(behaviour->noListen);
    EXPECT_TRUE(behaviour->ignoreBreak);
}

TEST(TestBehaviour_ExitWithoutText, HasAnEmptyLine) {
    std::string error;
    const auto behaviour = parseTestBehaviour("exit=0", error);
    ASSERT_TRUE(behaviour) << error;
    EXPECT_EQ(behaviour->exitCode, 0u);
    EXPECT_EQ(behaviour->exitLine, "");
}

class TestBehaviour_Invalid : public ::testing::TestWithParam<const char*> {};

TEST_P(TestBehaviour_Invalid, IsRefusedWithTheDirective) {
    std::string error;
    EXPECT_FALSE(parseTestBehaviour(GetParam(), error));
    // Each parameter is a single directive, so the error must contain the whole input.
    EXPECT_NE(error.find(GetParam()), std::string::npos) << error;
}

// Unknown or upper-case names, empty or non-numeric values, a negative or oversized count, an
// oversized exit code and text before the colon must each be refused.
INSTANTIATE_TEST_SUITE_P(Cases, TestBehaviour_Invalid,
                         ::testing::Values("hang", "lines=", "lines=x", "lines=-1", "lines=100001", "exit=",
                                           "exit=abc", "exit=4294967296", "exit=1x:text", "NO-LISTEN"));

}  // namespace
}  // namespace morvane::core
