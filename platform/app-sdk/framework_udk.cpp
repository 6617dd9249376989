// "Microsoft.Internal.FrameworkUdk.dll": the six "Windowing_" entry points
// behind the interop conversions. An identifier's value is the handle's value.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>

namespace {

struct Id {
    std::uint64_t Value;
};

// The handle's pointer value, widened to 64 bits; a null handle gives 0.
template <class Handle>
Id toId(Handle handle) noexcept {
    return Id{reinterpret_cast<std::uintptr_t>(handle)};
}

// Narrows through uintptr_t, so on a 32-bit build the upper half of Value is dropped.
template <class Handle>
Handle fromId(Id id) noexcept {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(id.Value));
}

}  // namespace

#define WINDOWING_EXPORT extern "C" __declspec(dllexport) HRESULT WINAPI

// Any handle is converted without a check, including null or a destroyed window; only a null out
// pointer fails.
WINDOWING_EXPORT Windowing_GetWindowIdFromWindow(HWND window, Id* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = toId(window);
    return S_OK;
}

// A value that names no window gives a null handle.
WINDOWING_EXPORT Windowing_GetWindowFromWindowId(Id id, HWND* window) {
    if (window == nullptr) {
        return E_POINTER;
    }
    // Unlike the monitor and icon conversions, this one checks that the handle still names a
    // window, so a stale id gives null with S_OK.
    const HWND handle = fromId<HWND>(id);
    *window = handle != nullptr && ::IsWindow(handle) ? handle : nullptr;
    return S_OK;
}

WINDOWING_EXPORT Windowing_GetDisplayIdFromMonitor(HMONITOR monitor, Id* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = toId(monitor);
    return S_OK;
}

// There is no validity check here: a stale or made-up id comes back as a handle with the same
// value.
WINDOWING_EXPORT Windowing_GetMonitorFromDisplayId(Id id, HMONITOR* monitor) {
    if (monitor == nullptr) {
        return E_POINTER;
    }
    *monitor = fromId<HMONITOR>(id);
    return S_OK;
}

WINDOWING_EXPORT Windowing_GetIconIdFromIcon(HICON icon, Id* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = toId(icon);
    return S_OK;
}

WINDOWING_EXPORT Windowing_GetIconFromIconId(Id id, HICON* icon) {
    if (icon == nullptr) {
        return E_POINTER;
    }
    *icon = fromId<HICON>(id);
    return S_OK;
}
