// Makes chosen allocations of this test program's operator new throw
// std::bad_alloc, as exhausted memory does: the only standard exception that
// some of the module's paths can meet (or, on request, an exception of no
// standard type). Link failing_allocation.cpp into the
// test program itself; it replaces the global operator new and delete.
#pragma once

#include <cstddef>

namespace halvora::testing {

// What a failing allocation throws.
enum class AllocationFailure {
    BadAlloc,
    // NonStandardFailure, outside the std::exception hierarchy. A conforming
    // operator new never throws it: it reaches handlers of "any other
    // exception" that nothing else reaches. Every frame between the failing
    // allocation and such a handler must pass exceptions on unchanged or catch
    // all of them (the standard library's strings and containers do).
    NonStandard,
};

// Thrown by an allocation failing with AllocationFailure::NonStandard.
struct NonStandardFailure {};

// Armed for its lifetime; one at a time per process.
class FailingAllocation {
public:
    // The `nth` allocation on the calling thread from now on fails (1: the
    // next one) and throws as `failure` says.
    static FailingAllocation OnThisThread(int nth = 1, AllocationFailure failure = AllocationFailure::BadAlloc);
    // The first allocation of exactly `bytes` bytes on the calling thread fails.
    static FailingAllocation OfSizeOnThisThread(std::size_t bytes, AllocationFailure failure = AllocationFailure::BadAlloc);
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
