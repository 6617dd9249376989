/*
 * Activates Windows Runtime classes by name. When the runtime has no registration for a class, it
 * falls back to that class's own DLL. It uses this to append the three autolinked package
 * providers to the host's list. CompReactPackageProvider is the host's own provider: CreatePackage
 * registers the attributed modules and TrayIconModule under kTrayIconModuleName, and passes any
 * failure to EndProcessOnStartUpFailure instead of returning it. ActivateRuntimeClass and
 * AddAutolinkedPackageProviders report failure by throwing winrt::hresult_error.
 */
#include "host/package_providers.h"

#include <activation.h>
#include <roapi.h>

#include <string>

#include "host/debug_line.h"
#include "host/start_up_failure.h"
#include "host/tray_icon_module.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/ModuleRegistration.h"
#include "platform/react-native/cxx/ReactModuleBuilder.h"

namespace nuvexwin {

namespace {

using GetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING, IActivationFactory**);

// The factory from the class's own library: "A.B.C" tries "A.B.dll", then "A.dll".
HRESULT FactoryFromLibrary(std::wstring_view className, HSTRING classId, IActivationFactory** factory) {
    HRESULT result = REGDB_E_CLASSNOTREG;
    std::wstring_view name = className;
    // Drops one trailing segment per pass. "A.B.C" tries "A.B.dll" and then "A.dll"; the loop
    // stops when no dot remains or the name starts with one.
    for (auto dot = name.rfind(L'.'); dot != std::wstring_view::npos && dot != 0; dot = name.rfind(L'.')) {
        name = name.substr(0, dot);
        const std::wstring library = std::wstring(name) + L".dll";
        // Kept loaded for the life of the process: the provider's objects live in it.
        const HMODULE module = ::LoadLibraryW(library.c_str());
        if (module == nullptr) {
            // Each failure overwrites `result`, so the caller gets the last attempt's code; a name
            // with no dot gives REGDB_E_CLASSNOTREG.
            result = HRESULT_FROM_WIN32(::GetLastError());
            continue;
        }
        const auto getFactory = reinterpret_cast<GetActivationFactoryFunction>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "DllGetActivationFactory")));
        if (getFactory == nullptr) {
            result = HRESULT_FROM_WIN32(::GetLastError());
            continue;
        }
        // When a library does not provide the class, the loop goes on to the shorter name.
        result = getFactory(classId, factory);
        if (SUCCEEDED(result)) {
            return result;
        }
    }
    return result;
}

}  // namespace

morvane::com::com_ptr<IInspectable> ActivateRuntimeClass(std::wstring_view className) {
    const morvane::com::hstring classId(className);
    morvane::com::com_ptr<IActivationFactory> factory;
    HRESULT result = ::RoGetActivationFactory(classId.get(), __uuidof(IActivationFactory), factory.put_void());
    if (FAILED(result)) {
        // Not registered (an unpackaged program): the library beside the program.
        result = FactoryFromLibrary(className, classId.get(), factory.put());
    }
    morvane::com::com_ptr<IInspectable> instance;
    if (SUCCEEDED(result)) {
        // `factory` is set whenever `result` succeeded, by either of the two lookups.
        result = factory->ActivateInstance(instance.put());
    }
    if (FAILED(result)) {
        throw winrt::hresult_error(result, "the runtime class cannot be activated");
    }
    return instance;
}

void AddAutolinkedPackageProviders(const winrt::Microsoft::ReactNative::PackageProviderVector& packageProviders) {
    // Providers are appended in this order. The first failure throws, and any providers already
    // appended stay in the list.
    for (const auto className : {kAsyncStorageProviderClass, kHalvoraProviderClass, kSvgProviderClass}) {
        const auto provider = ActivateRuntimeClass(className).as<ABI::Microsoft::ReactNative::IReactPackageProvider>();
        if (!provider) {
            throw winrt::hresult_error(E_NOINTERFACE, "the runtime class is no package provider");
        }
        packageProviders.Append(provider);
    }
}

HRESULT CompReactPackageProvider::GetRuntimeClassName(HSTRING* className) noexcept {
    if (className == nullptr) {
        return E_POINTER;
    }
    *className = nullptr;
    return ::WindowsCreateString(kCompReactPackageProviderClass.data(),
                                 static_cast<UINT32>(kCompReactPackageProviderClass.size()), className);
}

HRESULT CompReactPackageProvider::CreatePackage(
    ABI::Microsoft::ReactNative::IReactPackageBuilder* packageBuilder) noexcept {
    // Each step runs only while the previous ones succeeded, so the first failing code is the one
    // reported.
    HRESULT result = packageBuilder != nullptr ? S_OK : E_POINTER;
    if (SUCCEEDED(result)) {
        result = winrt::Microsoft::ReactNative::AddAttributedModules(packageBuilder, true);
    }
    if (SUCCEEDED(result)) {
        try {
            const auto provider = winrt::Microsoft::ReactNative::MakeModuleProvider<TrayIconModule>(
                &TrayIconModule::RegisterMembers);
            result = packageBuilder->AddModule(morvane::com::hstring(kTrayIconModuleName).get(), provider.get());
        } catch (...) {
            // Any exception becomes an HRESULT, because the method is noexcept.
            result = morvane::com::HResultFromCaughtException();
        }
    }
    if (FAILED(result)) {
        EndProcessOnStartUpFailure(L"Registering TrayIconModule", result);
    }
    // The answer is S_OK even after a failure was handed to EndProcessOnStartUpFailure.
    return S_OK;
}

}  // namespace nuvexwin
