// Conversions between window, display and icon handles and their Windows App
// SDK identifiers. They call the "Windowing_" entry points of
// "Microsoft.Internal.FrameworkUdk.dll", found by name in the loaded library
// or else loaded; when the library or any of its six entry points is missing
// they throw winrt::hresult_error.
#pragma once

#include "platform/app-sdk/Microsoft.UI.Windowing.h"

namespace winrt::Microsoft::UI {

struct IconId {
    std::uint64_t Value = 0;
    friend bool operator==(const IconId&, const IconId&) = default;
};

[[nodiscard]] HWND GetWindowFromWindowId(WindowId id);
[[nodiscard]] WindowId GetWindowIdFromWindow(HWND window);
[[nodiscard]] HMONITOR GetMonitorFromDisplayId(DisplayId id);
[[nodiscard]] DisplayId GetDisplayIdFromMonitor(HMONITOR monitor);
[[nodiscard]] HICON GetIconFromIconId(IconId id);
[[nodiscard]] IconId GetIconIdFromIcon(HICON icon);

}  // namespace winrt::Microsoft::UI
