// One move-only owner for every kind of Windows handle; a traits class per
// kind says which value is invalid and how the handle is closed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace morvane::win32 {

template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] bool valid() const noexcept { return Traits::IsValid(handle_); }
    explicit operator bool() const noexcept { return valid(); }
    [[nodiscard]] Handle get() const noexcept { return handle_; }

    // Gives up ownership without closing.
    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Traits::Invalid()); }

    // Closes the owned handle (keeping the thread's last error) and takes another.
    void reset(Handle handle = Traits::Invalid()) noexcept {
        const Handle previous = std::exchange(handle_, handle);
        if (Traits::IsValid(previous)) {
            const DWORD lastError = ::GetLastError();
            Traits::Close(previous);
            ::SetLastError(lastError);
        }
    }

private:
    Handle handle_ = Traits::Invalid();
};

// Process, thread, job, mutex and event handles: null when invalid.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};

// File handles: INVALID_HANDLE_VALUE when invalid.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle handle) noexcept { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};

struct SocketTraits {
    using Handle = SOCKET;
    static Handle Invalid() noexcept { return INVALID_SOCKET; }
    static bool IsValid(Handle handle) noexcept { return handle != INVALID_SOCKET; }
    static void Close(Handle handle) noexcept { ::closesocket(handle); }
};

// Loaded libraries: freed with FreeLibrary.
struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle handle) noexcept { return handle != nullptr; }
    static void Close(Handle handle) noexcept { ::FreeLibrary(handle); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueSocket = UniqueHandle<SocketTraits>;
using UniqueLibrary = UniqueHandle<LibraryTraits>;

}  // namespace morvane::win32
