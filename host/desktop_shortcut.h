// The desktop shortcut "Morvane VPN.lnk" and the package identity its target depends on.
#pragma once

#include <string>

namespace nuvexwin {

// The shortcut's full path in the user's Desktop folder; empty on failure.
[[nodiscard]] std::wstring GetDesktopShortcutPath();
// Whether the shortcut exists as a file (a folder of that name does not count).
[[nodiscard]] bool DesktopShortcutExists();
// For a packaged run: true and the application user model identifier
// (package family name + "!App"); false for an unpackaged run.
[[nodiscard]] bool GetAppUserModelId(std::wstring& appUserModelId);
// Writes the shortcut with the current target, description and icon; true
// when it exists afterwards. Enters (and leaves) a single-threaded apartment
// on the calling thread when it is in none.
[[nodiscard]] bool CreateDesktopShortcutFile() noexcept;
// The Windows folder's "explorer.exe" by its full path (never searched for
// elsewhere); empty when the Windows folder cannot be read.
[[nodiscard]] std::wstring GetWindowsExplorerPath();

}  // namespace nuvexwin
