// CompReactPackageProvider and TrayIconModule's module providers against
// recording builders: what is registered, in which order and how.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvora_test_support_embedded.h"
#include "host/package_providers.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/com/implements.h"
#include "tests/support/test_text.h"

namespace nuvexwin::testing {
namespace {

namespace abi = ABI::Microsoft::ReactNative;
using morvane::com::com_ptr;

// One AddTurboModule or AddModule call.
struct PackageEntry {
    std::string call;
    std::wstring name;
    com_ptr<abi::ReactModuleProvider> provider;
};

class RecordingPackageBuilder final : public morvane::com::Implements<abi::IReactPackageBuilder> {
public:
    // answer_ is what both Add methods return; the death test passes E_ACCESSDENIED to refuse
    // every registration.
    explicit RecordingPackageBuilder(HRESULT answer = S_OK) : answer_(answer) {}

    HRESULT STDMETHODCALLTYPE AddModule(HSTRING moduleName, abi::ReactModuleProvider* provider) noexcept override {
        // The call is recorded before answering, so a refused registration still shows in entries.
        entries.push_back({"AddModule", std::wstring(morvane::com::View(moduleName)),
                           com_ptr<abi::ReactModuleProvider>(provider)});
        return answer_;
    }
    HRESULT STDMETHODCALLTYPE AddTurboModule(HSTRING moduleName,
                                             abi::ReactModuleProvider* provider) noexcept override {
        entries.push_back({"AddTurboModule", std::wstring(morvane::com::View(moduleName)),
                           com_ptr<abi::ReactModuleProvider>(provider)});
        return answer_;
    }

