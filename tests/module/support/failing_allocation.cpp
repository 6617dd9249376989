/*
 * Replaces the global operator new so that each allocation first asks ChosenToFail. It checks this
 * thread's countdown and size, then the size chosen for other threads. The factories set that
 * state, and the returned object's destructor clears it. Each failure fires once, because the
 * matching state is zeroed as it fires.
 */
#include "tests/module/support/failing_allocation.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

namespace halvora::testing {

namespace {

thread_local int threadCountdown = 0;
thread_local std::size_t threadSize = 0;
thread_local bool threadFailed = false;
thread_local AllocationFailure threadFailure = AllocationFailure::BadAlloc;
std::atomic<std::size_t> otherThreadsSize{0};
std::atomic<DWORD> armingThread{0};
std::atomic<bool> otherThreadFailed{false};

// Whether this allocation is the one chosen to fail (at most once).
bool ChosenToFail(std::size_t size) noexcept {
    // OnThisThread(3) counts down from 3 to 2, then to 1, and reaches 0 on the third allocation,
    // which is the one that fails.
    if ((threadCountdown > 0 && --threadCountdown == 0) || (threadSize != 0 && threadSize == size)) {
        threadCountdown = 0;
        threadSize = 0;
        threadFailed = true;
        return true;
    }
    std::size_t chosen = otherThreadsSize.load();
    // The arming thread is skipped, and the compare-exchange lets only one of several racing
    // threads take the failure.
    if (chosen != 0 && chosen == size && ::GetCurrentThreadId() != armingThread.load() &&
        otherThreadsSize.compare_exchange_strong(chosen, 0)) {
        otherThreadFailed = true;
        return true;
    }
    return false;
}

}  // namespace

FailingAllocation FailingAllocation::OnThisThread(int nth, AllocationFailure failure) {
    threadFailed = false;
    threadFailure = failure;
    threadCountdown = nth;
    return FailingAllocation();
}

FailingAllocation FailingAllocation::OfSizeOnThisThread(std::size_t bytes, AllocationFailure failure) {
    threadFailed = false;
    threadFailure = failure;
    threadSize = bytes;
    return FailingAllocation();
}

FailingAllocation FailingAllocation::OfSizeOnOtherThreads(std::size_t bytes) {
    otherThreadFailed = false;
    armingThread = ::GetCurrentThreadId();
    otherThreadsSize = bytes;
    return FailingAllocation();
}

FailingAllocation::FailingAllocation(FailingAllocation&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}

// This clears the thread-local settings of the thread that runs the destructor. A moved-from
// object has armed_ false, so only one destructor clears anything.
FailingAllocation::~FailingAllocation() {
    if (armed_) {
        threadCountdown = 0;
        threadSize = 0;
        threadFailure = AllocationFailure::BadAlloc;
        otherThreadsSize = 0;
    }
}

bool FailingAllocation::Happened() const { return threadFailed || otherThreadFailed.load(); }

}  // namespace halvora::testing

void* operator new(std::size_t size) {
    if (halvora::testing::ChosenToFail(size)) {
        // threadFailure is per thread, so on a thread that never armed, the failure is
        // std::bad_alloc.
        if (halvora::testing::threadFailure == halvora::testing::AllocationFailure::NonStandard) {
            throw halvora::testing::NonStandardFailure();
        }
        throw std::bad_alloc();
    }
    // A zero-byte request gets one byte, so it still returns a non-null pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Both deletes match the std::malloc above, and the sized form ignores the size.
void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
