// ReactPromise<T>: the promise a script method settles, once. Copies share
// one state: the first Resolve or Reject wins and later calls are ignored.
// It may be settled from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/cxx/JSValueWriter.h"

namespace winrt::Microsoft::ReactNative {

using ABI::Microsoft::ReactNative::MethodResultCallback;

// What a rejection carries: written as {"code", "message", "userInfo"}.
struct ReactError {
    std::string Code;
    std::string Message;
    JSValueObject UserInfo;
};

class ReactPromiseBase {
public:
    // `writer` receives the value or the error before `resolve` or `reject`
    // is called with it.
    ReactPromiseBase(IJSValueWriter* writer, MethodResultCallback* resolve, MethodResultCallback* reject) noexcept;

    // The error record {"code": code, "message": message, "userInfo": {}}.
    void Reject(std::string_view code, std::string_view message) const noexcept;
    void Reject(const ReactError& error) const noexcept;

    // Whether Resolve or Reject has run on any copy.
    [[nodiscard]] bool IsSettled() const noexcept;

protected:
    // Writes with `write` and calls resolve or reject, only the first time.
    template <class Write>
    void settle(bool resolved, const Write& write) const noexcept {
        Outcome outcome = take(resolved);
        if (!outcome.callback) {
            return;
        }
        try {
            write(outcome.writer.get());
        } catch (...) {
            // The callback still runs, so that the script's promise settles.
        }
        outcome.callback->Invoke(outcome.writer.get());
    }

private:
    struct State {
        std::mutex mutex;
        bool settled = false;
        morvane::com::com_ptr<IJSValueWriter> writer;
        morvane::com::com_ptr<MethodResultCallback> resolve;
        morvane::com::com_ptr<MethodResultCallback> reject;
    };
    struct Outcome {
        morvane::com::com_ptr<IJSValueWriter> writer;
        morvane::com::com_ptr<MethodResultCallback> callback;
    };

    // Marks the state settled and hands out what settling needs; empty when
    // it was settled before. Both callbacks are dropped from the state.
    Outcome take(bool resolved) const noexcept;

    std::shared_ptr<State> state_;
};

template <class T>
class ReactPromise : public ReactPromiseBase {
public:
    using ReactPromiseBase::ReactPromiseBase;

    void Resolve(const T& value) const noexcept {
        settle(true, [&](IJSValueWriter* writer) { WriteValue(writer, value); });
    }
};

template <>
class ReactPromise<void> : public ReactPromiseBase {
public:
    using ReactPromiseBase::ReactPromiseBase;

    // Resolves with null.
    void Resolve() const noexcept {
        settle(true, [](IJSValueWriter* writer) { writer->WriteNull(); });
    }
};

}  // namespace winrt::Microsoft::ReactNative
