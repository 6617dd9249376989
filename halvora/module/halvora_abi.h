// The library's Windows Runtime class as its activators see it: the class
// "Halvora.ReactPackageProvider" and its default interface. The host builds
// its view of the class from this same header.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <inspectable.h>

namespace ABI::Halvora {

inline constexpr wchar_t kReactPackageProviderClassName[] = L"Halvora.ReactPackageProvider";

// Default interface of Halvora.ReactPackageProvider; no members of its own.
// The object also answers Microsoft.ReactNative.IReactPackageProvider.
struct IReactPackageProvider : IInspectable {};

}  // namespace ABI::Halvora

__CRT_UUID_DECL(ABI::Halvora::IReactPackageProvider, 0x21cc3d87, 0xe40f, 0x465a, 0x92, 0x00, 0x86, 0x38, 0x88, 0x93, 0x05, 0x79)
