// The activation factories of the Windows Runtime classes that the library
// uses, obtained once and kept until DllCanUnloadNow finds the library
// unloadable. At the end of the process they are left as they are: their
// libraries may already be detached then.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string_view>

namespace halvora::module {

// The factory of `className` as its `iid` interface, from the cache or from
// RoGetActivationFactory (joining the multithreaded apartment when the
// thread has not initialised COM). The caller owns the reference.
HRESULT GetActivationFactoryCached(std::wstring_view className, REFIID iid, void** factory) noexcept;

// Releases every cached factory.
void ClearActivationFactoryCache() noexcept;

// How many factories are cached.
[[nodiscard]] std::size_t CachedActivationFactoryCount() noexcept;

}  // namespace halvora::module
