// The machine's identifier scoped to the application's publisher, read
// through Windows.System.Profile.SystemIdentification and encoded with
// Windows.Security.Cryptography.CryptographicBuffer.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace halvora::module {

// SystemIdentificationSource: None is 0; TPM, UEFI and registry sources
// follow.
inline constexpr INT32 kNoIdentificationSource = 0;

// The identification record's source and, unless the source is None, its
// identifier as hexadecimal text; S_OK, or the failing HRESULT.
HRESULT PublisherSystemIdentifier(INT32& source, std::wstring& hexIdentifier) noexcept;

}  // namespace halvora::module
