// Administrator rights: the process's elevation and the elevated relaunch.
#pragma once

namespace nuvexwin {

// True when the process token reports elevation; false when it cannot be read.
[[nodiscard]] bool IsProcessElevated() noexcept;
// Already elevated: true and nothing else. Otherwise starts the program again
// with "runas" and the relaunch switch; on success asks this instance to exit
// (when the tray window exists) and gives true.
[[nodiscard]] bool RestartElevated() noexcept;

}  // namespace nuvexwin
