// The instance's UI dispatcher: callbacks posted from any thread run, in
// order, on the thread that created the dispatcher, from its message loop
// (a message-only window receives the wake-up messages).
#pragma once

#include <memory>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/implements.h"

namespace morvane::react_native {

using ABI::Microsoft::ReactNative::IReactDispatcher;
using ABI::Microsoft::ReactNative::ReactDispatcherCallback;

class UiDispatcher final : public com::Implements<IReactDispatcher> {
public:
    // On the UI thread. Throws std::system_error when its window cannot be made.
    UiDispatcher();

    HRESULT STDMETHODCALLTYPE get_HasThreadAccess(boolean* value) noexcept override;
    // Queues the callback; fails with RO_E_CLOSED once the dispatcher is closed.
    HRESULT STDMETHODCALLTYPE Post(ReactDispatcherCallback* callback) noexcept override;

    [[nodiscard]] DWORD ThreadId() const noexcept { return threadId_; }

    // Refuses further posts and drops the callbacks not run yet. On the UI
    // thread the window is destroyed at once; elsewhere it is asked to close.
    void Close() noexcept;

    struct Queue;  // shared with the window, which may outlive this object

private:
    ~UiDispatcher() override;

    const DWORD threadId_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace morvane::react_native
