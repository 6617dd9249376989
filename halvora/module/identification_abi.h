// The parts of the two Windows Runtime classes behind the device identifier
// that the library calls, as documented for their ABI, each interface up to
// the last method used. Buffers (Windows.Storage.Streams.IBuffer) are only
// passed along, so they stay IInspectable here. mingw-w64's
// windows.security.cryptography.h does not compile as C++, and there is no
// header for Windows.System.Profile.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <inspectable.h>

namespace halvora::module::identification_abi {

// Windows.System.Profile.ISystemIdentificationInfo
struct ISystemIdentificationInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(INT32* source) = 0;
};

// Windows.System.Profile.ISystemIdentificationStatics
struct ISystemIdentificationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetSystemIdForPublisher(ISystemIdentificationInfo** result) = 0;
};

// Windows.Security.Cryptography.ICryptographicBufferStatics
struct ICryptographicBufferStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Compare(IInspectable* object1, IInspectable* object2, boolean* isEqual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 size, BYTE* value, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyToByteArray(IInspectable* buffer, UINT32* size, BYTE** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DecodeFromHexString(HSTRING value, IInspectable** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EncodeToHexString(IInspectable* buffer, HSTRING* value) = 0;
};

}  // namespace halvora::module::identification_abi

__CRT_UUID_DECL(halvora::module::identification_abi::ISystemIdentificationInfo, 0x0c659e7d, 0xc3c2, 0x4d33, 0xa2, 0xdf, 0x21, 0xbc, 0x41, 0x91, 0x6e, 0xb3)
__CRT_UUID_DECL(halvora::module::identification_abi::ISystemIdentificationStatics, 0x5581f42a, 0xd3df, 0x4d93, 0xa3, 0x7d, 0xc4, 0x1a, 0x61, 0x6c, 0x6d, 0x01)
__CRT_UUID_DECL(halvora::module::identification_abi::ICryptographicBufferStatics, 0x320b7e22, 0x3cb0, 0x4cdf, 0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb)
