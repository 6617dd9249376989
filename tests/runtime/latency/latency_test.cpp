// V2rayManager and SpeedtestUtil against the fixture libraries: binding and
// its two failures, the result mapping, and what reaches MeasureDelay.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/runtime/speedtest_util.h"
#include "halvora/runtime/v2ray_manager.h"

namespace {

using namespace std::chrono_literals;

// VLESS link that realPingWithConfig can turn into a configuration; the configuration test reads
// its host back from the outbound's vnext entry.
constexpr char kVlessLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@192.0.2.1:443?type=ws&security=tls#n";

std::filesystem::path programFolder() {
    // GetModuleFileNameW with a null module gives the path of the running test program, so the
    // sub-folders below are found beside the test executable whatever the working folder is.
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Makes LoadLibraryW("libv2ray.dll") find the library in this sub-folder of
// the test program's folder (the program's own folder holds none).
void useLibraryFolder(const wchar_t* name) {
    // A failed ASSERT in a helper returns only from this helper, so the calling test still goes on
    // to construct its manager.
    ASSERT_TRUE(::SetDllDirectoryW((programFolder() / name).c_str()));
}

// GetModuleHandleW only looks the module up and takes no reference of its own, so this shows
// whether V2rayManager still holds the library.
bool libraryLoaded() { return ::GetModuleHandleW(L"libv2ray.dll") != nullptr; }

template <class Function>
Function fixtureFunction(const char* name) {
    const HMODULE library = ::GetModuleHandleW(L"libv2ray.dll");
    // Gives nullptr when the library is not loaded or lacks the export; the helpers below call the
    // result at once, so they may run only while a manager holds the fixture library.
    return library == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

void configureFixture(std::int64_t result, std::uint32_t waitMs) {
    fixtureFunction<void (*)(std::int64_t, std::uint32_t)>("FixtureConfigure")(result, waitMs);
}

std::uint32_t fixtureCalls() { return fixtureFunction<std::uint32_t (*)()>("FixtureCallCount")(); }

std::string fixtureLastArgument(int which) {
    auto lastArgument = fixtureFunction<std::size_t (*)(int, char*, std::size_t)>("FixtureLastArgument");
    // The first call, with no buffer, returns the full length; one more character is reserved for
    // the terminator the fixture always writes.
    std::string text(lastArgument(which, nullptr, 0) + 1, '\0');
    // The second call copies and returns the length without the terminator, so resize drops it;
    // for an empty url, length 0 gives a 1-character buffer, the copy writes only '\0', and the
    // result is "".
    text.resize(lastArgument(which, text.data(), text.size()));
    return text;
}

// Lambdas without captures convert to this function pointer; only std::runtime_error is caught,
// and "<no exception>" never equals an expected text, so a missing throw fails the comparison.
std::string runtimeErrorOf(void (*action)()) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST(V2rayManager_NoLibrary, ThrowsTheLoadText) {
    // The sub-folder holds no libv2ray.dll, so the constructor's LoadLibraryW fails.
    useLibraryFolder(L"no-library");
    EXPECT_EQ(runtimeErrorOf([] { halvora::V2rayManager manager; }),
              "Failed to load libv2ray.dll. Make sure it's in the output directory.");
}

TEST(V2rayManager_EntryPointMissing, ThrowsTheBindTextAndFreesTheLibrary) {
    // This fixture build lacks CheckVersionX, so loading succeeds but binding fails.
    useLibraryFolder(L"missing-entry");
    EXPECT_EQ(runtimeErrorOf([] { halvora::V2rayManager manager; }),
              "Failed to get one or more function addresses from libv2ray.dll");
    // The library is gone once the constructor has thrown, so the failed bind released it before
    // the exception left.
    EXPECT_FALSE(libraryLoaded());
}

TEST(V2rayManager_Destroyed, FreesTheLibrary) {
    useLibraryFolder(L"fixture");
    {
        halvora::V2rayManager manager;
        EXPECT_TRUE(libraryLoaded());
    }
    EXPECT_FALSE(libraryLoaded());
}

struct ResultCase {
    std::int64_t libraryResult;
    int expected;
};

void PrintTo(const ResultCase& row, std::ostream* out) { *out << row.libraryResult; }

class SpeedtestUtil_Result : public ::testing::TestWithParam<ResultCase> {};

TEST_P(SpeedtestUtil_Result, MapsTheLibraryResult) {
    useLibraryFolder(L"fixture");
    halvora::V2rayManager manager;
    configureFixture(GetParam().libraryResult, 0);
    EXPECT_EQ(halvora::SpeedtestUtil::realPingWithConfig(manager, kVlessLink), GetParam().expected);
    EXPECT_EQ(fixtureCalls(), 1u);
}

// Values from 1 to 60000 pass through unchanged, and 0, 60001 and negatives give -1. 4294967297
// and -4294967295 both become 1 when cut to 32 bits, so they show that the range check uses the
// full 64-bit value.
INSTANTIATE_TEST_SUITE_P(Cases, SpeedtestUtil_Result,
                         ::testing::Values(ResultCase{1, 1}, ResultCase{250, 250}, ResultCase{60000, 60000},
                                           ResultCase{60001, -1}, ResultCase{0, -1}, ResultCase{-1, -1},
                                           ResultCase{-2, -1}, ResultCase{4294967297LL, -1},
                                           ResultCase{-4294967295LL, -1}));

TEST(SpeedtestUtil_Configuration, IsTheLatencyTestConfigurationOfTheLinkWithAnEmptyUrl) {
    useLibraryFolder(L"fixture");
    halvora::V2rayManager manager;
    configureFixture(42, 0);
    ASSERT_EQ(halvora::SpeedtestUtil::realPingWithConfig(manager, kVlessLink), 42);
    // Argument 0 is the configuration text MeasureDelay last received.
    const nlohmann::json config = nlohmann::json::parse(fixtureLastArgument(0));
    EXPECT_EQ(config["log"]["loglevel"], "warning");
    EXPECT_EQ(config["inbounds"][0]["port"], 10808);
    EXPECT_EQ(config["inbounds"][1]["port"], 10809);
    EXPECT_EQ(config["inbounds"][0]["listen"], "127.0.0.1");
    EXPECT_EQ(config["outbounds"][0]["tag"], "proxy");
    EXPECT_EQ(config["outbounds"][0]["protocol"], "vless");
    EXPECT_EQ(config["outbounds"][0]["settings"]["vnext"][0]["address"], "192.0.2.1");
    // An empty text rather than "<null>" means a non-null empty url was passed.
    EXPECT_EQ(fixtureLastArgument(1), "");
}

class SpeedtestUtil_NoConfiguration : public ::testing::TestWithParam<const char*> {};

TEST_P(SpeedtestUtil_NoConfiguration, GivesMinusTwoWithoutCallingTheLibrary) {
    useLibraryFolder(L"fixture");
    halvora::V2rayManager manager;
    configureFixture(100, 0);
    // The links are empty, of another scheme, upper-case, a bare scheme, and a port beyond 16
    // bits; none yields a configuration, and the call count of 0 shows the library is never
    // reached.
    EXPECT_EQ(halvora::SpeedtestUtil::realPingWithConfig(manager, GetParam()), -2);
    EXPECT_EQ(fixtureCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedtestUtil_NoConfiguration,
                         ::testing::Values("", "trojan://secret@192.0.2.1:443", "VLESS://u@h:1", "ss://",
                                           "vless://u@h:99999999999"));

TEST(SpeedtestUtil_Measurement, BlocksTheCallingThreadForTheLibraryCall) {
    useLibraryFolder(L"fixture");
    halvora::V2rayManager manager;
    configureFixture(7, 400);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(halvora::SpeedtestUtil::realPingWithConfig(manager, kVlessLink), 7);
    // The fixture sleeps 400 ms inside MeasureDelay; the 390 ms bound allows for timer
    // granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);
}

}  // namespace

namespace {

TEST(SpeedtestUtil_Export, HalvoraDllExportsTheClassWithItsPrivateMember) {
    // Loads the application DLL from the program folder; GetLastError is streamed into the message
    // when loading fails.
    const HMODULE library = ::LoadLibraryW((std::wstring(MORVANE_APP_DIR) + L"\\Halvora.dll").c_str());
    ASSERT_NE(library, nullptr) << ::GetLastError();
    for (const char* name : {
             "_ZN7halvora13SpeedtestUtil18realPingWithConfigERNS_12V2rayManagerERKNSt7__cxx1112basic_stringIcSt11"
             "char_traitsIcESaIcEEE",
             "_ZN7halvora13SpeedtestUtil19generateV2RayConfigERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
             "_ZN7halvora13SpeedtestUtilaSERKS0_",
             "_ZN7halvora13SpeedtestUtilaSEOS0_",
         }) {
        // Each listed decorated name must resolve to an export of Halvora.dll.
        EXPECT_NE(::GetProcAddress(library, name), nullptr) << name;
    }
    ::FreeLibrary(library);
}

}  // namespace
