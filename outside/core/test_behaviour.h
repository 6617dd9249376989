// Test behaviours of the stand-in core, chosen only by the environment
// variable MORVANE_CORE_TEST_BEHAVIOUR: directives separated by ";":
//   lines=N            write N numbered output lines first
//   exit=CODE[:TEXT]   after that, write TEXT (or a default) and exit with CODE
//   no-listen          run without opening the listener
//   ignore-break       keep running on CTRL_BREAK and CTRL_C
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::core {

inline constexpr char kTestBehaviourVariable[] = "MORVANE_CORE_TEST_BEHAVIOUR";

struct TestBehaviour {
    unsigned linesFirst = 0;
    std::optional<std::uint32_t> exitCode;
    std::string exitLine;
    bool noListen = false;
    bool ignoreBreak = false;
};

// Parses the variable's value; an unknown directive is an error (its text in error).
std::optional<TestBehaviour> parseTestBehaviour(std::string_view text, std::string& error);

}  // namespace morvane::core
