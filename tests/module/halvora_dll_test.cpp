// The real Halvora.dll end to end, reached as the host reaches it: activation
// by class name (not registered here, so the library beside the program and
// its DllGetActivationFactory), the provider's package, the module's method
// table, the live-object count, and the module driven by the React Native
// stand-in as the script drives it. A test process has no package identity
// and the library's own system calls are the real ones.
#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "halvora/module/halvora_abi.h"
#include "halvora/runtime/readiness.h"
#include "halvora_test_support_embedded.h"
#include "platform/react-native/com/hstring.h"
#include "tests/module/support/debug_output.h"
#include "tests/module/support/halvora_library.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/test_text.h"

namespace halvora::testing {
namespace {

using ABI::Microsoft::ReactNative::IReactModuleBuilder;
using ABI::Microsoft::ReactNative::IReactPackageBuilder;
using ABI::Microsoft::ReactNative::IReactPackageProvider;
using ABI::Microsoft::ReactNative::MethodReturnType;
using ABI::Microsoft::ReactNative::ReactModuleProvider;
using morvane::com::com_ptr;
using morvane::com::hstring;
using Outcome = MethodResult::Outcome;

// A Shadowsocks share link that the module parses, used where a test needs the core to be started.
constexpr char kShadowsocksLink[] = "ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home";
// The line the store writes each time it finds no database path.
constexpr char kEmptyPathLine[] = "DB path is empty, cannot open database.\n";

// Loaded once per process and kept, as the host keeps it.
const HalvoraLibrary& Library() {
    static const HalvoraLibrary library;
    return library;
}

// The object's identity, to tell two objects apart.
IUnknown* Identity(IUnknown* object) {
    // In COM, a QueryInterface for IUnknown gives an object's one identity pointer, so two
    // pointers compare equal only for the same object, whatever interface they were reached
    // through. The com_ptr lets its reference go on return, so the result is only good for
    // comparing while the caller still holds the object.
    com_ptr<IUnknown> identity;
    object->QueryInterface(__uuidof(IUnknown), identity.put_void());
    return identity.get();
}

std::wstring RuntimeClassName(IInspectable* object) {
    // The hstring owns the HSTRING that GetRuntimeClassName fills in. A failing call is recorded
    // as a test failure, and the function then returns whatever name holds.
    hstring name;
    EXPECT_EQ(object->GetRuntimeClassName(name.put()), S_OK);
    return name.ToWide();
}

// What a package's CreatePackage adds.
class RecordingPackageBuilder final : public morvane::com::Implements<IReactPackageBuilder> {
public:
    // One entry per add call: how records which of the two builder methods was called, and
    // provider keeps the module provider so a test can invoke it later.
    struct Added {
        std::string how;
        std::string name;
        com_ptr<ReactModuleProvider> provider;
    };

