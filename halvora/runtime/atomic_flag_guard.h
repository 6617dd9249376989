// Holds an atomic flag set for the life of a scope.
#pragma once

#include <atomic>

namespace halvora::runtime {

class AtomicFlagGuard {
public:
    explicit AtomicFlagGuard(std::atomic<bool>& flag) noexcept : flag_(flag) { flag_.exchange(true); }
    ~AtomicFlagGuard() { flag_.exchange(false); }
    AtomicFlagGuard(const AtomicFlagGuard&) = delete;
    AtomicFlagGuard& operator=(const AtomicFlagGuard&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace halvora::runtime
