// The temporary configuration file that the core reads at start-up; it lives
// only until the core is ready or the attempt is cleaned up.
#include "common/win32/unique_handle.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/start_rules.h"
#include "halvora/runtime/system_calls.h"

namespace halvora {

namespace {

constexpr char kTooLargeText[] = "The generated sing-box configuration is too large";
constexpr char kCreateFailedText[] = "Unable to create the sing-box runtime configuration: ";
constexpr char kWriteFailedText[] = "Unable to write the sing-box runtime configuration: ";
constexpr char kFlushFailedText[] = "Unable to flush the sing-box runtime configuration: ";
constexpr char kDeleteFailedText[] = "Unable to delete the temporary sing-box configuration: ";

}  // namespace

// Writes the whole configuration in one call and flushes it; on any failure it deletes the partial
// file and sets error, so true means every byte was written and flushed.
bool SingBoxClient::WriteConfigurationLocked(const std::string& configuration, std::string& error) {
    // Checked before the file is created, so an oversized text leaves no file behind.
    if (runtime::IsConfigurationTooLarge(configuration.size())) {
        error = kTooLargeText;
        return false;
    }
    // CREATE_ALWAYS truncates a file left by an earlier attempt; FILE_SHARE_READ lets the core
    // open it for reading.
    morvane::win32::UniqueFileHandle file(::CreateFileW(configurationPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                        nullptr, CREATE_ALWAYS,
                                                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = kCreateFailedText + WindowsErrorMessage(::GetLastError());
        return false;
    }
    runtime::SystemCalls& system = runtime::System();
    DWORD written = 0;
    const BOOL wrote =
        system.writeFile(file.get(), configuration.data(), static_cast<DWORD>(configuration.size()), &written, nullptr);
    // Each error code is taken right after its call, before a later call can overwrite the
    // thread's last error.
    const DWORD writeError = wrote ? ERROR_SUCCESS : ::GetLastError();
    const BOOL flushed = wrote ? system.flushFileBuffers(file.get()) : FALSE;
    const DWORD flushError = flushed ? ERROR_SUCCESS : ::GetLastError();
    // Closed before any deletion: the handle was opened without FILE_SHARE_DELETE, so deleting the
    // file while it is still open would fail.
    file.reset();

    if (!wrote || written != configuration.size()) {
        DeleteConfigurationLocked();
        // A short write leaves no error code of its own.
        error = kWriteFailedText + WindowsErrorMessage(writeError != ERROR_SUCCESS ? writeError : ERROR_WRITE_FAULT);
        return false;
    }
    // The write succeeded in full to get here, so a FALSE flushed means the flush call itself
    // failed.
    if (!flushed) {
        DeleteConfigurationLocked();
        error = kFlushFailedText + WindowsErrorMessage(flushError);
        return false;
    }
    return true;
}

void SingBoxClient::DeleteConfigurationLocked() {
    // With no path set there is no file to delete.
    if (configurationPath.empty()) {
        return;
    }
    if (!::DeleteFileW(configurationPath.c_str())) {
        const DWORD code = ::GetLastError();
        // A missing file or folder means the file is already gone, for example deleted after the
        // core became ready, so only other failures are logged.
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            DebugLog(kDeleteFailedText + WindowsErrorMessage(code));
        }
    }
}

}  // namespace halvora
