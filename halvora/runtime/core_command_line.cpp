/*
 * Quotes all three paths so that a path containing spaces stays a single argument when the core
 * splits its command line.
 */
#include "core_command_line.h"

namespace halvora::runtime {

std::wstring CoreCommandLine(const std::wstring& executablePath, const std::wstring& configurationPath,
                             const std::wstring& runtimeDirectory) {
    return L"\"" + executablePath + L"\" run --disable-color -c \"" + configurationPath + L"\" -D \"" +
           runtimeDirectory + L"\"";
}

}  // namespace halvora::runtime
