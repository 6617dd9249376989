// ReactNonAbiValue<T>: a C++ object behind an IInspectable. The holder owns
// the T (constructed in place) and destroys it with its last reference, so a
// module object lives exactly as long as the instance keeps its holder.
#pragma once

#include <utility>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/implements.h"

namespace winrt::Microsoft::ReactNative {

using ABI::Microsoft::ReactNative::IReactNonAbiValue;

template <class T>
class ReactNonAbiValueHolder final : public morvane::com::Implements<IReactNonAbiValue> {
public:
    template <class... Args>
    explicit ReactNonAbiValueHolder(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // The address of the T; only code of this binary may use it.
    HRESULT STDMETHODCALLTYPE GetPtr(INT64* value) noexcept override {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = reinterpret_cast<INT64>(&value_);
        return S_OK;
    }

    [[nodiscard]] T& Value() noexcept { return value_; }

private:
    T value_;
};

// A reference to a holder, typed.
template <class T>
class ReactNonAbiValue {
public:
    ReactNonAbiValue() noexcept = default;
    // A new holder with a T made from `args` (no arguments: value-initialised).
    // Throws what the allocation or T's constructor throws.
    template <class... Args>
    explicit ReactNonAbiValue(std::in_place_t, Args&&... args)
        : holder_(morvane::com::Make<ReactNonAbiValueHolder<T>>(std::in_place, std::forward<Args>(args)...)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(holder_); }
    [[nodiscard]] T* GetPtr() const noexcept { return holder_ ? &holder_->Value() : nullptr; }
    T* operator->() const noexcept { return GetPtr(); }
    T& operator*() const noexcept { return *GetPtr(); }

    // Hands a new reference of the holder to an [out] parameter.
    void CopyTo(IInspectable** out) const noexcept {
        IReactNonAbiValue* holder = holder_.get();
        if (holder != nullptr) {
            holder->AddRef();
        }
        *out = holder;
    }

private:
    morvane::com::com_ptr<ReactNonAbiValueHolder<T>> holder_;
};

}  // namespace winrt::Microsoft::ReactNative
