/*
 * Parses the test-behaviour variable's value into a TestBehaviour one directive at a time,
 * stopping at the first bad directive and putting its text in error. Both numeric directives share
 * parseNumber, a strict number reader.
 */
#include "test_behaviour.h"

#include <charconv>

namespace morvane::core {
namespace {

// True only when the whole non-empty text is one number that fits Number; "12x", "", "-1" and
// "99999999999" all fail for an unsigned target.
template <class Number>
bool parseNumber(std::string_view text, Number& value) {
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    return status == std::errc{} && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::optional<TestBehaviour> parseTestBehaviour(std::string_view text, std::string& error) {
    TestBehaviour behaviour;
    // Empty pieces from "a;;b" or a trailing ";" are skipped, and a later directive of the same
    // kind overwrites an earlier one.
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view directive = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (directive.empty()) {
            continue;
        }
        if (directive == "no-listen") {
            behaviour.noListen = true;
        } else if (directive == "ignore-break") {
            behaviour.ignoreBreak = true;
        } else if (directive.starts_with("lines=")) {
            // The upper limit is inclusive: "lines=100000" passes and "lines=100001" fails.
            if (!parseNumber(directive.substr(6), behaviour.linesFirst) || behaviour.linesFirst > 100000) {
                error = "bad lines count in test behaviour: " + std::string(directive);
                return std::nullopt;
            }
        } else if (directive.starts_with("exit=")) {
            const std::string_view rest = directive.substr(5);
            const std::size_t colon = rest.find(':');
            std::uint32_t code = 0;
            // Only the text before the first colon is the code, so "exit=3:a:b" gives code 3 and
            // line "a:b", and "exit=3" gives an empty line.
            if (!parseNumber(rest.substr(0, colon), code)) {
                error = "bad exit code in test behaviour: " + std::string(directive);
                return std::nullopt;
            }
            behaviour.exitCode = code;
            behaviour.exitLine = colon == std::string_view::npos ? "" : std::string(rest.substr(colon + 1));
        } else {
            error = "unknown test behaviour: " + std::string(directive);
            return std::nullopt;
        }
    }
    return behaviour;
}

}  // namespace morvane::core
