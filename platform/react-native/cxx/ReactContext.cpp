/*
 * Implements the non-template parts of the context wrappers. It checks thread access and looks up
 * the UI dispatcher through the held interface. It also takes a weak reference from the context's
 * IWeakReferenceSource and resolves it back to a strong ReactContext.
 */
#include "platform/react-native/cxx/ReactContext.h"

namespace winrt::Microsoft::ReactNative {

bool ReactDispatcher::HasThreadAccess() const noexcept {
    boolean access = false;
    // A missing dispatcher or a failed call counts as no access.
    return handle_ && SUCCEEDED(handle_->get_HasThreadAccess(&access)) && access != 0;
}

ReactDispatcher ReactContext::UIDispatcher() const noexcept {
    morvane::com::com_ptr<IReactDispatcher> dispatcher;
    // With no context, the result is an empty dispatcher.
    if (handle_) {
        handle_->get_UIDispatcher(dispatcher.put());
    }
    return ReactDispatcher(std::move(dispatcher));
}

WeakReactContext::WeakReactContext(const ReactContext& context) noexcept {
    morvane::com::com_ptr<IReactContext> strong(context.Handle());
    // A context that does not expose IWeakReferenceSource leaves the reference empty, and Resolve
    // then returns an empty context.
    if (const auto source = strong.as<IWeakReferenceSource>()) {
        source->GetWeakReference(reference_.put());
    }
}

ReactContext WeakReactContext::Resolve() const noexcept {
    if (!reference_) {
        return {};
    }
    morvane::com::com_ptr<IInspectable> resolved;
    if (FAILED(reference_->Resolve(__uuidof(IReactContext), resolved.put())) || !resolved) {
        return {};
    }
    // Resolve hands out the IReactContext interface itself, typed as IInspectable.
    morvane::com::com_ptr<IReactContext> context;
    context.attach(reinterpret_cast<IReactContext*>(resolved.detach()));
    // ReactContext takes its own reference, and `context` drops the one Resolve gave when it
    // leaves scope.
    return ReactContext(context.get());
}

}  // namespace winrt::Microsoft::ReactNative
