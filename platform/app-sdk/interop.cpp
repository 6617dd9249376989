// The interop conversions, through the framework library's entry points.
#include "platform/app-sdk/Microsoft.UI.Interop.h"

#include <string>

namespace winrt::Microsoft::UI {
namespace {

// The module list of the process is searched first, so a copy that is already loaded is used
// before the loader searches for one.
constexpr wchar_t kFrameworkLibrary[] = L"Microsoft.Internal.FrameworkUdk.dll";

// Holds one pointer for each export, each typed with its conversion's identifier struct; load
// fills all six or throws.
struct EntryPoints {
    HRESULT(WINAPI* getWindowIdFromWindow)(HWND, WindowId*) = nullptr;
    HRESULT(WINAPI* getWindowFromWindowId)(WindowId, HWND*) = nullptr;
    HRESULT(WINAPI* getDisplayIdFromMonitor)(HMONITOR, DisplayId*) = nullptr;
    HRESULT(WINAPI* getMonitorFromDisplayId)(DisplayId, HMONITOR*) = nullptr;
    HRESULT(WINAPI* getIconIdFromIcon)(HICON, IconId*) = nullptr;
    HRESULT(WINAPI* getIconFromIconId)(IconId, HICON*) = nullptr;
};

// A missing export throws ERROR_PROC_NOT_FOUND as an HRESULT that names the export, which aborts
// load.
template <class Function>
void resolve(HMODULE library, const char* name, Function& function) {
    // Through the generic function pointer type, which any function type may be cast from.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
    if (function == nullptr) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), std::string("missing entry point ") + name);
    }
}

// Uses the module that is already loaded in preference to loading it; if both attempts fail, it
// throws with the loader's last error.
EntryPoints load() {
    HMODULE library = ::GetModuleHandleW(kFrameworkLibrary);
    if (library == nullptr) {
        library = ::LoadLibraryW(kFrameworkLibrary);  // kept loaded for the process's life
    }
    if (library == nullptr) {
        const DWORD error = ::GetLastError();
        throw hresult_error(HRESULT_FROM_WIN32(error), "Microsoft.Internal.FrameworkUdk.dll cannot be loaded");
    }
    // Resolves the exports in a fixed order and stops at the first missing one, so a single absent
    // export makes every conversion fail, not just its own.
    EntryPoints entries;
    resolve(library, "Windowing_GetWindowIdFromWindow", entries.getWindowIdFromWindow);
    resolve(library, "Windowing_GetWindowFromWindowId", entries.getWindowFromWindowId);
    resolve(library, "Windowing_GetDisplayIdFromMonitor", entries.getDisplayIdFromMonitor);
    resolve(library, "Windowing_GetMonitorFromDisplayId", entries.getMonitorFromDisplayId);
    resolve(library, "Windowing_GetIconIdFromIcon", entries.getIconIdFromIcon);
    resolve(library, "Windowing_GetIconFromIconId", entries.getIconFromIconId);
    return entries;
}

// Resolved once; a failed resolution is tried again at the next call.
const EntryPoints& entryPoints() {
    static const EntryPoints entries = load();
    return entries;
}

// Turns a failing HRESULT from an export into an hresult_error with the same code and the export's
// name.
void check(HRESULT result, const char* what) {
    if (FAILED(result)) {
        throw hresult_error(result, std::string(what) + " failed");
    }
}

}  // namespace

// Every conversion goes through entryPoints first, so the first call of any one loads the library;
// an id that names no window gives a null handle, not an error.
HWND GetWindowFromWindowId(WindowId id) {
    HWND window = nullptr;
    check(entryPoints().getWindowFromWindowId(id, &window), "Windowing_GetWindowFromWindowId");
    return window;
}

WindowId GetWindowIdFromWindow(HWND window) {
    WindowId id;
    check(entryPoints().getWindowIdFromWindow(window, &id), "Windowing_GetWindowIdFromWindow");
    return id;
}

// Passes on whatever monitor handle the export returns, without checking it; the icon conversions
// below do the same.
HMONITOR GetMonitorFromDisplayId(DisplayId id) {
    HMONITOR monitor = nullptr;
    check(entryPoints().getMonitorFromDisplayId(id, &monitor), "Windowing_GetMonitorFromDisplayId");
    return monitor;
}

DisplayId GetDisplayIdFromMonitor(HMONITOR monitor) {
    DisplayId id;
    check(entryPoints().getDisplayIdFromMonitor(monitor, &id), "Windowing_GetDisplayIdFromMonitor");
    return id;
}

HICON GetIconFromIconId(IconId id) {
    HICON icon = nullptr;
    check(entryPoints().getIconFromIconId(id, &icon), "Windowing_GetIconFromIconId");
    return icon;
}

IconId GetIconIdFromIcon(HICON icon) {
    IconId id;
    check(entryPoints().getIconIdFromIcon(icon, &id), "Windowing_GetIconIdFromIcon");
    return id;
}

}  // namespace winrt::Microsoft::UI
