// The console control handler that keeps the host alive through the
// CTRL_BREAK it sends to the core's console while attached to it.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace halvora::runtime {

// Answers TRUE for every console event, so the default handler (which would
// end the host) never runs.
BOOL WINAPI IgnoreConsoleControl(DWORD controlType);

// Installs IgnoreConsoleControl once for the life of the process. Windows
// delivers the break on a thread of its own, in no order with the stop's
// wait, so removing the handler after the wait could let a late break end the
// host. false with error set when installing failed (tried again next time).
bool KeepConsoleControlIgnored(DWORD& error);

}  // namespace halvora::runtime
