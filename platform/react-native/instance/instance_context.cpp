/*
 * Implements the instance's context. Events that modules write are built into a JSValue tree and
 * passed through an EventGate, which counts deliveries in flight so that closing can wait them
 * out. One WeakReference, made with the context and handed out by every GetWeakReference call,
 * points back at it until FinalRelease or Close clears it. Once Close returns, no delivery is
 * running and none can start.
 */
#include "platform/react-native/instance/instance_context.h"

#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/JSValueTree.h"

namespace morvane::react_native {

// --- events

HRESULT EventGate::Deliver(const std::string& emitterName, const std::string& eventName,
                           const JSValue& argument) noexcept {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return com::kClosed;
        }
        // Counted before the lock is released, so a Close that starts from now on waits for this
        // delivery.
        ++deliveries_;
    }
    HRESULT result = S_OK;
    try {
        // The sink runs without the lock, so deliveries from several threads may overlap inside
        // it.
        if (sink_) {
            sink_(emitterName, eventName, argument);
        }
    } catch (...) {
        result = com::HResultFromCaughtException();
    }
    std::lock_guard lock(mutex_);
    // The last delivery to finish wakes a waiting Close: with two under way, Close waits until the
    // count falls from 2 to 0.
    if (--deliveries_ == 0) {
        idle_.notify_all();
    }
    return result;
}

void EventGate::Close() noexcept {
    std::unique_lock lock(mutex_);
    closed_ = true;
    // New deliveries are refused from the moment closed_ is set; the wait returns at once when
    // nothing is being delivered.
    idle_.wait(lock, [this] { return deliveries_ == 0; });
}

// --- weak reference

// Points at the context until the context goes or is closed.
class InstanceContext::WeakReference final : public com::Implements<IWeakReference> {
public:
    explicit WeakReference(InstanceContext* target) noexcept : target_(target) {}

    HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** objectReference) noexcept override {
        if (objectReference == nullptr) {
            return E_POINTER;
        }
        *objectReference = nullptr;
        InstanceContext* strong = nullptr;
        {
            std::lock_guard lock(mutex_);
            // target_ is read under the mutex so that this read and a Clear from FinalRelease or
            // Close never overlap; a reference is taken only when TryAddRef succeeds.
            if (target_ != nullptr && target_->TryAddRef()) {
                strong = target_;
            }
        }
        if (strong == nullptr) {
            return S_OK;  // gone: no object, and no error
        }
        // Released outside the lock: a last Release clears this reference.
        const HRESULT result = strong->QueryInterface(iid, reinterpret_cast<void**>(objectReference));
        strong->Release();
        return result;
    }

    void Clear() noexcept {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    InstanceContext* target_;
};

// --- context

InstanceContext::InstanceContext(com::com_ptr<UiDispatcher> dispatcher, std::shared_ptr<EventGate> events)
    : dispatcher_(std::move(dispatcher)),
      events_(std::move(events)),
      weakReference_(com::Make<WeakReference>(this)) {}

void InstanceContext::FinalRelease() noexcept {
    // Cleared before deletion so that weak references held elsewhere resolve to nothing instead of
    // reaching the freed object.
    weakReference_->Clear();
    delete this;
}

void InstanceContext::Close() noexcept {
    // Weak references are cut first, then the gate closes, which blocks until the deliveries under
    // way end.
    weakReference_->Clear();
    events_->Close();
}

HRESULT InstanceContext::get_UIDispatcher(IReactDispatcher** value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    // Without a dispatcher the output is null with S_OK; otherwise the caller gets its own added
    // reference.
    if (dispatcher_) {
        dispatcher_->AddRef();
        *value = dispatcher_.get();
    }
    return S_OK;
}

HRESULT InstanceContext::EmitJSEvent(HSTRING eventEmitterName, HSTRING eventName,
                                     JSValueArgWriter* argWriter) noexcept {
    try {
        JSValue argument;
        // Without an argument writer the event carries a default JSValue; a failing writer's
        // HRESULT is returned and nothing is delivered.
        if (argWriter != nullptr) {
            const auto writer = com::Make<winrt::Microsoft::ReactNative::JSValueTreeWriter>();
            const HRESULT written = argWriter->Invoke(writer.get());
            if (FAILED(written)) {
                return written;
            }
            argument = writer->TakeValue();
        }
        return events_->Deliver(win32::WideToUtf8(com::View(eventEmitterName)), win32::WideToUtf8(com::View(eventName)),
                                argument);
    } catch (...) {
        return com::HResultFromCaughtException();
    }
}

HRESULT InstanceContext::GetWeakReference(IWeakReference** weakReference) noexcept {
    if (weakReference == nullptr) {
        return E_POINTER;
    }
    // Every call hands out the same weak reference object, adding one reference for the caller.
    weakReference_->AddRef();
    *weakReference = weakReference_.get();
    return S_OK;
}

}  // namespace morvane::react_native
