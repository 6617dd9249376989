/*
 * Parses the configuration text with exceptions turned off, then finds the first object inbound
 * whose "type" is "mixed" and reads its listen address and port. It collects the paths of local
 * rule sets and the optional log output on the way. Every failure fills error.message and returns
 * nullopt. Rule sets of any other type, and a "log" without a text "output", are passed over
 * silently.
 */
#include "core_config.h"

#include <nlohmann/json.hpp>

namespace morvane::core {
namespace {

using nlohmann::json;

const json* findMixedInbound(const json& root) {
    const auto inbounds = root.find("inbounds");
    if (inbounds == root.end() || !inbounds->is_array()) {
        return nullptr;
    }
    for (const json& inbound : *inbounds) {
        // value("type", json()) gives null when the key is missing, so an inbound without a type
        // never matches. Only the first mixed inbound counts; any later one is ignored.
        if (inbound.is_object() && inbound.value("type", json()) == "mixed") {
            return &inbound;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<CoreConfig> parseCoreConfig(const std::string& text, ConfigError& error) {
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error.message = "configuration is not a JSON object";
        return std::nullopt;
    }
    const json* mixed = findMixedInbound(root);
    if (mixed == nullptr) {
        error.message = "configuration has no \"mixed\" inbound";
        return std::nullopt;
    }
    CoreConfig config;
    const auto listen = mixed->find("listen");
    const auto port = mixed->find("listen_port");
    // The range is checked on the 64-bit value before the narrowing cast below, so 70000 fails
    // here instead of wrapping to 4464.
    if (listen == mixed->end() || !listen->is_string() || port == mixed->end() || !port->is_number_integer() ||
        port->get<std::int64_t>() < 1 || port->get<std::int64_t>() > 65535) {
        error.message = "the \"mixed\" inbound needs \"listen\" and a \"listen_port\" from 1 to 65535";
        return std::nullopt;
    }
    config.listenAddress = listen->get<std::string>();
    config.listenPort = static_cast<std::uint16_t>(port->get<std::int64_t>());

    if (const auto route = root.find("route"); route != root.end() && route->is_object()) {
        if (const auto ruleSets = route->find("rule_set"); ruleSets != route->end() && ruleSets->is_array()) {
            for (const json& ruleSet : *ruleSets) {
                // A rule set with no "type", or any type other than "local", is skipped without
                // error.
                if (!ruleSet.is_object() || ruleSet.value("type", json()) != "local") {
                    continue;
                }
                const auto path = ruleSet.find("path");
                if (path == ruleSet.end() || !path->is_string()) {
                    error.message = "a local rule set has no \"path\"";
                    return std::nullopt;
                }
                config.ruleSetPaths.push_back(path->get<std::string>());
            }
        }
    }
    if (const auto log = root.find("log"); log != root.end() && log->is_object()) {
        if (const auto output = log->find("output"); output != log->end() && output->is_string()) {
            config.logOutput = output->get<std::string>();
        }
    }
    return config;
}

}  // namespace morvane::core
