// The command line the proxy core is started with.
#pragma once

#include <string>

namespace halvora::runtime {

// "<executable>" run --disable-color -c "<configuration>" -D "<runtime folder>"
std::wstring CoreCommandLine(const std::wstring& executablePath, const std::wstring& configurationPath,
                             const std::wstring& runtimeDirectory);

}  // namespace halvora::runtime
