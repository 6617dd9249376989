/*
 * Holds the settle-once state behind ReactPromise. The constructor copies the writer and both
 * callbacks into one shared State. Under the state's mutex, take hands the writer and the chosen
 * callback to the first settler only, and settle (in the header) writes and invokes them outside
 * the lock. If the State cannot be allocated, the promise never settles and always reports itself
 * unsettled.
 */
#include "platform/react-native/cxx/ReactPromise.h"

#include "platform/react-native/com/hstring.h"

namespace winrt::Microsoft::ReactNative {

ReactPromiseBase::ReactPromiseBase(IJSValueWriter* writer, MethodResultCallback* resolve,
                                   MethodResultCallback* reject) noexcept {
    try {
        state_ = std::make_shared<State>();
        state_->writer.copy_from(writer);
        state_->resolve.copy_from(resolve);
        state_->reject.copy_from(reject);
    } catch (...) {
        state_.reset();  // no memory: the promise cannot be settled
    }
}

ReactPromiseBase::Outcome ReactPromiseBase::take(bool resolved) const noexcept {
    Outcome outcome;
    if (!state_) {
        return outcome;
    }
    std::lock_guard lock(state_->mutex);
    // A later Resolve or Reject sees settled and gets an empty Outcome, whose null callback makes
    // settle return without writing anything.
    if (state_->settled) {
        return outcome;
    }
    state_->settled = true;
    outcome.writer = std::move(state_->writer);
    outcome.callback = resolved ? std::move(state_->resolve) : std::move(state_->reject);
    // Both callbacks are cleared so the state keeps neither of them alive once it is settled,
    // whichever one was chosen.
    state_->resolve.reset();
    state_->reject.reset();
    return outcome;
}

bool ReactPromiseBase::IsSettled() const noexcept {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->settled;
}

void ReactPromiseBase::Reject(const ReactError& error) const noexcept {
    settle(false, [&](IJSValueWriter* writer) {
        writer->WriteObjectBegin();
        writer->WritePropertyName(morvane::com::hstring(L"code").get());
        WriteValue(writer, error.Code);
        writer->WritePropertyName(morvane::com::hstring(L"message").get());
        WriteValue(writer, error.Message);
        writer->WritePropertyName(morvane::com::hstring(L"userInfo").get());
        WriteValue(writer, error.UserInfo);
        writer->WriteObjectEnd();
    });
}

void ReactPromiseBase::Reject(std::string_view code, std::string_view message) const noexcept {
    try {
        // Copying the views into strings can throw; the catch below still rejects, only with
        // nothing written.
        Reject(ReactError{std::string(code), std::string(message), {}});
    } catch (...) {
        settle(false, [](IJSValueWriter*) {});  // no memory for the texts: settle all the same
    }
}

}  // namespace winrt::Microsoft::ReactNative
