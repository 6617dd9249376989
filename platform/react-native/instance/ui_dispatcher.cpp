/*
 * Runs callbacks posted from any thread on the thread that built the dispatcher. Post appends to a
 * shared Queue under its mutex and posts a private message to a message-only window, whose
 * procedure drains the queue from that thread's message loop. The Queue is shared by the
 * dispatcher and the window, which holds a heap-allocated shared_ptr in its user data and frees it
 * at WM_NCDESTROY. Close marks the queue closed and drops pending callbacks. It then destroys the
 * window or asks it to close, depending on the calling thread.
 */
#include "platform/react-native/instance/ui_dispatcher.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace morvane::react_native {

namespace {

constexpr wchar_t kWindowClass[] = L"MorvaneReactUiDispatcher";
// One posted message can run several callbacks, since RunPosted keeps taking entries until the
// queue is empty.
constexpr UINT kRunPostedMessage = WM_APP + 0x52;

}  // namespace

struct UiDispatcher::Queue {
    std::mutex mutex;
    bool closed = false;
    HWND window = nullptr;
    std::deque<com::com_ptr<ReactDispatcherCallback>> callbacks;

    // Runs what is queued, one at a time, outside the lock (a callback may post).
    void RunPosted() noexcept {
        for (;;) {
            com::com_ptr<ReactDispatcherCallback> next;
            {
                std::lock_guard lock(mutex);
                // Checking closed on each round stops the draining as soon as Close runs,
                // including a Close made from inside a callback.
                if (closed || callbacks.empty()) {
                    return;
                }
                next = std::move(callbacks.front());
                callbacks.pop_front();
            }
            const HRESULT result = next->Invoke();
            if (FAILED(result)) {
                // What the dispatcher does with a failed callback is its own
                // choice: it notes it and runs the next one.
                char line[64];
                std::snprintf(line, sizeof line, "UI dispatcher: a posted callback failed (0x%08lX)\n",
                              static_cast<unsigned long>(result));
                ::OutputDebugStringA(line);
            }
        }
    }
};

namespace {

// The window keeps its own reference to the queue (in GWLP_USERDATA) until
// WM_NCDESTROY, so a late message never reaches a freed queue.
LRESULT CALLBACK dispatcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The user data is null before the constructor stores it and after WM_NCDESTROY clears it, so
    // messages in those windows just go to DefWindowProcW.
    auto* queue = reinterpret_cast<std::shared_ptr<UiDispatcher::Queue>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case kRunPostedMessage:
            if (queue != nullptr) {
                // A callback may end the instance and with it this window.
                const std::shared_ptr<UiDispatcher::Queue> keep = *queue;
                keep->RunPosted();
            }
            return 0;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            // Deleting the heap shared_ptr only drops the window's share; the queue goes once the
            // dispatcher's share is gone too.
            delete queue;
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Finds the module that holds this code, so the class and window are registered against it; the
// flag leaves its reference count unchanged.
HINSTANCE thisModule() noexcept {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&dispatcherWindowProc), &module);
    return module;
}

void registerWindowClass() {
    // The static initializer registers the class once per process; a class already registered
    // counts as success, and a stored failure is rethrown on every later call.
    static const DWORD failure = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = dispatcherWindowProc;
        windowClass.hInstance = thisModule();
        windowClass.lpszClassName = kWindowClass;
        if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return ::GetLastError();
        }
        return static_cast<DWORD>(ERROR_SUCCESS);
    }();
    if (failure != ERROR_SUCCESS) {
        throw std::system_error(static_cast<int>(failure), std::system_category(), "RegisterClassExW");
    }
}

}  // namespace

UiDispatcher::UiDispatcher() : threadId_(::GetCurrentThreadId()), queue_(std::make_shared<Queue>()) {
    registerWindowClass();
    const HWND window =
        ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
    if (window == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateWindowExW");
    }
    // Allocating the user-data shared_ptr may throw; destroying the window then keeps it from
    // outliving the failed constructor.
    try {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new std::shared_ptr<Queue>(queue_)));
    } catch (...) {
        ::DestroyWindow(window);
        throw;
    }
    queue_->window = window;
}

UiDispatcher::~UiDispatcher() { Close(); }

HRESULT UiDispatcher::get_HasThreadAccess(boolean* value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = ::GetCurrentThreadId() == threadId_;
    return S_OK;
}

HRESULT UiDispatcher::Post(ReactDispatcherCallback* callback) noexcept {
    if (callback == nullptr) {
        return E_POINTER;
    }
    HWND window = nullptr;
    try {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed) {
            return com::kClosed;
        }
        queue_->callbacks.emplace_back(callback);
        window = queue_->window;
    } catch (...) {
        return com::HResultFromCaughtException();
    }
    if (!::PostMessageW(window, kRunPostedMessage, 0, 0)) {
        // The callback stays queued: the next wake-up runs it.
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    return S_OK;
}

void UiDispatcher::Close() noexcept {
    // Pending callbacks are moved out under the lock and released when dropped leaves scope, after
    // the lock is gone.
    std::deque<com::com_ptr<ReactDispatcherCallback>> dropped;
    HWND window = nullptr;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        dropped.swap(queue_->callbacks);
        // exchange leaves the window null, so a second Close, such as the destructor's, returns at
        // the check below.
        window = std::exchange(queue_->window, nullptr);
    }
    if (window == nullptr) {
        return;
    }
    // DestroyWindow works only on the owning thread; from elsewhere WM_CLOSE is posted, which
    // DefWindowProcW turns into DestroyWindow on the UI thread.
    if (::GetCurrentThreadId() == threadId_) {
        ::DestroyWindow(window);
    } else if (!::PostMessageW(window, WM_CLOSE, 0, 0)) {
        // The UI thread's loop is gone; Windows destroys the window with the thread.
        ::OutputDebugStringW(L"UI dispatcher: closed away from its thread; the window goes with the thread\n");
    }
}

}  // namespace morvane::react_native
