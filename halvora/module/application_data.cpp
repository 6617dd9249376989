/*
 * Reads the path of the application's local data folder through the raw Windows Runtime ABI. The
 * ApplicationData factory comes from the activation factory cache, its Current object yields the
 * local folder, and the folder's IStorageItem view yields the path as an HSTRING.
 * ApplicationDataLocalFolder walks that chain and returns the first failing HRESULT.
 * LocalFolderPath first checks that the process has package identity, then asks ModuleSystem()'s
 * applicationDataLocalFolder for the path and turns any failure into an exception.
 */
#include "halvora/module/application_data.h"

#include <inspectable.h>

#include "halvora/module/activation_factory_cache.h"
#include "halvora/module/module_system_calls.h"
#include "halvora/module/windows_runtime_error.h"
#include "halvora/runtime/system_calls.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/hstring.h"

namespace halvora::module {

// The parts of Windows.Storage that the library calls, as documented for the
// Windows Runtime ABI: each interface lists its methods in vtable order up to
// the last one used (mingw-w64's windows.storage.h does not compile as C++).
namespace storage_abi {

// Windows.Storage.IStorageItem
struct IStorageItem : IInspectable {
    // The five methods before get_Name are never called, but they hold their vtable slots;
    // dropping or reordering any entry would send get_Path to a different method.
    virtual HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(HSTRING desiredName, IInspectable** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING desiredName, INT32 option, IInspectable** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions(IInspectable** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAsync(INT32 option, IInspectable** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBasicPropertiesAsync(IInspectable** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) = 0;
};

// Windows.Storage.IApplicationData; its folders are Windows.Storage.StorageFolder
// objects, which also implement IStorageItem.
struct IApplicationData : IInspectable {
    // Same rule here: the entries before get_LocalFolder exist only to keep it at its slot.
    virtual HRESULT STDMETHODCALLTYPE get_Version(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVersionAsync(UINT32 desiredVersion, IUnknown* handler,
                                                      IInspectable** setVersionOperation) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearAllAsync(IInspectable** clearOperation) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearAsync(INT32 locality, IInspectable** clearOperation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalSettings(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RoamingSettings(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalFolder(IInspectable** value) = 0;
};

// Windows.Storage.IApplicationDataStatics, the factory's interface.
struct IApplicationDataStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Current(IApplicationData** data) = 0;
};

}  // namespace storage_abi

}  // namespace halvora::module

// Gives these structs the interface IDs that __uuidof reads; each must match its Windows Runtime
// interface, or the factory lookup and QueryInterface fail.
__CRT_UUID_DECL(halvora::module::storage_abi::IStorageItem, 0x4207a996, 0xca2f, 0x42f7, 0xbd, 0xe8, 0x8b, 0x10, 0x45, 0x7a, 0x7f, 0x30)
__CRT_UUID_DECL(halvora::module::storage_abi::IApplicationData, 0xc3da6fb7, 0xb744, 0x4b45, 0xb0, 0xb8, 0x22, 0x3a, 0x09, 0x38, 0xd0, 0xdc)
__CRT_UUID_DECL(halvora::module::storage_abi::IApplicationDataStatics, 0x5612147b, 0xe843, 0x45e3, 0x94, 0xd8, 0x06, 0x16, 0x9e, 0x3c, 0x8e, 0x17)

namespace halvora::module {

namespace {

using morvane::com::com_ptr;
using storage_abi::IApplicationData;
using storage_abi::IApplicationDataStatics;
using storage_abi::IStorageItem;

constexpr wchar_t kApplicationDataClass[] = L"Windows.Storage.ApplicationData";
constexpr LONG kNoPackage = 15700;  // APPMODEL_ERROR_NO_PACKAGE

// Asks for the package family name with a zero-length buffer. Only ERROR_INSUFFICIENT_BUFFER,
// meaning a name exists to be copied, counts as identity; any other reply counts as none.
bool HasPackageIdentity() {
    UINT32 length = 0;
    return runtime::System().getCurrentPackageFamilyName(&length, nullptr) == ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

HRESULT ApplicationDataLocalFolder(std::wstring& path) noexcept {
    try {
        com_ptr<IApplicationDataStatics> statics;
        // The first call activates the factory and caches it; later calls take it from the cache.
        HRESULT result =
            GetActivationFactoryCached(kApplicationDataClass, __uuidof(IApplicationDataStatics), statics.put_void());
        if (FAILED(result)) {
            return result;
        }
        com_ptr<IApplicationData> current;
        if (FAILED(result = statics->get_Current(current.put()))) {
            return result;
        }
        com_ptr<IInspectable> folder;
        if (FAILED(result = current->get_LocalFolder(folder.put()))) {
            return result;
        }
        com_ptr<IStorageItem> item;
        // get_LocalFolder hands back the folder as IInspectable, and the path is read through its
        // IStorageItem interface.
        if (FAILED(result = folder->QueryInterface(__uuidof(IStorageItem), item.put_void()))) {
            return result;
        }
        morvane::com::hstring text;
        if (FAILED(result = item->get_Path(text.put()))) {
            return result;
        }
        // `path` is assigned only here, so on any failure it keeps what the caller passed in.
        path = text.ToWide();
        return S_OK;
    } catch (...) {
        // Allocations and conversions that throw are reported as E_OUTOFMEMORY, which keeps the
        // noexcept contract.
        return E_OUTOFMEMORY;
    }
}

std::wstring LocalFolderPath() {
    // Checked first, so a process without identity gets the no-package error rather than whatever
    // the Windows Runtime call would fail with.
    if (!HasPackageIdentity()) {
        throw WindowsRuntimeError(HRESULT_FROM_WIN32(kNoPackage));
    }
    std::wstring path;
    ThrowIfFailed(ModuleSystem().applicationDataLocalFolder(path));
    return path;
}

}  // namespace halvora::module
