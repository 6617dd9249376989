// Reads share links from standard input, one per line (split at LF only),
// and writes for each one JSON line:
// {"link", "node": null | {"configType", "remarks", "outbound"},
//  "v2ray": null | latency-test configuration, "singbox": null | configuration}.
// Invalid UTF-8 in the output line becomes U+FFFD; the parser's and the
// generators' own error lines stay on standard error.
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <nlohmann/json.hpp>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/config/v2ray_config_generator.h"

namespace {

using nlohmann::json;

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json describeLink(const std::string& link) {
    json line{{"link", link}, {"node", nullptr}, {"v2ray", nullptr}, {"singbox", nullptr}};
    const std::optional<halvora::NodeConfig> node = halvora::parseShareLink(link);
    if (!node) {
        return line;
    }
    line["node"] = json{{"configType", static_cast<int>(node->configType)},
                        {"remarks", node->remarks},
                        {"outbound", node->outbound ? json(*node->outbound) : json(nullptr)}};
    line["v2ray"] = optionalText(halvora::generateConfigJson(*node, halvora::latencyTestSettings()));
    line["singbox"] = optionalText(halvora::generateSingBoxConfig(*node));
    return line;
}

}  // namespace

int main() {
#ifdef _WIN32
    // Byte for byte: a CR belongs to the link, and output lines end in LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);
    std::string link;
    while (std::getline(std::cin, link)) {
        std::cout << describeLink(link).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
