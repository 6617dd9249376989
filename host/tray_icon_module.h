// TrayIconModule: the host's native module for the script (window, tray,
// shortcut and elevation operations). Its one event is sent by the main
// window's code through the context its initializer saves.
#pragma once

#include <string>

#include "platform/react-native/cxx/NativeModules.h"

namespace nuvexwin {

inline constexpr wchar_t kTrayIconModuleName[] = L"TrayIconModule";

class TrayIconModule {
public:
    // Registers the initializer and the eleven methods in the module's order.
    static void RegisterMembers(winrt::Microsoft::ReactNative::ReactModuleBuilder<TrayIconModule>& builder);

    // Keeps the context and makes it the one that window-state events go to.
    void Initialize(const winrt::Microsoft::ReactNative::ReactContext& context) noexcept;

    std::string getWindowAppState() noexcept;
    void ShowWindow() noexcept;
    void HideWindow() noexcept;
    void SetTooltip(std::wstring text) noexcept;
    void ShowNotification(std::wstring title, std::wstring message) noexcept;
    bool isRunningAsAdministrator() noexcept;
    bool hasDesktopShortcut() noexcept;
    bool createDesktopShortcut() noexcept;
    bool openInstalledAppsFolder() noexcept;
    bool restartAsAdministrator() noexcept;
    void ExitApp() noexcept;

    winrt::Microsoft::ReactNative::ReactContext ReactContext;
};

}  // namespace nuvexwin
