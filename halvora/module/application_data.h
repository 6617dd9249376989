// The application's local data folder.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace halvora::module {

// Windows.Storage.ApplicationData.Current.LocalFolder.Path through the
// Windows Runtime ABI; the factory is kept in the activation factory cache.
HRESULT ApplicationDataLocalFolder(std::wstring& path) noexcept;

// The local folder of the application's data, for a process with package
// identity (asked through the process manager's system table). Throws
// WindowsRuntimeError: HRESULT_FROM_WIN32(APPMODEL_ERROR_NO_PACKAGE)
// without identity, as ApplicationData does, or the failing call's HRESULT.
std::wstring LocalFolderPath();

}  // namespace halvora::module