    HRESULT STDMETHODCALLTYPE AddModule(HSTRING name, ReactModuleProvider* provider) noexcept override {
        // The name is copied out of the HSTRING, which belongs to the caller.
        added.push_back({"AddModule", hstring::Copy(name).ToUtf8(), com_ptr<ReactModuleProvider>(provider)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddTurboModule(HSTRING name, ReactModuleProvider* provider) noexcept override {
        added.push_back({"AddTurboModule", hstring::Copy(name).ToUtf8(), com_ptr<ReactModuleProvider>(provider)});
        return S_OK;
    }

    std::vector<Added> added;
};

// What a module provider registers, in order, as {"name", "kind"} rows.
class RecordingModuleBuilder final : public morvane::com::Implements<IReactModuleBuilder> {
public:
    HRESULT STDMETHODCALLTYPE AddInitializer(ABI::Microsoft::ReactNative::InitializerDelegate* initializer) noexcept override {
        rows.push_back({{"name", ""}, {"kind", "initializer"}});
        keep.push_back(com_ptr<IUnknown>(initializer));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddMethod(HSTRING name, MethodReturnType kind,
                                        ABI::Microsoft::ReactNative::MethodDelegate* method) noexcept override {
        // Any kind other than Void or Promise is recorded as "callback".
        const char* text = kind == MethodReturnType::Void      ? "void"
                           : kind == MethodReturnType::Promise ? "promise"
                                                               : "callback";
        rows.push_back({{"name", hstring::Copy(name).ToUtf8()}, {"kind", text}});
        keep.push_back(com_ptr<IUnknown>(method));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddSyncMethod(HSTRING name, ABI::Microsoft::ReactNative::SyncMethodDelegate* method) noexcept override {
        rows.push_back({{"name", hstring::Copy(name).ToUtf8()}, {"kind", "sync"}});
        keep.push_back(com_ptr<IUnknown>(method));
        return S_OK;
    }

    // Starting as an empty JSON array means a provider that registers nothing compares as [] and
    // not as null.
    nlohmann::json rows = nlohmann::json::array();
    // Keeps every delegate passed in, so it can still be reached after registration.
    std::vector<com_ptr<IUnknown>> keep;
};

class HalvoraDllTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Library().Loaded()) << "Halvora.dll or its exports are missing"; }

    // Each call activates through a new factory from the library's export.
    ProviderPointer Provider() { return ActivateProvider(Library().Factory().get()); }

    DebugOutputCapture debug_;
    LocalAppData appData_;
};

TEST_F(HalvoraDllTest, Activation_ClassNotRegistered_FallsBackToTheLibraryBesideTheProgram) {
    // REGDB_E_CLASSNOTREG shows the class is not registered with the system; a factory still comes
    // back, through the library's own export.
    EXPECT_EQ(Library().RegisteredActivation(), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(Library().Factory());
}

// --- DllGetActivationFactory: tests/data/module_activation_names.json

class ActivationName : public HalvoraDllTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(ActivationName, GivesAFactoryOnlyForTheExactClassName) {
    const nlohmann::json& row = GetParam();
    hstring name;
    // A null className leaves name as the null HSTRING, so the export also sees the empty name.
    if (!row.at("className").is_null()) {
        name = hstring(Widen(row.at("className").get<std::string>()));
    }
    // A value that a careless export would leave in place.
    auto* sentinel = reinterpret_cast<IActivationFactory*>(static_cast<std::uintptr_t>(0x1234));
    IActivationFactory* factory = sentinel;

    const HRESULT result = Library().GetActivationFactory(name.get(), &factory);

    // Rows marked available must give a real factory for Halvora.ReactPackageProvider. Every other
    // name must give CLASS_E_CLASSNOTAVAILABLE and a null out pointer.
    if (row.at("available").get<bool>()) {
        EXPECT_EQ(result, S_OK);
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(factory, sentinel);
        EXPECT_EQ(RuntimeClassName(factory), L"Halvora.ReactPackageProvider");
        factory->Release();
    } else {
        EXPECT_EQ(result, CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(factory, nullptr);
    }
}

// Each case is named from its row's name through testNameOf, so a failure names the activation
// name that caused it.
INSTANTIATE_TEST_SUITE_P(Names, ActivationName,
                         ::testing::ValuesIn(parseTable(testdata_module_activation_names_json).get<std::vector<nlohmann::json>>()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

TEST_F(HalvoraDllTest, Activation_WithoutAnOutPointer_IsRefused) {
    // A null out pointer is answered with E_POINTER rather than written through.
    EXPECT_EQ(Library().GetActivationFactory(hstring(L"Halvora.ReactPackageProvider").get(), nullptr), E_POINTER);
}

TEST_F(HalvoraDllTest, TwoActivations_GiveIndependentFactoriesEachMakingNewProviders) {
    com_ptr<IActivationFactory> first = Library().Factory();
    com_ptr<IActivationFactory> second = Library().Factory();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(Identity(first.get()), Identity(second.get()));

    com_ptr<IInspectable> one;
    com_ptr<IInspectable> two;
    ASSERT_EQ(first->ActivateInstance(one.put()), S_OK);
    // The second factory is used only after the first is released, so activation cannot rely on
    // the first still being alive.
    first.reset();  // the other factory does not depend on it
    ASSERT_EQ(second->ActivateInstance(two.put()), S_OK);
    EXPECT_NE(Identity(one.get()), Identity(two.get()));
    EXPECT_EQ(RuntimeClassName(one.get()), L"Halvora.ReactPackageProvider");
    EXPECT_EQ(RuntimeClassName(second.get()), L"Halvora.ReactPackageProvider");
    // Activation hands out the default interface; React Native's is there too.
    EXPECT_TRUE(one.as<ABI::Halvora::IReactPackageProvider>());
    EXPECT_TRUE(one.as<IReactPackageProvider>());
    EXPECT_TRUE(two.as<IReactPackageProvider>());
}

TEST_F(HalvoraDllTest, CreatePackage_OnTwoBuilders_AddsHalvoraAsTurboModuleWithANewProviderEachTime) {
    const ProviderPointer provider = Provider();
    ASSERT_TRUE(provider);
    const auto first = morvane::com::Make<RecordingPackageBuilder>();
    const auto second = morvane::com::Make<RecordingPackageBuilder>();

    // The same provider is asked twice, each time with a different builder.
    ASSERT_EQ(provider->CreatePackage(first.get()), S_OK);
    ASSERT_EQ(provider->CreatePackage(second.get()), S_OK);

    for (const auto* builder : {first.get(), second.get()}) {
        ASSERT_EQ(builder->added.size(), 1u);
        EXPECT_EQ(builder->added[0].how, "AddTurboModule");
        EXPECT_EQ(builder->added[0].name, "Halvora");
        EXPECT_TRUE(builder->added[0].provider);
    }
    // Different module provider pointers show that each CreatePackage call made a new one.
    EXPECT_NE(first->added[0].provider.get(), second->added[0].provider.get());
}

TEST_F(HalvoraDllTest, ModuleProvider_RegistersTheTwentyMethodsInOrderThenTheInitializer) {
    const ProviderPointer provider = Provider();
    const auto package = morvane::com::Make<RecordingPackageBuilder>();
    ASSERT_EQ(provider->CreatePackage(package.get()), S_OK);
    ASSERT_EQ(package->added.size(), 1u);
    const auto builder = morvane::com::Make<RecordingModuleBuilder>();
    com_ptr<IInspectable> module;

    // Invoking the module provider fills the recording builder and returns the module object
    // itself.
    ASSERT_EQ(package->added[0].provider->Invoke(builder.get(), module.put()), S_OK);

    EXPECT_TRUE(module);
    EXPECT_TRUE(module.as<ABI::Microsoft::ReactNative::IReactNonAbiValue>());
    // The whole array is compared, so both the order of the rows and each method's kind must match
    // the embedded table.
    EXPECT_EQ(builder->rows, parseTable(testdata_halvora_method_table_json));
}

TEST_F(HalvoraDllTest, CanUnloadNow_OnlyOnceEveryObjectOfTheLibraryIsReleased) {
    // S_OK at the start requires that no object of the library is still alive from an earlier test
    // in this process.
    ASSERT_EQ(Library().CanUnloadNow(), S_OK);
    com_ptr<IActivationFactory> factory = Library().Factory();
    EXPECT_EQ(Library().CanUnloadNow(), S_FALSE);
    ProviderPointer provider = ActivateProvider(factory.get());
    // With the factory released, the provider alone keeps the count above zero.
    factory.reset();
    EXPECT_EQ(Library().CanUnloadNow(), S_FALSE) << "the provider lives";

    {
        // The host takes the provider before the local reference is dropped, so the host's
        // reference is what keeps the module alive.
        ScriptHost script(provider);
        provider.reset();
        EXPECT_EQ(script.Call("getVpnStatus").value, JSValue("stopped"));
        EXPECT_EQ(Library().CanUnloadNow(), S_FALSE) << "the module and its delegates live";
        // Shutdown inside the block; once the host has also gone out of scope, no object of the
        // library remains and CanUnloadNow answers S_OK.
        script.Shutdown();
    }
    EXPECT_EQ(Library().CanUnloadNow(), S_OK);
}

// --- the module as the script drives it

TEST_F(HalvoraDllTest, Initialize_WithoutTheLatencyLibrary_SaysSoOnStandardOutput) {
    ScriptHost script(Provider());
    ::testing::internal::CaptureStdout();
    const MethodResult status = script.Call("getVpnStatus");
    const std::string output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(status.value, JSValue("stopped")) << Describe(status);
    // Nothing follows the colon.
    EXPECT_EQ(output, "load Dll fail:\n");
}

TEST_F(HalvoraDllTest, StatusAndDisconnect_WithoutACore_AreStopped) {
    ScriptHost script(Provider());

    // Without a core, both calls resolve rather than reject, and both answer "stopped".
    const MethodResult status = script.Call("getVpnStatus");
    EXPECT_EQ(status.outcome, Outcome::Resolved) << Describe(status);
    EXPECT_EQ(status.value, JSValue("stopped"));
    const MethodResult stopped = script.Call("stopV2Ray");
    EXPECT_EQ(stopped.outcome, Outcome::Resolved) << Describe(stopped);
    EXPECT_EQ(stopped.value, JSValue("stopped"));
}

TEST_F(HalvoraDllTest, Store_WithoutPackageIdentity_KeepsNothingAndSaysWhy) {
    ScriptHost script(Provider());

    // setItem takes the value first and the key second, so this would store V under K.
    EXPECT_EQ(script.Call("setItem", {"V", "K"}).outcome, Outcome::Returned);
    const MethodResult item = script.Call("getItem", {"K"});

    EXPECT_EQ(item.outcome, Outcome::Returned) << Describe(item);
    EXPECT_EQ(item.value, JSValue());
    // Initialize, setItem and getItem each tried to open the store.
    EXPECT_EQ(debug_.StartingWith("Failed to get DB path: ").size(), 3u);
    EXPECT_EQ(debug_.Count(kEmptyPathLine), 3);
}

// --- connect: tests/data/module_start_rejections.json

class ConnectRejection : public HalvoraDllTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(ConnectRejection, IsAConfigurationError) {
    const nlohmann::json& row = GetParam();
    JSValueArray arguments;
    // A row holds either a link, whose text comes from the row's pieces, or a raw argument list,
    // for calls with wrong argument types or counts.
    if (row.contains("link")) {
        arguments.push_back(JSValue(assembleText(row.at("link"))));
    } else {
        for (const nlohmann::json& argument : row.at("arguments")) {
            arguments.push_back(ToJSValue(argument));
        }
    }
    ScriptHost script(Provider());

    const MethodResult result = script.Call("startV2Ray", std::move(arguments));

    EXPECT_EQ(result.outcome, Outcome::Rejected) << Describe(result);
    // Every row must give E_SINGBOX_CONFIG with exactly the row's message.
    EXPECT_EQ(result.value, RejectionOf("E_SINGBOX_CONFIG", row.at("message").get<std::string>()));
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectRejection,
                         ::testing::ValuesIn(parseTable(testdata_module_start_rejections_json).get<std::vector<nlohmann::json>>()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

TEST_F(HalvoraDllTest, Connect_LinkWithBytesThatAreNoUtf8_IsUnparsable) {
    ScriptHost script(Provider());

    // The script's text crosses as UTF-16; the bytes arrive as U+FFFD.
    const MethodResult result = script.Call("startV2Ray", {"\xFF\xFEss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388"});

    // After the replacement characters the link no longer parses, so the module rejects with its
    // generic parse message.
    EXPECT_EQ(result.value, RejectionOf("E_SINGBOX_CONFIG", "Unable to parse the node configuration"));
}

TEST_F(HalvoraDllTest, Connect_CoreThatExitsAtStart_IsRejectedWithTheStartMessageAndStatus) {
    // The behaviour holds for the whole test: the core exits with code 1 and the given line.
    const CoreBehaviour behaviour(L"exit=1:no route to the moon");
    ScriptHost script(Provider());

    const MethodResult result = script.Call("startV2Ray", {kShadowsocksLink});

    // The expected text is the runtime's exited-during-startup text for code 1, with the core's
    // line marked FATAL, followed by the module's status suffix.
    EXPECT_EQ(result.value, RejectionOf("E_SINGBOX_START",
                                        runtime::ExitedDuringStartupText(1, "FATAL no route to the moon") +
                                            "; status: stopped"));
    // Without package identity the core's log stays where the configuration had it.
    EXPECT_EQ(debug_.Count("startV2Ray: unable to configure the sing-box core log path\n"), 1);
    // A failed start leaves the module stopped.
    EXPECT_EQ(script.Call("getVpnStatus").value, JSValue("stopped"));
}

}  // namespace
}  // namespace halvora::testing
