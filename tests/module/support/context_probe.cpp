/*
 * Implements the test's React Native context. EmitJSEvent records each event with the payload its
 * writer produces and can park one chosen emission on the shared condition variable until
 * ReleaseHeldEmission; the waiting methods watch the same state under the same mutex. Call
 * HoldEmissionOf before the emission it targets.
 */
#include "tests/module/support/context_probe.h"

#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/JSValueTree.h"

namespace halvora::testing {

HRESULT ContextProbe::get_UIDispatcher(ABI::Microsoft::ReactNative::IReactDispatcher** value) noexcept {
    *value = nullptr;
    return E_NOTIMPL;
}

HRESULT ContextProbe::EmitJSEvent(HSTRING, HSTRING eventName,
                                  ABI::Microsoft::ReactNative::JSValueArgWriter* argWriter) noexcept {
    try {
        if (released_.load()) {
            emissionsWhileReleased_.fetch_add(1);
        }
        const std::string name = morvane::com::hstring::Copy(eventName).ToUtf8();
        auto writer = morvane::com::Make<winrt::Microsoft::ReactNative::JSValueTreeWriter>();
        if (argWriter != nullptr) {
            argWriter->Invoke(writer.get());
        }
        {
            std::unique_lock lock(mutex_);
            // Clearing the name means only the first matching emission is held; later ones with
            // that name are recorded at once.
            if (!heldEvent_.empty() && heldEvent_ == name) {
                heldEvent_.clear();
                holding_ = true;
                changed_.notify_all();
                // wait_for drops the mutex while waiting, so the other methods can still run;
                // after 20 s without a release the event is recorded anyway.
                changed_.wait_for(lock, std::chrono::seconds(20), [this] { return releaseHeld_; });
                holding_ = false;
            }
            events_.push_back({name, writer->TakeValue()});
            changed_.notify_all();
        }
        // Still inside the emission: the sender must hold the context until here.
        if (released_.load()) {
            emissionsWhileReleased_.fetch_add(1);
        }
        return S_OK;
    } catch (...) {
        // Any exception, whether from the name conversion, the writer or the vector, gives this
        // one result.
        return E_OUTOFMEMORY;
    }
}

void ContextProbe::HoldEmissionOf(std::string eventName) {
    std::lock_guard lock(mutex_);
    heldEvent_ = std::move(eventName);
    releaseHeld_ = false;
}

bool ContextProbe::WaitUntilHolding(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return holding_; });
}

void ContextProbe::ReleaseHeldEmission() {
    std::lock_guard lock(mutex_);
    releaseHeld_ = true;
    changed_.notify_all();
}

std::vector<ContextProbe::Event> ContextProbe::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool ContextProbe::WaitFor(const std::string& name, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    // Each wake-up scans every recorded event, so an event recorded before the call also counts
    // and the call returns at once.
    return changed_.wait_for(lock, deadline, [&] {
        for (const Event& event : events_) {
            if (event.name == name) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace halvora::testing
