// Text of a Winsock or Windows error code: the system's message and the code.
#pragma once

#include <string>

namespace morvane::core {

std::string SocketErrorText(int code);

}  // namespace morvane::core
