// The instance's IReactContext: events go to the script-side sink through an
// EventGate; the UI dispatcher is the instance's. The object can be
// referenced weakly (IWeakReferenceSource); a weak reference resolves while
// the object lives and the instance has not closed it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/abi/weak_reference.h"
#include "platform/react-native/com/implements.h"
#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/instance/ui_dispatcher.h"

namespace morvane::react_native {

using ABI::Microsoft::ReactNative::IReactContext;
using ABI::Microsoft::ReactNative::JSValueArgWriter;
using winrt::Microsoft::ReactNative::JSValue;

// Receives every event: emitter name, event name, the written argument.
// Called on the emitting thread; it must not shut the instance down.
using EventSink =
    std::function<void(const std::string& emitterName, const std::string& eventName, const JSValue& argument)>;

// Hands events to the sink until it is closed; closing waits for the
// deliveries under way, so no event reaches the sink afterwards.
class EventGate {
public:
    explicit EventGate(EventSink sink) : sink_(std::move(sink)) {}

    // RO_E_CLOSED once closed.
    HRESULT Deliver(const std::string& emitterName, const std::string& eventName, const JSValue& argument) noexcept;
    void Close() noexcept;

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    int deliveries_ = 0;
    EventSink sink_;
};

class InstanceContext final : public com::Implements<IReactContext, IWeakReferenceSource> {
public:
    InstanceContext(com::com_ptr<UiDispatcher> dispatcher, std::shared_ptr<EventGate> events);

    HRESULT STDMETHODCALLTYPE get_UIDispatcher(IReactDispatcher** value) noexcept override;
    HRESULT STDMETHODCALLTYPE EmitJSEvent(HSTRING eventEmitterName, HSTRING eventName,
                                          JSValueArgWriter* argWriter) noexcept override;
    HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weakReference) noexcept override;

    // Weak references stop resolving and events are refused from now on.
    void Close() noexcept;

private:
    class WeakReference;

    void FinalRelease() noexcept override;

    com::com_ptr<UiDispatcher> dispatcher_;
    std::shared_ptr<EventGate> events_;
    com::com_ptr<WeakReference> weakReference_;
};

}  // namespace morvane::react_native
