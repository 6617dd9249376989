// The real libv2ray.dll, loaded by V2rayManager through LoadLibraryW: a panic
// inside any of its entry points (made by the library's test behaviour)
// comes back as that entry point's failure value, and the process goes on
// measuring for real.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "halvora/runtime/speedtest_util.h"
#include "halvora/runtime/v2ray_manager.h"
#include "tests/support/win32/loopback.h"

namespace halvora::testing {
namespace {

// Used only under the panic behaviour, where the expected -1 comes from the panicking
// MeasureDelay.
constexpr char kVlessLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:9?type=tcp#n";
// An engine that reaches the test URL directly: no proxy server is needed.
constexpr char kDirectConfiguration[] = R"({"outbounds": [{"protocol": "freedom"}]})";

// Sets a variable of this process for a scope (the library reads it at each call).
class ScopedVariable {
public:
    // Only the pointer is kept, so name must outlive the object; the tests pass string literals.
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::SetEnvironmentVariableW(name_, value.c_str());
    }
    // Passing nullptr deletes the variable rather than restoring an earlier value; copying is
    // deleted so the deletion happens once.
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

class RealLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::SetDllDirectoryW(MORVANE_APP_DIR);
        // One manager serves the whole suite, so the library stays loaded across tests and the
        // measurement after a panic runs in the same loaded library.
        manager_ = std::make_unique<V2rayManager>();
    }
    static void TearDownTestSuite() { manager_.reset(); }

    template <class Function>
    static Function EntryPoint(const char* name) {
        const HMODULE library = ::GetModuleHandleW(L"libv2ray.dll");
        // No null check: the library is loaded by manager_ for the whole suite.
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    }

    static std::int64_t MeasureDirect(const LoopbackHttpServer& target) {
        const ScopedVariable url(L"MORVANE_LIBV2RAY_TEST_URL",
                                 L"http://127.0.0.1:" + std::to_wstring(target.port()) + L"/");
        // Calls the manager's MeasureDelay directly with the freedom-only configuration and an
        // empty url, bypassing SpeedtestUtil; the URL comes from the variable, which is set only
        // for this call.
        return manager_->MeasureDelay(kDirectConfiguration, "");
    }

    static inline std::unique_ptr<V2rayManager> manager_;
};

TEST_F(RealLibrary, DirectConfiguration_MeasuresALoopbackServer) {
    LoopbackHttpServer target("measured");
    const std::int64_t delay = MeasureDirect(target);
    EXPECT_GE(delay, 1);
    EXPECT_LE(delay, 60000);
    // Exactly one request reaches the server per measurement.
    EXPECT_EQ(target.requestsServed(), 1);
}

TEST_F(RealLibrary, PanicWhileMeasuring_GivesMinusOneAndTheNextMeasurementWorks) {
    LoopbackHttpServer target("measured after a panic");
    {
        const ScopedVariable behaviour(L"MORVANE_LIBV2RAY_TEST_BEHAVIOUR", L"panic");
        // Under the panic behaviour both the SpeedtestUtil path and the direct call give -1.
        EXPECT_EQ(SpeedtestUtil::realPingWithConfig(*manager_, kVlessLink), -1);
        EXPECT_EQ(MeasureDirect(target), -1);
    }
    // The panicking calls sent no request to the server.
    EXPECT_EQ(target.requestsServed(), 0);
    // The variable was removed when its scope closed, so the same manager measures again and the
    // server sees its first request.
    const std::int64_t delay = MeasureDirect(target);
    EXPECT_GE(delay, 1);
    EXPECT_LE(delay, 60000);
    EXPECT_EQ(target.requestsServed(), 1);
}

TEST_F(RealLibrary, PanicInEveryOtherEntryPoint_GivesItsFailureValue) {
    const ScopedVariable behaviour(L"MORVANE_LIBV2RAY_TEST_BEHAVIOUR", L"panic");
    // Each entry point's failure value: 0 for the point and stats calls, -1 for start and stop,
    // nullptr for the version text.
    EXPECT_EQ(EntryPoint<V2rayManager::CreateV2RayPointFunction>("CreateV2RayPoint")(), 0);
    EXPECT_EQ(EntryPoint<V2rayManager::StartV2RayPointFunction>("StartV2RayPoint")(0, "{}"), -1);
    EXPECT_EQ(EntryPoint<V2rayManager::StopV2RayPointFunction>("StopV2RayPoint")(0), -1);
    EXPECT_EQ(EntryPoint<V2rayManager::QueryStatsFunction>("QueryStats")(0, "proxy", "uplink"), 0);
    EXPECT_EQ(EntryPoint<V2rayManager::CheckVersionXFunction>("CheckVersionX")(), nullptr);
    // Those without a result simply return.
    EntryPoint<V2rayManager::SetCallbacksFunction>("SetCallbacks")(nullptr);
    EntryPoint<V2rayManager::FreeV2RayPointFunction>("FreeV2RayPoint")(0);
    EntryPoint<V2rayManager::InitV2EnvFunction>("InitV2Env")("");
    EntryPoint<V2rayManager::FreeCStringFunction>("FreeCString")(nullptr);
}

TEST_F(RealLibrary, WithoutTheBehaviour_EntryPointsAnswerAsUsual) {
    // Without the behaviour, stopping point 0 gives 0, unlike the -1 seen under panic.
    EXPECT_EQ(EntryPoint<V2rayManager::StopV2RayPointFunction>("StopV2RayPoint")(0), 0);
    char* version = EntryPoint<V2rayManager::CheckVersionXFunction>("CheckVersionX")();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version), "morvane-libv2ray (V2Ray 4.34)");
    // The version text is handed back to the library's FreeCString.
    EntryPoint<V2rayManager::FreeCStringFunction>("FreeCString")(version);
}

}  // namespace
}  // namespace halvora::testing