    // Kept in call order, so tests check both the order and which provider went with which call.
    std::vector<PackageEntry> entries;

private:
    HRESULT answer_;
};

// Records each member as "kind name": "sync getWindowAppState",
// "void ShowWindow", "initializer".
class RecordingModuleBuilder final : public morvane::com::Implements<abi::IReactModuleBuilder> {
public:
    HRESULT STDMETHODCALLTYPE AddInitializer(abi::InitializerDelegate* initializer) noexcept override {
        // A null delegate is recorded as "initializer <null>", so it never matches the expected
        // "initializer".
        members.push_back(initializer != nullptr ? "initializer" : "initializer <null>");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddMethod(HSTRING name, abi::MethodReturnType returnType,
                                        abi::MethodDelegate* method) noexcept override {
        // Any return type other than Void or Promise is recorded as "callback".
        const char* kind = returnType == abi::MethodReturnType::Void      ? "void"
                           : returnType == abi::MethodReturnType::Promise ? "promise"
                                                                          : "callback";
        // A null delegate gets a " <null>" suffix, so the line no longer equals the table's "kind
        // name" entry.
        members.push_back(std::string(kind) + " " + morvane::win32::WideToUtf8(morvane::com::View(name)) +
                          (method != nullptr ? "" : " <null>"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddSyncMethod(HSTRING name, abi::SyncMethodDelegate* method) noexcept override {
        members.push_back("sync " + morvane::win32::WideToUtf8(morvane::com::View(name)) +
                          (method != nullptr ? "" : " <null>"));
        return S_OK;
    }

    std::vector<std::string> members;
};

std::vector<PackageEntry> CreatePackageEntries() {
    const auto provider = morvane::com::Make<CompReactPackageProvider>();
    const auto builder = morvane::com::Make<RecordingPackageBuilder>();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // callers check the size of what comes back.
    EXPECT_EQ(provider->CreatePackage(builder.get()), S_OK);
    return builder->entries;
}

// The module object's address inside the holder a module provider returned.
INT64 ModuleAddressOf(const com_ptr<IInspectable>& holder) {
    // Answers 0 when the holder is no IReactNonAbiValue or GetPtr leaves the address unset, which
    // the address test then rejects.
    const auto value = holder.as<abi::IReactNonAbiValue>();
    INT64 address = 0;
    EXPECT_TRUE(value) << "the module holder is no IReactNonAbiValue";
    if (value) {
        EXPECT_EQ(value->GetPtr(&address), S_OK);
    }
    return address;
}

TEST(CompReactPackageProvider, CreatePackage_AddsTrayIconModuleAsTurboModuleThenAsModule) {
    const auto entries = CreatePackageEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].call, "AddTurboModule");
    EXPECT_EQ(entries[0].name, L"TrayIconModule");
    // A null provider for either registration fails here, before the distinctness check below
    // compares them.
    EXPECT_TRUE(entries[0].provider);
    EXPECT_EQ(entries[1].call, "AddModule");
    EXPECT_EQ(entries[1].name, L"TrayIconModule");
    EXPECT_TRUE(entries[1].provider);
    // Two providers, not one shared.
    EXPECT_NE(entries[0].provider.get(), entries[1].provider.get());
}

TEST(CompReactPackageProviderDeathTest, CreatePackage_RegistrationRefused_EndsTheProcess) {
    const auto provider = morvane::com::Make<CompReactPackageProvider>();
    const auto refusing = morvane::com::Make<RecordingPackageBuilder>(E_ACCESSDENIED);
    // If CreatePackage returns normally, exit(0) fails the predicate, so only a process that ends
    // inside CreatePackage with a non-zero status passes.
    EXPECT_EXIT(
        {
            provider->CreatePackage(refusing.get());
            std::exit(0);  // reached only when CreatePackage let the failure go
        },
        [](int status) { return status != 0; }, "");
}

// Which of the two providers: the turbo module's (0) or the module's (1).
class TrayIconModuleProvider : public ::testing::TestWithParam<int> {};

TEST_P(TrayIconModuleProvider, Invoke_RegistersTheElevenMethodsInOrderThenTheInitializer) {
    const auto entries = CreatePackageEntries();
    ASSERT_EQ(entries.size(), 2u);
    // GetParam picks entry 0, the turbo module's provider, or entry 1, the module's; both must
    // describe the module the same way.
    const auto& provider = entries[GetParam()].provider;

    std::vector<std::string> expected;
    // Each table row gives a kind and a name, so kind "sync" with name "getWindowAppState" becomes
    // "sync getWindowAppState", the recording builder's format.
    for (const auto& method : halvora::testing::parseTable(testdata_nuvexwin_tray_module_methods_json)) {
        expected.push_back(method.at("kind").get<std::string>() + " " + method.at("name").get<std::string>());
    }
    ASSERT_EQ(expected.size(), 11u);
    expected.push_back("initializer");

    const auto builder = morvane::com::Make<RecordingModuleBuilder>();
    com_ptr<IInspectable> module;
    // Invoke fills the builder and hands back the module holder through put().
    ASSERT_EQ(provider->Invoke(builder.get(), module.put()), S_OK);
    EXPECT_TRUE(module);
    EXPECT_EQ(builder->members, expected);
}

TEST_P(TrayIconModuleProvider, EveryInvoke_CreatesANewModule) {
    const auto entries = CreatePackageEntries();
    ASSERT_EQ(entries.size(), 2u);
    // Three invokes of one provider plus one of the other must give four distinct non-zero
    // addresses; a shared module would shrink the set.
    std::set<INT64> modules;
    std::vector<com_ptr<IInspectable>> holders;  // kept, so no address is reused
    for (int call = 0; call < 3; ++call) {
        const auto builder = morvane::com::Make<RecordingModuleBuilder>();
        com_ptr<IInspectable> module;
        ASSERT_EQ(entries[GetParam()].provider->Invoke(builder.get(), module.put()), S_OK);
        modules.insert(ModuleAddressOf(module));
        holders.push_back(module);
    }
    // And the other provider's module is another one again.
    const auto builder = morvane::com::Make<RecordingModuleBuilder>();
    com_ptr<IInspectable> other;
    ASSERT_EQ(entries[1 - GetParam()].provider->Invoke(builder.get(), other.put()), S_OK);
    modules.insert(ModuleAddressOf(other));
    holders.push_back(other);

    EXPECT_EQ(modules.size(), 4u);
    // Zero would mean a holder without a module pointer, so it must not be among the addresses.
    EXPECT_EQ(modules.count(0), 0u);
}

// The suffixes TurboModule and Module replace the numeric parameter in the test names.
INSTANTIATE_TEST_SUITE_P(BothRegistrations, TrayIconModuleProvider, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("TurboModule") : std::string("Module");
                         });

}  // namespace
}  // namespace nuvexwin::testing
