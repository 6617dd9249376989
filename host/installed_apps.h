// The Windows installed-apps folder.
#pragma once

namespace nuvexwin {

// Opens "shell:AppsFolder" in Explorer; true when the shell accepted it.
[[nodiscard]] bool OpenInstalledAppsFolder() noexcept;

}  // namespace nuvexwin
