// Makes chosen allocations of this test program's operator new throw
// std::bad_alloc, as exhausted memory does: the only standard exception that
// some of the module's paths can meet. Link failing_allocation.cpp into the
// test program itself; it replaces the global operator new and delete.
#pragma once

#include <cstddef>

namespace halvora::testing {

// Armed for its lifetime; one at a time per process.
class FailingAllocation {
public:
    // The `nth` allocation on the calling thread from now on fails (1: the next one).
    static FailingAllocation OnThisThread(int nth = 1);
    // The first allocation of exactly `bytes` bytes on any other thread fails.
    static FailingAllocation OfSizeOnOtherThreads(std::size_t bytes);

    ~FailingAllocation();
    FailingAllocation(FailingAllocation&& other) noexcept;
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    FailingAllocation& operator=(FailingAllocation&&) = delete;

    // Whether the chosen allocation has failed.
    [[nodiscard]] bool Happened() const;

private:
    FailingAllocation() = default;
    bool armed_ = true;
};

}  // namespace halvora::testing
