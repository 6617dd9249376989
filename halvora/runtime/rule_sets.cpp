// Installs the three shipped rule sets into the runtime folder, where the
// configuration's relative "Rules/..." paths resolve.
#include "common/win32/text_conversion.h"
#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"
#include "halvora/runtime/singbox_client.h"

namespace halvora {

namespace {

// The same folder and file names are joined under both the source folder and the runtime folder,
// so the copy mirrors the bundled layout.
constexpr wchar_t kRulesFolderName[] = L"Rules";
constexpr const wchar_t* kRuleSetNames[] = {L"geosite-cn.srs", L"geosite-private.srs", L"geoip-cn.srs"};

constexpr char kCreateFolderFailedText[] = "Unable to create the sing-box rule-set directory: ";
constexpr char kMissingRuleSetText[] = "Bundled sing-box rule set is missing or empty: ";
constexpr char kInstallFailedText[] = "Unable to install bundled sing-box rule set ";
constexpr char kIncompleteCopyText[] = "Bundled sing-box rule set copy is incomplete: ";
constexpr char kPreparedText[] = "Prepared bundled sing-box rule sets in: ";

using morvane::win32::WideToUtf8;

}  // namespace

bool SingBoxClient::PrepareRuleSetsLocked(std::string& error) {
    const std::wstring target = runtime::JoinPath(runtimeDirectory, kRulesFolderName);
    // ERROR_ALREADY_EXISTS is accepted only when the path really is a folder; a plain file of that
    // name fails with the system's message.
    if (!::CreateDirectoryW(target.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS || !runtime::DirectoryExists(target)) {
            error = kCreateFolderFailedText + WideToUtf8(target) + ": " + WindowsErrorMessage(code);
            return false;
        }
    }
    // Copied at every start, also over identical copies; files copied before
    // a failure stay.
    for (const wchar_t* name : kRuleSetNames) {
        const std::wstring source = runtime::JoinPath(rulesSourceDirectory, name);
        std::uint64_t sourceSize = 0;
        // An empty source counts as missing, so a zero-byte rule set is never installed.
        if (!runtime::TryGetFileSize(source, sourceSize) || sourceSize == 0) {
            error = kMissingRuleSetText + WideToUtf8(source);
            return false;
        }
        const std::wstring destination = runtime::JoinPath(target, name);
        // GetLastError is read straight after the copy, before any other call can replace it.
        if (!runtime::CopyFileOverwrite(source, destination)) {
            const DWORD code = ::GetLastError();
            error = kInstallFailedText + WideToUtf8(source) + ": " + WindowsErrorMessage(code);
            return false;
        }
        std::uint64_t copiedSize = 0;
        // Comparing the copy's size with the source's catches a truncated copy; the contents
        // themselves are not compared.
        if (!runtime::TryGetFileSize(destination, copiedSize) || copiedSize != sourceSize) {
            error = kIncompleteCopyText + WideToUtf8(destination);
            return false;
        }
    }
    // Reached only after all three files have been copied and size-checked.
    DebugLog(kPreparedText + WideToUtf8(target));
    return true;
}

}  // namespace halvora
