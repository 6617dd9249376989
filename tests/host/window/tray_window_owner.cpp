// A stand-in for a running instance in a process of its own: a message-only
// window with the tray window's class and title, kept until the test ends the
// process (or 60 s pass). It answers nothing; a second launch's hand-off only
// has to find it and post to it.
#include <winsock2.h>
#include <windows.h>

namespace {

constexpr wchar_t kTrayWindowClass[] = L"MorvaneVPNTrayWindow";
constexpr wchar_t kTrayWindowTitle[] = L"Morvane VPN Tray Window";
constexpr UINT kLifetimeMs = 60000;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kTrayWindowClass;
    if (::RegisterClassExW(&windowClass) == 0) {
        return 1;
    }
    if (::CreateWindowExW(0, kTrayWindowClass, kTrayWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                          nullptr) == nullptr) {
        return 2;
    }
    // Bounded, should the test never end it.
    ::SetTimer(nullptr, 0, kLifetimeMs, [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(0); });
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
    return 0;
}
