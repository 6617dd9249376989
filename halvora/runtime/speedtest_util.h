// The latency of one share link, measured through the latency library.
#pragma once

#include <optional>
#include <string>

#include "halvora/runtime/export.h"
#include "halvora/runtime/v2ray_manager.h"

namespace halvora {

// Static members only; exported whole.
class HALVORA_API SpeedtestUtil {
public:
    // Delay in milliseconds (1..60000), -1 for a failed measurement, -2 when
    // no configuration can be built from the link. One blocking library call
    // on the calling thread; lets no standard exception out.
    static int realPingWithConfig(V2rayManager& manager, const std::string& link);

    SpeedtestUtil& operator=(const SpeedtestUtil&);
    SpeedtestUtil& operator=(SpeedtestUtil&&);

private:
    // The V2Ray test configuration of the link with the fixed latency-test
    // settings, or no value.
    static std::optional<std::string> generateV2RayConfig(const std::string& link);
};

}  // namespace halvora
