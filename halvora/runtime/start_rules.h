// Decisions of the start request that need no system.
#pragma once

#include <cstdint>

namespace halvora::runtime {

// The configuration file is written in one call, which takes a 32-bit count.
bool IsConfigurationTooLarge(std::uint64_t size);

// Only a core that exited during start-up is tried again, and only once.
bool ShouldRetryStart(int attempt, int maximumAttempts, bool retryable);

}  // namespace halvora::runtime
