// nuvexwin: the Morvane VPN desktop host.
#include <winsock2.h>
#include <windows.h>

#include "host/debug_line.h"
#include "host/start_up.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    // Before anything loads a library by plain name: the program may run
    // elevated, so only its own folder and System32 are searched, never the
    // current folder or PATH.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
        nuvexwin::DebugLine(L"Unable to restrict the library search path.");
    }
    return nuvexwin::RunHost(instance, commandLine);
}
