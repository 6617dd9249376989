# nuvexwin_system: the operating-system work of TrayIconModule (shortcut,
# elevation, installed-apps folder) with its seam for tests.
add_library(nuvexwin_system STATIC
  desktop_shortcut.cpp
  elevation.cpp
  installed_apps.cpp
  host_system_calls.cpp
)
target_link_libraries(nuvexwin_system PUBLIC nuvexwin_state ole32 uuid shell32 advapi32)
