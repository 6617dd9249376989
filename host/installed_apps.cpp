#include "host/installed_apps.h"

#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>

#include "host/desktop_shortcut.h"
#include "host/host_system_calls.h"

namespace nuvexwin {

namespace {

constexpr wchar_t kOpenVerb[] = L"open";
constexpr wchar_t kAppsFolderParameters[] = L"shell:AppsFolder";

}  // namespace

bool OpenInstalledAppsFolder() noexcept {
    std::wstring explorer;
    try {
        // By its full path, so that no "explorer.exe" in the current folder runs instead.
        explorer = GetWindowsExplorerPath();
    } catch (...) {
        return false;
    }
    if (explorer.empty()) {
        return false;
    }
    const HINSTANCE result =
        HostSystem().shellExecute(nullptr, kOpenVerb, explorer.c_str(), kAppsFolderParameters, nullptr, SW_SHOWNORMAL);
    // Values of 32 and below are error codes.
    return reinterpret_cast<std::intptr_t>(result) > 32;
}

}  // namespace nuvexwin
