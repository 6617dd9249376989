// ReactContext: a module's view of its instance (events to the script, the
// UI dispatcher); ReactDispatcher: posting work to the UI thread;
// WeakReactContext: a reference that does not keep the instance alive.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/abi/weak_reference.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/com/implements.h"
#include "platform/react-native/cxx/JSValueWriter.h"

namespace winrt::Microsoft::ReactNative {

using ABI::Microsoft::ReactNative::IReactContext;
using ABI::Microsoft::ReactNative::IReactDispatcher;
using ABI::Microsoft::ReactNative::JSValueArgWriter;
using ABI::Microsoft::ReactNative::ReactDispatcherCallback;

class ReactDispatcher {
public:
    ReactDispatcher() noexcept = default;
    explicit ReactDispatcher(morvane::com::com_ptr<IReactDispatcher> handle) noexcept : handle_(std::move(handle)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }
    [[nodiscard]] IReactDispatcher* Handle() const noexcept { return handle_.get(); }

    // Whether the calling thread is the dispatcher's thread.
    [[nodiscard]] bool HasThreadAccess() const noexcept;

    // Runs `callback` later on the dispatcher's thread. It returns nothing or
    // an HRESULT, which goes back to the dispatcher; an exception it throws
    // becomes an error HRESULT there. Fails when there is no dispatcher or it
    // has been shut down.
    template <class Callback>
    HRESULT Post(Callback&& callback) const noexcept {
        if (!handle_) {
            return E_POINTER;
        }
        try {
            auto delegate = morvane::com::MakeDelegate<ReactDispatcherCallback>(std::forward<Callback>(callback));
            return handle_->Post(delegate.get());
        } catch (...) {
            return morvane::com::HResultFromCaughtException();
        }
    }

private:
    morvane::com::com_ptr<IReactDispatcher> handle_;
};

class ReactContext {
public:
    ReactContext() noexcept = default;
    // Shares the context.
    explicit ReactContext(IReactContext* handle) noexcept : handle_(handle) {}

    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }
    [[nodiscard]] IReactContext* Handle() const noexcept { return handle_.get(); }

    // The dispatcher of the host UI thread; empty when there is none.
    [[nodiscard]] ReactDispatcher UIDispatcher() const noexcept;

    // Sends one event to the script, from any thread. `argWriter` is called
    // with the IJSValueWriter* for the event's one argument.
    template <class ArgWriter>
        requires std::invocable<ArgWriter&, IJSValueWriter*>
    HRESULT EmitJSEvent(std::wstring_view emitterName, std::wstring_view eventName,
                        ArgWriter&& argWriter) const noexcept {
        if (!handle_) {
            return E_POINTER;
        }
        try {
            auto writer = morvane::com::MakeDelegate<JSValueArgWriter>(
                [argWriter = std::forward<ArgWriter>(argWriter)](IJSValueWriter* writer) mutable { argWriter(writer); });
            return handle_->EmitJSEvent(morvane::com::hstring(emitterName).get(),
                                        morvane::com::hstring(eventName).get(), writer.get());
        } catch (...) {
            return morvane::com::HResultFromCaughtException();
        }
    }

    // Sends one event whose argument is `argument`, written with WriteValue.
    template <class Argument>
        requires(!std::invocable<Argument&, IJSValueWriter*>)
    HRESULT EmitJSEvent(std::wstring_view emitterName, std::wstring_view eventName,
                        const Argument& argument) const noexcept {
        return EmitJSEvent(emitterName, eventName, [argument](IJSValueWriter* writer) { WriteValue(writer, argument); });
    }

private:
    morvane::com::com_ptr<IReactContext> handle_;
};

class WeakReactContext {
public:
    WeakReactContext() noexcept = default;
    // Empty when the context is empty or cannot be referenced weakly.
    explicit WeakReactContext(const ReactContext& context) noexcept;

    // The context while it lives; an empty one once it is gone.
    [[nodiscard]] ReactContext Resolve() const noexcept;

private:
    morvane::com::com_ptr<IWeakReference> reference_;
};

}  // namespace winrt::Microsoft::ReactNative
