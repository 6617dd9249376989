// TrayIconModule: registration, initializer and the script methods. Window
// and tray work is posted to the UI dispatcher so that it runs on the host UI
// thread beside the window procedures.
#include "host/tray_icon_module.h"

#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <mutex>

#include "host/desktop_shortcut.h"
#include "host/elevation.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/host_system_calls.h"
#include "host/installed_apps.h"
#include "host/main_window.h"

namespace nuvexwin {

namespace {

using winrt::Microsoft::ReactNative::MethodReturnType;
using winrt::Microsoft::ReactNative::ModuleRegistration;

// Copies as much of `text` as the fixed Shell array holds with its terminator;
// a surrogate pair that would be split is left out whole.
template <std::size_t N>
void CopyBounded(wchar_t (&destination)[N], const std::wstring& text) noexcept {
    std::size_t length = std::min(text.size(), N - 1);
    if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) {
        --length;
    }
    std::copy_n(text.data(), length, destination);
    destination[length] = L'\0';
}

// A failure goes back to the UI dispatcher as the posted body's error.
void ModifyTrayIcon(NOTIFYICONDATAW& data) {
    if (!HostSystem().shellNotifyIcon(NIM_MODIFY, &data)) {
        throw winrt::hresult_error(E_FAIL, "Shell_NotifyIconW could not modify the tray icon");
    }
}

// Runs `body` later on the host UI thread; nothing when the context has no dispatcher.
template <class Body>
void PostToUiThread(const winrt::Microsoft::ReactNative::ReactContext& context, Body&& body) noexcept {
    if (const auto dispatcher = context.UIDispatcher()) {
        // What the dispatcher does with a refused post is its own; the method has no result.
        (void)dispatcher.Post([body = std::forward<Body>(body)]() -> HRESULT {
            try {
                body();
                return S_OK;
            } catch (const winrt::hresult_error& error) {
                return error.code();
            } catch (...) {
                return E_FAIL;
            }
        });
    }
}

}  // namespace

// The program's one attributed module; linked at the head of the list before WinMain.
const ModuleRegistration TrayIconModule_ModuleRegistration{kTrayIconModuleName, [] {
    return winrt::Microsoft::ReactNative::MakeModuleProvider<TrayIconModule>(&TrayIconModule::RegisterMembers);
}};

void TrayIconModule::RegisterMembers(winrt::Microsoft::ReactNative::ReactModuleBuilder<TrayIconModule>& builder) {
    builder.AddSyncMethod(L"getWindowAppState", &TrayIconModule::getWindowAppState);
    builder.AddMethod(L"ShowWindow", MethodReturnType::Void, &TrayIconModule::ShowWindow);
    builder.AddMethod(L"HideWindow", MethodReturnType::Void, &TrayIconModule::HideWindow);
    builder.AddMethod(L"SetTooltip", MethodReturnType::Void, &TrayIconModule::SetTooltip);
    builder.AddMethod(L"ShowNotification", MethodReturnType::Void, &TrayIconModule::ShowNotification);
    builder.AddSyncMethod(L"isRunningAsAdministrator", &TrayIconModule::isRunningAsAdministrator);
    builder.AddSyncMethod(L"hasDesktopShortcut", &TrayIconModule::hasDesktopShortcut);
    builder.AddSyncMethod(L"createDesktopShortcut", &TrayIconModule::createDesktopShortcut);
    builder.AddSyncMethod(L"openInstalledAppsFolder", &TrayIconModule::openInstalledAppsFolder);
    builder.AddSyncMethod(L"restartAsAdministrator", &TrayIconModule::restartAsAdministrator);
    builder.AddMethod(L"ExitApp", MethodReturnType::Void, &TrayIconModule::ExitApp);
    builder.AddInitializer(&TrayIconModule::Initialize);
}

void TrayIconModule::Initialize(const winrt::Microsoft::ReactNative::ReactContext& context) noexcept {
    ReactContext = context;
    std::lock_guard lock(ModuleMutex);
    SavedReactContext = winrt::Microsoft::ReactNative::WeakReactContext(context);
}

std::string TrayIconModule::getWindowAppState() noexcept { return WindowActive.load() ? "active" : "inactive"; }

void TrayIconModule::ShowWindow() noexcept {
    PostToUiThread(ReactContext, [] {
        if (!MainAppWindow) {
            return;
        }
        // Unlike a show request, this takes no foreground and leaves the auto-hide state alone.
        ShowRestoreAndRaiseMainWindow();
        MainWindowVisible = true;
    });
}

void TrayIconModule::HideWindow() noexcept {
    PostToUiThread(ReactContext, [] {
        if (!MainAppWindow) {
            return;
        }
        MainAppWindow.Hide();
        MainWindowVisible = false;
        EmitWindowStateChanged(false);
    });
}

void TrayIconModule::SetTooltip(std::wstring text) noexcept {
    PostToUiThread(ReactContext, [text = std::move(text)] {
        if (TrayWindowHandle.load() == nullptr) {
            return;
        }
        CopyBounded(TrayIconData.szTip, text);
        TrayIconData.uFlags = NIF_TIP;
        ModifyTrayIcon(TrayIconData);
    });
}

void TrayIconModule::ShowNotification(std::wstring title, std::wstring message) noexcept {
    PostToUiThread(ReactContext, [title = std::move(title), message = std::move(message)] {
        if (TrayWindowHandle.load() == nullptr) {
            return;
        }
        // A copy: the stored record, its tooltip and icon stay as they are.
        NOTIFYICONDATAW balloon = TrayIconData;
        balloon.uFlags = NIF_INFO;
        balloon.dwInfoFlags = NIIF_INFO;
        CopyBounded(balloon.szInfoTitle, title);
        CopyBounded(balloon.szInfo, message);
        ModifyTrayIcon(balloon);
    });
}

bool TrayIconModule::isRunningAsAdministrator() noexcept { return IsProcessElevated(); }

bool TrayIconModule::hasDesktopShortcut() noexcept {
    const bool exists = DesktopShortcutExists();
    if (exists) {
        // Refreshes a shortcut that may still point to an old location; its result does not matter.
        (void)CreateDesktopShortcutFile();
    }
    return exists;
}

bool TrayIconModule::createDesktopShortcut() noexcept { return CreateDesktopShortcutFile(); }

bool TrayIconModule::openInstalledAppsFolder() noexcept { return OpenInstalledAppsFolder(); }

bool TrayIconModule::restartAsAdministrator() noexcept { return RestartElevated(); }

void TrayIconModule::ExitApp() noexcept {
    // Straight from the calling thread: the tray window runs RequestExit.
    if (const HWND tray = TrayWindowHandle.load(); tray != nullptr) {
        // A window destroyed in the meantime refuses the post: the host is ending anyway.
        ::PostMessageW(tray, WM_COMMAND, MenuExitId, 0);
    }
}

}  // namespace nuvexwin
