// The measuring stand-in latency library (libv2ray-measuring) as a test
// uses it: found by plain name for the scope, loaded by the test first so
// that the module binds the very same copy, and its controls; and the events
// a script host receives.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/instance/instance_context.h"

namespace halvora::testing {

using winrt::Microsoft::ReactNative::JSValue;

class MeasuringLibrary {
public:
    // SetDllDirectoryW to the library's folder beside the program, and loads it.
    MeasuringLibrary();
    ~MeasuringLibrary();
    MeasuringLibrary(const MeasuringLibrary&) = delete;
    MeasuringLibrary& operator=(const MeasuringLibrary&) = delete;

    [[nodiscard]] bool Loaded() const { return queue_ != nullptr && count_ != nullptr; }
    // The next MeasureDelay answers `result` after `waitMs`.
    void Queue(std::int64_t result, std::uint32_t waitMs = 0) const { queue_(result, waitMs); }
    [[nodiscard]] std::uint32_t Calls() const { return count_(); }

private:
    HMODULE library_ = nullptr;
    void (*queue_)(std::int64_t, std::uint32_t) = nullptr;
    std::uint32_t (*count_)() = nullptr;
};

// One event as the script receives it, and when.
struct ReceivedEvent {
    std::string emitter;
    std::string name;
    JSValue payload;
    std::chrono::steady_clock::time_point at;
};

class EventRecorder {
public:
    // The sink for a ScriptHost.
    morvane::react_native::EventSink Sink();

    [[nodiscard]] std::vector<ReceivedEvent> Events() const;
    // Waits until an event named `name` has arrived; false after `deadline`.
    bool WaitFor(const std::string& name, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedEvent> events_;
};

// Waits until `done` holds, polling; false after `deadline`.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace halvora::testing
