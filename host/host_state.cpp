#include "host/host_state.h"

namespace nuvexwin {

// Defined in this order so that, at process exit, SavedReactContext goes
// first, then ModuleMutex, then MainAppWindow.
winrt::Microsoft::UI::Windowing::AppWindow MainAppWindow{nullptr};
std::mutex ModuleMutex;
winrt::Microsoft::ReactNative::WeakReactContext SavedReactContext;

HWND MainWindowHandle = nullptr;
WNDPROC PreviousMainWindowProc = nullptr;
std::atomic<HWND> TrayWindowHandle{nullptr};
HMENU TrayMenu = nullptr;
NOTIFYICONDATAW TrayIconData{};

bool MainWindowVisible = true;
bool DeactivationPending = false;
ULONGLONG LastAutoHideTick = 0;
MenuToggleAction PendingMenuToggle = MenuToggleAction::Toggle;

std::atomic<std::uint8_t> ExitRequested{0};
std::atomic<bool> WindowActive{false};

morvane::win32::UniqueKernelHandle InstanceMutex;

}  // namespace nuvexwin
