/*
 * Pure checks on configuration size and start retries.
 */
#include "start_rules.h"

namespace halvora::runtime {

bool IsConfigurationTooLarge(std::uint64_t size) { return size > 0xFFFF'FFFFull; }

// With maximumAttempts 2, a retryable attempt 1 is tried again and attempt 2 is not.
bool ShouldRetryStart(int attempt, int maximumAttempts, bool retryable) {
    return retryable && attempt < maximumAttempts;
}

}  // namespace halvora::runtime
