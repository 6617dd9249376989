// The TUN route check: Windows must route both IPv4 halves through the
// core's TUN adapter on split, on-link routes.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <string>

namespace halvora::runtime {

// true when both probe addresses pass (message: the success text); false at
// the first failing check (message: its text). Never throws.
bool RouteCheck(std::string& message) noexcept;

// Whether the interface row is the core's TUN adapter.
bool IsTunInterface(const MIB_IF_ROW2& row);

}  // namespace halvora::runtime
