// HRESULTs of failures that do not reach the ABI as C++ exceptions.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <new>

namespace morvane::com {

// RO_E_CLOSED: the object (an instance, its dispatcher) has been shut down.
inline constexpr HRESULT kClosed = static_cast<HRESULT>(0x80000013L);
// E_ILLEGAL_METHOD_CALL: a call out of order (a writer's End without Begin).
inline constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000EL);

// The HRESULT for the exception being handled; call inside a catch block.
inline HRESULT HResultFromCaughtException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace morvane::com
