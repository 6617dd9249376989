// The host's model of the main window and the rules that move it.
#include "host/main_window.h"

#include "host/debug_line.h"
#include "host/host_constants.h"
#include "host/host_state.h"

namespace nuvexwin {

namespace {

using winrt::Microsoft::UI::Windowing::OverlappedPresenter;
using winrt::Microsoft::UI::Windowing::OverlappedPresenterState;

constexpr wchar_t kHideFailedLine[] = L"Unable to hide the Morvane VPN window.";

}  // namespace

void ShowMainWindow() {
    // Does nothing before MainAppWindow is set or after it is released, and the host's model is
    // left unchanged.
    if (!MainAppWindow) {
        return;
    }
    ShowRestoreAndRaiseMainWindow();
    MainWindowVisible = true;
    DeactivationPending = false;
    // Zero means no recent automatic hide, so the click guard of kAutoHideGuardMs lets the next
    // tray-icon click through.
    LastAutoHideTick = 0;
    if (MainWindowHandle != nullptr) {
        ::SetForegroundWindow(MainWindowHandle);
    }
}

void HideMainWindow(bool recordTick) {
    // A second hide is a no-op: it sends no duplicate "inactive" event and does not overwrite the
    // recorded hide time.
    if (!MainAppWindow || !MainWindowVisible) {
        return;
    }
    try {
        MainAppWindow.Hide();
    } catch (const winrt::hresult_error&) {
        DebugLine(kHideFailedLine);
        // The model stays "visible" and no event is sent, so the next toggle tries the hide again.
        return;
    }
    MainWindowVisible = false;
    EmitWindowStateChanged(false);
    if (recordTick) {
        // For example, a hide at tick 50000 makes icon clicks up to tick 50400 do nothing under
        // kAutoHideGuardMs.
        LastAutoHideTick = ::GetTickCount64();
    }
}

void ToggleMainWindow() {
    if (!MainAppWindow) {
        return;
    }
    // Chooses by the host's model, MainWindowVisible, not by asking the window whether it is
    // shown.
    if (MainWindowVisible) {
        HideMainWindow(false);
    } else {
        ShowMainWindow();
    }
}

// MainAppWindow is not checked here; callers must have set it.
void BringMainWindowToTop() { MainAppWindow.MoveInZOrderAtTop(); }

void ShowRestoreAndRaiseMainWindow() {
    MainAppWindow.Show();
    // try_as gives null for a presenter that is not overlapped, and then the restore step is
    // skipped.
    if (const auto presenter = MainAppWindow.Presenter().try_as<OverlappedPresenter>();
        presenter && presenter.State() == OverlappedPresenterState::Minimized) {
        presenter.Restore();
    }
    BringMainWindowToTop();
}

LRESULT CALLBACK MainWindowSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Captured before WM_NCDESTROY clears it.
    WNDPROC previous = PreviousMainWindowProc;
    switch (message) {
    case WM_ACTIVATE: {
        const bool activated = LOWORD(wParam) != WA_INACTIVE;
        // A window that is activated while minimized still counts as inactive.
        EmitWindowStateChanged(activated && !::IsIconic(window));
        // Once exit has been requested, no deferred auto-hide is queued.
        if (!activated && ExitRequested.load() == 0) {
            DeactivationPending = true;
            if (const HWND tray = TrayWindowHandle.load(); tray != nullptr) {
                // Acted on later, so that a tray click that caused this deactivation meets it.
                ::PostMessageW(tray, WindowDeactivatedMessage, 0, 0);
            }
        }
        break;
    }
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            EmitWindowStateChanged(false);
        }
        break;
    case WM_NCDESTROY:
        EmitWindowStateChanged(false);
        // Only the recorded main window clears the shared state and puts back the previous
        // procedure, and it does so before WM_NCDESTROY is passed on.
        if (window == MainWindowHandle) {
            MainWindowHandle = nullptr;
            PreviousMainWindowProc = nullptr;
            DeactivationPending = false;
            if (previous != nullptr) {
                ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            }
        }
        break;
    default:
        break;
    }
    // Uses the captured `previous`, so WM_NCDESTROY still reaches the original procedure after the
    // globals were cleared.
    return previous != nullptr ? ::CallWindowProcW(previous, window, message, wParam, lParam)
                               : ::DefWindowProcW(window, message, wParam, lParam);
}

HRESULT OnMainWindowClosing(const winrt::Microsoft::UI::Windowing::AppWindow&,
                            const winrt::Microsoft::UI::Windowing::AppWindowClosingEventArgs& args) noexcept {
    try {
        // While exiting, the close goes ahead instead of being turned into a hide.
        if (ExitRequested.load() == 1) {
            args.Cancel(false);
            return S_OK;
        }
        // The close is cancelled, and the toggle hides the window when the model says it is shown.
        args.Cancel(true);
        ToggleMainWindow();
        return S_OK;
    } catch (const winrt::hresult_error& error) {
        return error.code();
    } catch (...) {
        return E_FAIL;
    }
}

void EmitWindowStateChanged(bool active) noexcept {
    // exchange records the new state and reports the old one at once. For example, minimizing
    // (WM_SIZE) and then WM_ACTIVATE inactive give one "inactive" event, not two.
    if (WindowActive.exchange(active) == active) {
        return;
    }
    winrt::Microsoft::ReactNative::ReactContext context;
    {
        // The lock is held only to resolve the weak context; the event is sent after it is
        // released.
        std::lock_guard lock(ModuleMutex);
        context = SavedReactContext.Resolve();
    }
    if (context) {
        // What the platform does with a failed event is its own; the state has changed either way.
        (void)context.EmitJSEvent(kEventEmitterName, kWindowStateChangedEvent,
                                  std::wstring(active ? L"active" : L"inactive"));
    }
}

}  // namespace nuvexwin
