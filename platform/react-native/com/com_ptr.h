// An owning reference to a COM interface: AddRef on copy, Release on reset.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace morvane::com {

template <class T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    // Shares `pointer` (adds a reference); use attach() to take one over.
    explicit com_ptr(T* pointer) noexcept : pointer_(pointer) { addRef(); }
    com_ptr(const com_ptr& other) noexcept : pointer_(other.pointer_) { addRef(); }
    com_ptr(com_ptr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    com_ptr& operator=(const com_ptr& other) noexcept {
        copy_from(other.pointer_);
        return *this;
    }
    com_ptr& operator=(com_ptr&& other) noexcept {
        if (this != &other) {
            attach(std::exchange(other.pointer_, nullptr));
        }
        return *this;
    }
    ~com_ptr() { reset(); }

    [[nodiscard]] T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // Releases the reference held and gives the slot for an [out] parameter.
    [[nodiscard]] T** put() noexcept {
        reset();
        return &pointer_;
    }
    [[nodiscard]] void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes over a reference the caller owns.
    void attach(T* pointer) noexcept {
        T* previous = std::exchange(pointer_, pointer);
        if (previous != nullptr) {
            previous->Release();
        }
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(pointer_, nullptr); }

    void reset() noexcept { attach(nullptr); }
    // Shares another pointer (adds a reference to it first).
    void copy_from(T* pointer) noexcept {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        attach(pointer);
    }
    // Hands a new reference to an [out] parameter (null stays null).
    void copy_to(T** out) const noexcept {
        addRef();
        *out = pointer_;
    }

    // The object's `U` interface through QueryInterface; empty when it has none.
    template <class U>
    [[nodiscard]] com_ptr<U> as() const noexcept {
        com_ptr<U> result;
        if (pointer_ != nullptr) {
            pointer_->QueryInterface(__uuidof(U), result.put_void());
        }
        return result;
    }

private:
    void addRef() const noexcept {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }

    T* pointer_ = nullptr;
};

template <class T, class U>
bool operator==(const com_ptr<T>& left, const com_ptr<U>& right) noexcept {
    return left.get() == right.get();
}
template <class T>
bool operator==(const com_ptr<T>& left, std::nullptr_t) noexcept {
    return left.get() == nullptr;
}

}  // namespace morvane::com
