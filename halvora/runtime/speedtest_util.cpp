/*
 * Measures the latency of one share link by turning it into a V2Ray test configuration and asking
 * the library for the delay. A link that cannot be parsed or turned into a configuration maps to
 * -2. Delays outside the accepted range and standard exceptions map to -1.
 */
#include "halvora/runtime/speedtest_util.h"

#include <cstdint>
#include <exception>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/v2ray_config_generator.h"

namespace halvora {
namespace {

constexpr int kMeasurementFailed = -1;
constexpr int kNoConfiguration = -2;
constexpr std::int64_t kShortestDelay = 1;
constexpr std::int64_t kLongestDelay = 60000;

}  // namespace

int SpeedtestUtil::realPingWithConfig(V2rayManager& manager, const std::string& link) {
    try {
        const std::optional<std::string> config = generateV2RayConfig(link);
        if (!config) {
            return kNoConfiguration;
        }
        // Compared on the full 64-bit value: 2^32 + 1 is no delay of 1 ms.
        const std::int64_t delay = manager.MeasureDelay(config->c_str(), "");
        // Zero, negative and over-60000 results all collapse into the single failed-measurement
        // code.
        if (delay < kShortestDelay || delay > kLongestDelay) {
            return kMeasurementFailed;
        }
        // The range check above keeps the value within int, so the narrowing cannot lose digits.
        return static_cast<int>(delay);
    } catch (const std::exception&) {
        return kMeasurementFailed;
    }
}

std::optional<std::string> SpeedtestUtil::generateV2RayConfig(const std::string& link) {
    try {
        const std::optional<NodeConfig> node = parseShareLink(link);
        if (!node) {
            return std::nullopt;
        }
        // Exceptions from parsing or generation are caught below and become no value, which the
        // caller reports as -2.
        return generateConfigJson(*node, latencyTestSettings());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both assignments copy nothing, as the class holds no state.
SpeedtestUtil& SpeedtestUtil::operator=(const SpeedtestUtil&) { return *this; }

SpeedtestUtil& SpeedtestUtil::operator=(SpeedtestUtil&&) { return *this; }

}  // namespace halvora
