// A stand-in for the system library behind "Windows.System.Profile.
// SystemIdentification": its activation entry, answered in place of
// RoGetActivationFactory, gives a factory whose publisher identifier has no
// source. Like a real class library it is loaded after Halvora.dll and so is
// detached before it at the end of the process; a reference to one of its
// objects released after that shows as a fault: the line below on standard
// output and exit code 250, instead of undefined behaviour.
#include <winsock2.h>
#include <windows.h>

#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <cwchar>

#include "halvora/module/identification_abi.h"
#include "platform/react-native/com/implements.h"

namespace {

using halvora::module::identification_abi::ISystemIdentificationInfo;
using halvora::module::identification_abi::ISystemIdentificationStatics;

constexpr wchar_t kSystemIdentificationClass[] = L"Windows.System.Profile.SystemIdentification";
constexpr char kReleasedAfterDetachText[] = "fixture object released after its library was detached\n";
constexpr UINT kReleasedAfterDetachExitCode = 250;

std::atomic<bool> detached{false};

// Objects of this library, which report a release after the detach.
template <class Interface>
class FixtureObject : public morvane::com::Implements<Interface> {
public:
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        if (detached.load()) {
            DWORD written = 0;
            ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kReleasedAfterDetachText,
                        sizeof kReleasedAfterDetachText - 1, &written, nullptr);
            ::TerminateProcess(::GetCurrentProcess(), kReleasedAfterDetachExitCode);
        }
        return morvane::com::Implements<Interface>::Release();
    }
};

class Info final : public FixtureObject<ISystemIdentificationInfo> {
public:
    HRESULT STDMETHODCALLTYPE get_Id(IInspectable** buffer) noexcept override {
        *buffer = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Source(INT32* source) noexcept override {
        *source = 0;  // None
        return S_OK;
    }
};

class Statics final : public FixtureObject<ISystemIdentificationStatics> {
public:
    HRESULT STDMETHODCALLTYPE GetSystemIdForPublisher(ISystemIdentificationInfo** result) noexcept override {
        try {
            *result = morvane::com::Make<Info>().detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

// The signature of RoGetActivationFactory: the class above, and for any
// other name what an unregistered class gives.
extern "C" __declspec(dllexport) HRESULT WINAPI FixtureGetActivationFactory(HSTRING className, REFIID iid,
                                                                             void** factory) {
    *factory = nullptr;
    if (std::wcscmp(::WindowsGetStringRawBuffer(className, nullptr), kSystemIdentificationClass) != 0) {
        return REGDB_E_CLASSNOTREG;
    }
    try {
        const auto statics = morvane::com::Make<Statics>();
        return statics->QueryInterface(iid, factory);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        detached.store(true);
    }
    return TRUE;
}
