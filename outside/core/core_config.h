// What the stand-in core reads from its sing-box configuration file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::core {

struct CoreConfig {
    std::string listenAddress;               // the "mixed" inbound's "listen"
    std::uint16_t listenPort = 0;            // its "listen_port"
    std::vector<std::string> ruleSetPaths;   // "path" of every local rule set, as written
    std::optional<std::string> logOutput;    // "log"."output", when present
};

struct ConfigError {
    std::string message;
};

// Reads the configuration text. Fails with one line of text when the text is
// not JSON, has no "mixed" inbound with a listen address and a port from 1 to
// 65535, or has a local rule set without a text "path".
std::optional<CoreConfig> parseCoreConfig(const std::string& text, ConfigError& error);

}  // namespace morvane::core
