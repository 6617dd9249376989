// The two community package provider libraries: each activates its own class
// by name and no other, its package adds no module, and it can be unloaded
// once everything it made is released.
#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/react-native/com/hstring.h"
#include "platform/react-native/instance/react_instance.h"

namespace morvane::react_native {
namespace {

using GetActivationFactory = HRESULT(WINAPI*)(HSTRING, IActivationFactory**);
using CanUnloadNow = HRESULT(WINAPI*)();

// One library under test: the gtest label, the file LoadLibraryW opens, the runtime class it
// provides, and a class name it must refuse.
struct PackageLibrary {
    const char* name;
    const wchar_t* library;
    const wchar_t* providerClass;
    const wchar_t* otherClass;  // a class the library does not have
};

// Lets gtest label each parameter by its short name.
void PrintTo(const PackageLibrary& package, std::ostream* stream) { *stream << package.name; }

template <class Function>
Function exported(HMODULE library, const char* name) {
    // Through the generic function pointer type, which any function type may be cast from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

class PackageLibraryTest : public ::testing::TestWithParam<PackageLibrary> {
protected:
    // Each test loads the DLL and resolves both activation exports; a failed ASSERT here stops the
    // test before its body runs.
    void SetUp() override {
        library_ = ::LoadLibraryW(GetParam().library);
        ASSERT_NE(library_, nullptr) << "LoadLibraryW failed: " << ::GetLastError();
        getFactory_ = exported<GetActivationFactory>(library_, "DllGetActivationFactory");
        canUnloadNow_ = exported<CanUnloadNow>(library_, "DllCanUnloadNow");
        ASSERT_NE(getFactory_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
    }
    // Frees only a library that SetUp actually loaded, balancing the one load per test.
    void TearDown() override {
        if (library_ != nullptr) {
            ::FreeLibrary(library_);
        }
    }

    HMODULE library_ = nullptr;
    GetActivationFactory getFactory_ = nullptr;
    CanUnloadNow canUnloadNow_ = nullptr;
};

TEST_P(PackageLibraryTest, ProviderActivatedByClassName_AddsNoModule_ThenLibraryCanUnload) {
    // Nothing from the library is alive yet, so it reports it may be unloaded.
    EXPECT_EQ(canUnloadNow_(), S_OK);
    {
        com::com_ptr<IActivationFactory> factory;
        ASSERT_EQ(getFactory_(com::hstring(GetParam().providerClass).get(), factory.put()), S_OK);
        com::com_ptr<IInspectable> activated;
        ASSERT_EQ(factory->ActivateInstance(activated.put()), S_OK);
        // The factory and the activated object are released early, so the provider is what keeps
        // the library from unloading.
        factory.reset();
        const auto provider = activated.as<IReactPackageProvider>();
        ASSERT_TRUE(provider);
        activated.reset();
        EXPECT_EQ(canUnloadNow_(), S_FALSE);

        // The instance takes the provider's package through the callback, which ignores its three
        // arguments.
        ReactInstance instance(ReactInstanceOptions{{provider}, [](const auto&, const auto&, const auto&) {}});
        EXPECT_EQ(instance.PackageResult(), S_OK);
        EXPECT_TRUE(instance.ModuleNames().empty());
        // A null builder must be refused with E_POINTER.
        EXPECT_EQ(provider->CreatePackage(nullptr), E_POINTER);
        instance.Shutdown();
        EXPECT_EQ(canUnloadNow_(), S_FALSE);  // still held here
    }
    // Leaving the scope releases the instance and the provider, the last references, so unloading
    // is allowed again.
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_P(PackageLibraryTest, OtherClassName_IsNotAvailable) {
    // The pointer starts out non-null, so the check below shows that the failing call sets it to
    // null.
    IActivationFactory* factory = reinterpret_cast<IActivationFactory*>(this);  // must be cleared
    EXPECT_EQ(getFactory_(com::hstring(GetParam().otherClass).get(), &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    // A null output pointer is refused, and the unload check after it shows that no reference was
    // left behind.
    EXPECT_EQ(getFactory_(com::hstring(GetParam().providerClass).get(), nullptr), E_POINTER);
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Each library's refused class is the other library's provider, so a library that answered for
// both names would fail.
INSTANTIATE_TEST_SUITE_P(
    Libraries, PackageLibraryTest,
    ::testing::Values(PackageLibrary{"AsyncStorage", L"ReactNativeAsyncStorage.dll",
                                     L"ReactNativeAsyncStorage.ReactPackageProvider", L"RNSVG.ReactPackageProvider"},
                      PackageLibrary{"Svg", L"RNSVG.dll", L"RNSVG.ReactPackageProvider",
                                     L"ReactNativeAsyncStorage.ReactPackageProvider"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::react_native
