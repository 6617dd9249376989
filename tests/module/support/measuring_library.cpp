/*
 * Loads the latency library from a folder beside the test program and binds its two fixture
 * exports. It also records the events a sink receives so that threads can wait for them, and polls
 * a condition until a deadline. EventRecorder's sink, Events and WaitFor share one mutex, and each
 * recorded event wakes every waiter so it scans the list again.
 */
#include "tests/module/support/measuring_library.h"

#include <thread>

#include "halvora/runtime/runtime_paths.h"

namespace halvora::testing {

MeasuringLibrary::MeasuringLibrary() {
    ::SetDllDirectoryW((runtime::HostExecutableDirectory() + L"\\libv2ray-measuring").c_str());
    library_ = ::LoadLibraryW(L"libv2ray.dll");
    // When the load fails, both function pointers stay null and Loaded reports false.
    if (library_ != nullptr) {
        queue_ = reinterpret_cast<decltype(queue_)>(reinterpret_cast<void (*)()>(::GetProcAddress(library_, "FixtureQueueAnswer")));
        count_ = reinterpret_cast<decltype(count_)>(reinterpret_cast<void (*)()>(::GetProcAddress(library_, "FixtureCallCount")));
    }
}

MeasuringLibrary::~MeasuringLibrary() {
    ::SetDllDirectoryW(nullptr);
    // Kept loaded: a module or a late measurement may still use it.
}

morvane::react_native::EventSink EventRecorder::Sink() {
    return [this](const std::string& emitter, const std::string& name, const JSValue& payload) {
        std::lock_guard lock(mutex_);
        // The arrival time is taken under the lock, so events are stored in the order their times
        // were read.
        events_.push_back({emitter, name, payload, std::chrono::steady_clock::now()});
        arrived_.notify_all();
    };
}

std::vector<ReceivedEvent> EventRecorder::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool EventRecorder::WaitFor(const std::string& name, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    // The predicate scans every stored event, so an event that arrived before the wait began also
    // counts, and a spurious wakeup only rescans.
    return arrived_.wait_for(lock, deadline, [&] {
        for (const ReceivedEvent& event : events_) {
            if (event.name == name) {
                return true;
            }
        }
        return false;
    });
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // `done` is tested before the clock, so even a 0 ms deadline calls it once; after that it
    // polls every 5 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace halvora::testing
