// The host's fixed names, messages, identifiers and limits.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "host/resources/resource_ids.h"

namespace nuvexwin {

// One instance per logon session.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Local\\MorvaneVPN.nuvexwin.SingleInstance";
// Marks the elevated copy that restartAsAdministrator starts.
inline constexpr char kElevatedRelaunchSwitch[] = "--morvane-elevated-relaunch";
inline constexpr wchar_t kElevatedRelaunchSwitchWide[] = L"--morvane-elevated-relaunch";

// The message-only tray window, found by a second instance.
inline constexpr wchar_t kTrayWindowClass[] = L"MorvaneVPNTrayWindow";
inline constexpr wchar_t kTrayWindowTitle[] = L"Morvane VPN Tray Window";

// A second instance asks for the main window.
inline constexpr UINT ShowRequestMessage = WM_APP + 1;
// Deferred auto-hide after the main window lost activation.
inline constexpr UINT WindowDeactivatedMessage = WM_APP + 2;
// The tray icon's callback message (mouse message in lParam).
inline constexpr UINT TrayCallbackMessage = WM_USER + 1;

inline constexpr UINT MenuToggleWindowId = 1001;
inline constexpr UINT MenuExitId = 1002;
inline constexpr UINT TrayIconId = 1003;
inline constexpr int AppIconResourceId = NUVEXWIN_APP_ICON_RESOURCE_ID;

inline constexpr std::int32_t kMainWindowWidth = 420;
inline constexpr std::int32_t kMainWindowHeight = 720;
inline constexpr wchar_t kMainWindowTitle[] = L"Morvane VPN";
inline constexpr wchar_t kScriptComponentName[] = L"nuvexwin";
inline constexpr wchar_t kBundleFolderName[] = L"Bundle";
inline constexpr wchar_t kBundleFileName[] = L"index.windows";

inline constexpr int kHandOffTries = 20;
inline constexpr DWORD kHandOffPauseMs = 100;
inline constexpr DWORD kElevatedWaitMs = 30000;
inline constexpr DWORD kWatchdogDelayMs = 20000;
// Clicks on the icon this soon after an automatic hide do nothing.
inline constexpr ULONGLONG kAutoHideGuardMs = 400;
// Long paths: the program's own path and the Windows folder.
inline constexpr DWORD kPathBufferLength = 32768;

// The tray icon's tooltip and menu texts.
inline constexpr wchar_t kTrayTooltip[] = L"Morvane VPN - \u70b9\u51fb\u663e\u793a/\u9690\u85cf\u7a97\u53e3";
inline constexpr wchar_t kMenuToggleText[] = L"\u663e\u793a/\u9690\u85cf\u7a97\u53e3";
inline constexpr wchar_t kMenuExitText[] = L"\u9000\u51fa";

// Script events.
inline constexpr wchar_t kEventEmitterName[] = L"RCTDeviceEventEmitter";
inline constexpr wchar_t kWindowStateChangedEvent[] = L"nuvexWindowStateChanged";

}  // namespace nuvexwin
