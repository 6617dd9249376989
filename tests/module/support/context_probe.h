// A React Native context of the test's own, given to the module's
// initializer: it records the events sent through it with their payloads,
// can hold an emission at a chosen event, and notices its own release
// instead of freeing itself, so that an emission through a released context
// shows as a fault rather than as undefined behaviour.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/implements.h"
#include "platform/react-native/cxx/JSValue.h"

namespace halvora::testing {

class ContextProbe final : public morvane::com::Implements<ABI::Microsoft::ReactNative::IReactContext> {
public:
    struct Event {
        std::string name;
        winrt::Microsoft::ReactNative::JSValue payload;
    };

    // The object lives until the test destroys it; its last Release only
    // marks it released. The test's own reference is the first one.
    ContextProbe() = default;

    HRESULT STDMETHODCALLTYPE get_UIDispatcher(ABI::Microsoft::ReactNative::IReactDispatcher** value) noexcept override;
    // Records the event; an emission that begins or ends while the context
    // is released counts in EmissionsWhileReleased.
    HRESULT STDMETHODCALLTYPE EmitJSEvent(HSTRING emitterName, HSTRING eventName,
                                          ABI::Microsoft::ReactNative::JSValueArgWriter* argWriter) noexcept override;

    // The next emission of `eventName` waits inside EmitJSEvent until
    // ReleaseHeldEmission (at most 20 s).
    void HoldEmissionOf(std::string eventName);
    // Waits until an emission is being held; false after `deadline`.
    bool WaitUntilHolding(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    void ReleaseHeldEmission();

    [[nodiscard]] std::vector<Event> Events() const;
    // Waits until an event named `name` has been recorded; false after `deadline`.
    bool WaitFor(const std::string& name, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
    [[nodiscard]] bool Released() const { return released_.load(); }
    [[nodiscard]] int EmissionsWhileReleased() const { return emissionsWhileReleased_.load(); }

protected:
    void FinalRelease() noexcept override { released_.store(true); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::string heldEvent_;
    bool holding_ = false;
    bool releaseHeld_ = false;
    std::atomic<bool> released_{false};
    std::atomic<int> emissionsWhileReleased_{0};
};

}  // namespace halvora::testing
