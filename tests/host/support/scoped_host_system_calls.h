// Puts the host's real system calls back when a test that replaced seam
// entries ends.
#pragma once

#include "host/host_system_calls.h"

namespace nuvexwin::testing {

class ScopedHostSystemCalls {
public:
    ScopedHostSystemCalls() noexcept = default;
    ~ScopedHostSystemCalls() { HostSystem() = RealHostSystemCalls(); }
    ScopedHostSystemCalls(const ScopedHostSystemCalls&) = delete;
    ScopedHostSystemCalls& operator=(const ScopedHostSystemCalls&) = delete;
};

}  // namespace nuvexwin::testing
