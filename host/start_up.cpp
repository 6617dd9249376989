/*
 * Brings the host up on one UI thread and tears it down after the loop. RunHost enters the
 * apartment, takes the single-instance mutex, and has BuildApp create the app, its providers,
 * bundle and main window. It then creates the tray window, icon and menu, hooks Closing, and
 * starts the app. Before each stage it sets `step`, so any failure caught in RunHost names the
 * stage as it ends the process. The order matters: MainWindowHandle must be set before
 * InstallActivationTracking reads it, and the tray window must exist before AddTrayIcon reads
 * TrayWindowHandle.
 */
#include "host/start_up.h"

#include <objbase.h>
#include <pathcch.h>
#include <shellapi.h>

#include <vector>

#include "host/debug_line.h"
#include "host/executable_path.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/main_window.h"
#include "host/package_providers.h"
#include "host/single_instance.h"
#include "host/start_up_failure.h"
#include "host/tray_window.h"
#include "platform/app-sdk/Microsoft.UI.Interop.h"

namespace nuvexwin {

namespace {

using winrt::Microsoft::UI::Windowing::AppWindow;
using winrt::Microsoft::UI::Windowing::DisplayArea;
using winrt::Microsoft::UI::Windowing::DisplayAreaFallback;
using winrt::Microsoft::UI::Windowing::OverlappedPresenter;

constexpr wchar_t kSubclassFailedLine[] = L"Unable to monitor Morvane VPN window activation.";
constexpr wchar_t kTrayWindowFailedText[] = L"Failed to create message window";
constexpr wchar_t kTrayWindowFailedCaption[] = L"Error";

// The platform part of start-up (app, providers, bundle, main window); its
// failures end the process. `step` names the step running, for that line.
winrt::Microsoft::ReactNative::ReactNativeWin32App BuildApp(const std::wstring& folder, const wchar_t*& step) {
    // `step` refers to RunHost's local, so each assignment here changes what a later failure
    // reports.
    step = L"Building the React Native app";
    const auto app = winrt::Microsoft::ReactNative::ReactNativeAppBuilder().Build();
    const auto settings = app.ReactNativeHost().InstanceSettings();

    step = L"Adding the package providers";
    // The autolinked providers go first and the host's own provider is appended after them.
    AddAutolinkedPackageProviders(settings.PackageProviders());
    settings.PackageProviders().Append(
        morvane::com::Make<CompReactPackageProvider>().as<ABI::Microsoft::ReactNative::IReactPackageProvider>());

    step = L"Setting the bundle";
    ConfigureBundle(settings, folder);

    step = L"Finding the main window";
    // The handle is derived from the AppWindow's id and must be set before
    // InstallActivationTracking, which returns early on a null handle.
    MainAppWindow = app.AppWindow();
    MainWindowHandle = winrt::Microsoft::UI::GetWindowFromWindowId(MainAppWindow.Id());
    InstallActivationTracking();

    step = L"Configuring the main window";
    ConfigureMainWindow(MainAppWindow);
    app.ReactViewOptions().ComponentName(kScriptComponentName);
    return app;
}

}  // namespace

std::wstring ApplicationFolder() {
    std::wstring path = GetExecutablePath();
    // The copy is padded with NULs to kPathBufferLength so the in-place edit has room for its
    // terminator; data() is then read up to the first NUL, so "C:\App\x.exe" becomes "C:\App".
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.resize(kPathBufferLength, L'\0');
    // Ignored: an empty or rootless path stays as it is.
    ::PathCchRemoveFileSpec(buffer.data(), buffer.size());
    return buffer.data();
}

void ConfigureBundle(const winrt::Microsoft::ReactNative::ReactInstanceSettings& settings, const std::wstring& folder) {
    settings.BundleRootPath(L"file://" + folder + L"\\" + kBundleFolderName + L"\\");
    settings.JavaScriptBundleFile(kBundleFileName);
    settings.UseFastRefresh(false);
    settings.UseDirectDebugger(false);
    settings.UseDeveloperSupport(false);
}

void InstallActivationTracking() noexcept {
    if (MainWindowHandle == nullptr) {
        return;
    }
    // SetWindowLongPtrW answers 0 both for a failure and for an old value of 0.
    ::SetLastError(0);
    const LONG_PTR previous = ::SetWindowLongPtrW(MainWindowHandle, GWLP_WNDPROC,
                                                  reinterpret_cast<LONG_PTR>(&MainWindowSubclassProc));
    // A zero result is a failure only when the cleared last-error was set; the handle is then
    // nulled so the rest of the host treats the window as untracked.
    if (previous == 0 && ::GetLastError() != 0) {
        DebugLine(kSubclassFailedLine);
        MainWindowHandle = nullptr;
        return;
    }
    PreviousMainWindowProc = reinterpret_cast<WNDPROC>(previous);
    // No script context exists yet: this only sets the starting state.
    EmitWindowStateChanged(::GetForegroundWindow() == MainWindowHandle && !::IsIconic(MainWindowHandle));
}

winrt::Windows::Graphics::PointInt32 MainWindowPosition(const winrt::Windows::Graphics::RectInt32& workArea) noexcept {
    // For example, a 1920 by 1040 work area with a 420 by 720 window gives (1500, 320).
    return {workArea.Width - kMainWindowWidth, workArea.Height - kMainWindowHeight};
}

void ConfigureMainWindow(const AppWindow& window) {
    window.Title(kMainWindowTitle);
    window.Resize({kMainWindowWidth, kMainWindowHeight});
    // With the Primary fallback, a window with no display of its own still gets one; the move is
    // skipped only when none comes back.
    if (const auto area = DisplayArea::GetFromWindowId(window.Id(), DisplayAreaFallback::Primary)) {
        window.Move(MainWindowPosition(area.WorkArea()));
    }
    if (const auto presenter = window.Presenter().try_as<OverlappedPresenter>()) {
        presenter.SetBorderAndTitleBar(false, false);
        presenter.IsMinimizable(true);
    }
}

bool CreateTrayWindowOrReport(HINSTANCE instance) noexcept {
    if (CreateTrayWindow(instance)) {
        return true;
    }
    ::MessageBoxW(nullptr, kTrayWindowFailedText, kTrayWindowFailedCaption, MB_ICONERROR);
    // The -1 return path skips CleanUpAfterLoop, so the mutex is released here.
    ReleaseSingleInstance();
    return false;
}

void CleanUpAfterLoop() noexcept {
    ::Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
    // The main window's state is cleared before the tray window's destruction posts its quit
    // message.
    MainAppWindow = nullptr;
    MainWindowHandle = nullptr;
    PreviousMainWindowProc = nullptr;
    if (const HWND tray = TrayWindowHandle.load(); tray != nullptr) {
        // Its WM_DESTROY deletes the icon again, destroys the menu and clears the handle.
        ::DestroyWindow(tray);
        TrayWindowHandle.store(nullptr);
    }
    if (TrayMenu != nullptr) {
        ::DestroyMenu(TrayMenu);
        TrayMenu = nullptr;
    }
    ReleaseSingleInstance();
}

int RunHost(HINSTANCE instance, const char* commandLine) noexcept {
    // The thread stays in this apartment for the life of the process.
    if (const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result)) {
        EndProcessOnStartUpFailure(L"Entering the single-threaded apartment", result);
    }
    // On false, AcquireSingleInstance has already released the mutex, so exit code 0 is returned
    // without clean-up.
    if (!AcquireSingleInstance(commandLine)) {
        return 0;
    }
    // Ignored: an older system keeps its default awareness.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const wchar_t* step = L"Reading the application folder";
    try {
        const std::wstring folder = ApplicationFolder();
        const auto app = BuildApp(folder, step);

        if (!CreateTrayWindowOrReport(instance)) {
            return -1;
        }
        AddTrayIcon(instance);
        CreateTrayMenu();

        step = L"Adding the Closing handler";
        // A failing HRESULT from the handler is turned into an exception for the platform's event
        // dispatch.
        MainAppWindow.Closing([](const AppWindow& sender, const auto& args) {
            if (const HRESULT result = OnMainWindowClosing(sender, args); FAILED(result)) {
                throw winrt::hresult_error(result, "the Closing handler failed");
            }
        });

        step = L"Running the app";
        app.Start();
    } catch (const winrt::hresult_error& error) {
        // EndProcessOnStartUpFailure does not return, so CleanUpAfterLoop runs only after Start
        // returns normally.
        EndProcessOnStartUpFailure(step, error.code());
    } catch (...) {
        EndProcessOnStartUpFailure(step, E_FAIL);
    }
    CleanUpAfterLoop();
    return 0;
}

}  // namespace nuvexwin
