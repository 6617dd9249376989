// Feeds arbitrary bytes to the share-link parser and both generators, and
// checks on short inputs that the hand-written matchers accept exactly what
// std::regex accepts for the same patterns.
//
// Input: the link, optionally followed by "\x01" and a comma-separated rule
// list that the V2Ray generator routes to the proxy; the first byte also
// picks the V2Ray settings' switches and routing mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/config/text_patterns.h"
#include "halvora/config/v2ray_config_generator.h"

namespace {

// std::regex recurses per character; compare only where it cannot overflow.
constexpr std::size_t kDifferentialLimit = 256;

std::ostringstream discardedStderr;

void checkMatchersAgainstRegex(std::string_view text) {
    static const std::regex shadowsocks{std::string(halvora::kShadowsocksPattern)};
    static const std::regex trim{std::string(halvora::kTrimPattern)};
    static const std::regex address{std::string(halvora::kAddressPattern)};
    const std::string subject(text);

    std::smatch groups;
    const bool regexMatched = std::regex_match(subject, groups, shadowsocks);
    const auto body = halvora::matchShadowsocksBody(text);
    if (regexMatched != body.has_value() ||
        (body && (groups[1] != body->method || groups[2] != body->password || groups[3] != body->address ||
                  groups[4] != body->port))) {
        std::abort();
    }
    if (std::regex_replace(subject, trim, "") != halvora::trimWhitespace(text)) {
        std::abort();
    }
    if (std::regex_match(subject, address) != halvora::isAddressEntry(text)) {
        std::abort();
    }
}

halvora::V2RayConfigSettings settingsFrom(std::uint8_t switches, std::string_view rules) {
    halvora::V2RayConfigSettings settings = halvora::latencyTestSettings();
    settings.allowLan = switches & 0x01;
    settings.fakedns = switches & 0x02;
    settings.sniffing = switches & 0x04;
    settings.statistics = switches & 0x08;
    settings.routingMode = switches >> 5;
    settings.proxyRules = std::string(rules);
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failure lines are expected by the thousand; keep the fuzzer's output readable.
    std::cerr.rdbuf(discardedStderr.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t separator = input.find('\x01');
    const std::string_view link = input.substr(0, separator);
    const std::string_view rules = separator == std::string_view::npos ? std::string_view{} : input.substr(separator + 1);

    if (input.size() <= kDifferentialLimit) {
        checkMatchersAgainstRegex(link);
    }
    if (const auto node = halvora::parseShareLink(link)) {
        const std::uint8_t switches = size > 0 ? data[0] : 0;
        (void)halvora::generateConfigJson(*node, settingsFrom(switches, rules));
        (void)halvora::generateSingBoxConfig(*node);
    }
    discardedStderr.str({});
    return 0;
}
