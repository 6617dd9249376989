// Implementation of COM objects: `Implements<I...>` answers QueryInterface for
// its interfaces (and IUnknown, IInspectable, IAgileObject), keeps an atomic
// reference count and deletes the object with the last Release. `Make`
// creates one; `Delegate` wraps a std::function as a one-method delegate.
//
// Every such object of a binary is counted while it lives (LiveObjectCount),
// so that a library can answer DllCanUnloadNow. The count is per binary: each
// DLL and program compiles its own copy of this header.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <inspectable.h>
#include <objbase.h>
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/error.h"

namespace morvane::com {

namespace detail {
inline std::atomic<long> liveObjects{0};
}  // namespace detail

// Objects of this binary made with Implements that have not been destroyed yet.
inline long LiveObjectCount() noexcept { return detail::liveObjects.load(); }

template <class First, class... Rest>
class Implements : public First, public Rest... {
public:
    Implements() noexcept { detail::liveObjects.fetch_add(1); }
    Implements(const Implements&) = delete;
    Implements& operator=(const Implements&) = delete;
    virtual ~Implements() { detail::liveObjects.fetch_sub(1); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = find(iid);
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG remaining = references_.fetch_sub(1) - 1;
        if (remaining == 0) {
            FinalRelease();
        }
        return remaining;
    }

    // IInspectable, for objects with an IInspectable-derived interface (these
    // override its methods; elsewhere they are plain unused members).
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) noexcept {
        if (count == nullptr || iids == nullptr) {
            return E_POINTER;
        }
        constexpr ULONG kCount = 1 + sizeof...(Rest);
        *iids = static_cast<IID*>(::CoTaskMemAlloc(sizeof(IID) * kCount));
        if (*iids == nullptr) {
            *count = 0;
            return E_OUTOFMEMORY;
        }
        const IID all[] = {__uuidof(First), __uuidof(Rest)...};
        std::copy(std::begin(all), std::end(all), *iids);
        *count = kCount;
        return S_OK;
    }
    // No class name unless a class overrides this.
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) noexcept {
        if (className == nullptr) {
            return E_POINTER;
        }
        *className = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) noexcept {
        if (trustLevel == nullptr) {
            return E_POINTER;
        }
        *trustLevel = BaseTrust;
        return S_OK;
    }

protected:
    // Adds a reference only while the object is still alive (for weak references).
    [[nodiscard]] bool TryAddRef() noexcept {
        ULONG current = references_.load();
        while (current != 0) {
            if (references_.compare_exchange_weak(current, current + 1)) {
                return true;
            }
        }
        return false;
    }
    // Runs when the last reference goes.
    virtual void FinalRelease() noexcept { delete this; }

private:
    IUnknown* identity() noexcept { return static_cast<First*>(this); }

    template <class Head, class... Tail>
    void* firstInspectable() noexcept {
        if constexpr (std::is_base_of_v<IInspectable, Head>) {
            return static_cast<IInspectable*>(static_cast<Head*>(this));
        } else if constexpr (sizeof...(Tail) > 0) {
            return firstInspectable<Tail...>();
        } else {
            return nullptr;
        }
    }

    void* find(REFIID iid) noexcept {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject)) {
            return identity();
        }
        if (iid == __uuidof(IInspectable)) {
            return firstInspectable<First, Rest...>();
        }
        void* found = nullptr;
        (void)(answers<First>(iid, found) || ... || answers<Rest>(iid, found));
        return found;
    }

    template <class Interface>
    bool answers(REFIID iid, void*& found) noexcept {
        if (iid != __uuidof(Interface)) {
            return false;
        }
        found = static_cast<Interface*>(this);
        return true;
    }

    std::atomic<ULONG> references_{1};
};

// A new object with its one reference; throws what its constructor or
// allocation throws.
template <class T, class... Args>
com_ptr<T> Make(Args&&... args) {
    com_ptr<T> object;
    object.attach(new T(std::forward<Args>(args)...));
    return object;
}

namespace detail {
template <class Method>
struct InvokeSignature;
template <class Class, class... Args>
struct InvokeSignature<HRESULT (Class::*)(Args...)> {
    using Arguments = std::tuple<Args...>;
};

template <class Interface, class Arguments>
class DelegateImpl;
template <class Interface, class... Args>
class DelegateImpl<Interface, std::tuple<Args...>> final : public Implements<Interface> {
public:
    explicit DelegateImpl(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
        try {
            return function_(args...);
        } catch (...) {
            return HResultFromCaughtException();
        }
    }

private:
    std::function<HRESULT(Args...)> function_;
};
}  // namespace detail

// A delegate object of the one-method interface `Interface` that calls
// `function` with Invoke's arguments. The function returns an HRESULT, or
// nothing for S_OK; an exception it throws becomes an error HRESULT.
template <class Interface, class Function>
com_ptr<Interface> MakeDelegate(Function&& function) {
    using Arguments = typename detail::InvokeSignature<decltype(&Interface::Invoke)>::Arguments;
    using Impl = detail::DelegateImpl<Interface, Arguments>;
    return [&]<class... Args>(std::tuple<Args...>*) {
        com_ptr<Interface> delegate;
        delegate.attach(Make<Impl>([function = std::forward<Function>(function)](Args... args) mutable {
                            if constexpr (std::is_void_v<std::invoke_result_t<Function&, Args...>>) {
                                function(args...);
                                return S_OK;
                            } else {
                                return static_cast<HRESULT>(function(args...));
                            }
                        }).detach());
        return delegate;
    }(static_cast<Arguments*>(nullptr));
}

}  // namespace morvane::com
