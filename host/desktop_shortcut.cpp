#include "host/desktop_shortcut.h"

#include <winsock2.h>
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "host/debug_line.h"
#include "host/executable_path.h"
#include "host/host_constants.h"
#include "host/host_system_calls.h"
#include "platform/react-native/com/com_ptr.h"

namespace nuvexwin {

namespace {

constexpr wchar_t kShortcutFileName[] = L"Morvane VPN.lnk";
constexpr wchar_t kShortcutDescription[] = L"Launch Morvane VPN";
constexpr wchar_t kExplorerFileName[] = L"explorer.exe";
constexpr wchar_t kAppsFolderPrefix[] = L"shell:AppsFolder\\";
constexpr wchar_t kApplicationIdSuffix[] = L"!App";
constexpr wchar_t kShortcutFailureLine[] = L"Unable to create the Morvane VPN desktop shortcut.";

struct CoTaskMemDeleter {
    void operator()(wchar_t* text) const noexcept { ::CoTaskMemFree(text); }
};
using UniqueCoTaskMemText = std::unique_ptr<wchar_t, CoTaskMemDeleter>;

// Enters a single-threaded apartment for its lifetime; a thread that already
// has another apartment (RPC_E_CHANGED_MODE) keeps it, and only a successful
// entry (S_OK or S_FALSE) is balanced with CoUninitialize.
class ApartmentScope {
public:
    ApartmentScope() noexcept : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ApartmentScope() {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;

    [[nodiscard]] bool usable() const noexcept { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

void AppendSeparatorIfMissing(std::wstring& folder) {
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
}

// Packaged: the app through Windows Explorer's apps folder; unpackaged: the program itself.
HRESULT SetShortcutTarget(IShellLinkW& link, const std::wstring& exe) {
    std::wstring appUserModelId;
    if (!GetAppUserModelId(appUserModelId)) {
        return link.SetPath(exe.c_str());
    }
    const std::wstring explorer = GetWindowsExplorerPath();
    if (explorer.empty()) {
        return E_FAIL;
    }
    const HRESULT result = link.SetPath(explorer.c_str());
    if (FAILED(result)) {
        return result;
    }
    const std::wstring arguments = kAppsFolderPrefix + appUserModelId;
    return link.SetArguments(arguments.c_str());
}

HRESULT SetShortcutAppearance(IShellLinkW& link, const std::wstring& exe) {
    HRESULT result = link.SetDescription(kShortcutDescription);
    if (SUCCEEDED(result)) {
        result = link.SetIconLocation(exe.c_str(), 0);
    }
    if (SUCCEEDED(result)) {
        result = link.SetShowCmd(SW_SHOWNORMAL);
    }
    return result;
}

HRESULT SaveShortcut(IShellLinkW& link, const std::wstring& lnk) {
    morvane::com::com_ptr<IPersistFile> file;
    const HRESULT result = link.QueryInterface(IID_IPersistFile, file.put_void());
    if (FAILED(result)) {
        return result;
    }
    return file->Save(lnk.c_str(), TRUE);
}

// Steps 3 to 7 of writing the shortcut; the first failing call's result.
HRESULT WriteShortcut(const std::wstring& lnk, const std::wstring& exe) {
    morvane::com::com_ptr<IShellLinkW> link;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                        link.put_void());
    if (SUCCEEDED(result)) {
        result = SetShortcutTarget(*link.get(), exe);
    }
    if (SUCCEEDED(result)) {
        result = SetShortcutAppearance(*link.get(), exe);
    }
    if (SUCCEEDED(result)) {
        result = SaveShortcut(*link.get(), lnk);
    }
    if (SUCCEEDED(result)) {
        // Lets the shell and Explorer windows show the new shortcut at once.
        ::SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH, lnk.c_str(), nullptr);
    }
    return result;
}

}  // namespace

std::wstring GetDesktopShortcutPath() {
    PWSTR raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &raw);
    // The buffer is the caller's to free whether or not the call succeeded.
    const UniqueCoTaskMemText folderText(raw);
    if (FAILED(result) || folderText == nullptr) {
        return {};
    }
    std::wstring path(folderText.get());
    AppendSeparatorIfMissing(path);
    path += kShortcutFileName;
    return path;
}

bool DesktopShortcutExists() {
    const std::wstring path = GetDesktopShortcutPath();
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool GetAppUserModelId(std::wstring& appUserModelId) {
    const auto query = HostSystem().getCurrentPackageFamilyName;
    UINT32 length = 0;
    if (query(&length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length == 0) {
        return false;
    }
    std::vector<wchar_t> buffer(length + 1, L'\0');
    if (query(&length, buffer.data()) != ERROR_SUCCESS) {
        return false;
    }
    // The length counts the terminator; the text ends at the first one either way.
    appUserModelId.assign(buffer.data(), ::wcsnlen(buffer.data(), buffer.size()));
    appUserModelId += kApplicationIdSuffix;
    return true;
}

std::wstring GetWindowsExplorerPath() {
    std::vector<wchar_t> buffer(kPathBufferLength);
    const UINT length = ::GetWindowsDirectoryW(buffer.data(), kPathBufferLength);
    // A result of the buffer's size or more is the size the path would need.
    if (length == 0 || length >= kPathBufferLength) {
        return {};
    }
    std::wstring path(buffer.data(), length);
    AppendSeparatorIfMissing(path);
    path += kExplorerFileName;
    return path;
}

bool CreateDesktopShortcutFile() noexcept {
    try {
        const std::wstring lnk = GetDesktopShortcutPath();
        const std::wstring exe = GetExecutablePath();
        if (lnk.empty() || exe.empty()) {
            return false;
        }

        const ApartmentScope apartment;
        if (!apartment.usable()) {
            return false;
        }
        if (FAILED(WriteShortcut(lnk, exe))) {
            DebugLine(kShortcutFailureLine);
            return false;
        }
        // Whether the file is there now, not what Save answered.
        return DesktopShortcutExists();
    } catch (...) {
        // Out of memory while building a path.
        return false;
    }
}

}  // namespace nuvexwin
