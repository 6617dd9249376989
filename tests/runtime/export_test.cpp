// Halvora.dll exports SingBoxClient with its constants, and nothing of the
// internal system seam.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// Each test loads Halvora.dll afresh from the application folder and frees it in TearDown.
// TearDown skips the free when loading failed.
class HalvoraDll : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = ::LoadLibraryW((std::wstring(MORVANE_APP_DIR) + L"\\Halvora.dll").c_str());
        ASSERT_NE(library_, nullptr) << ::GetLastError();
    }
    void TearDown() override {
        if (library_ != nullptr) {
            ::FreeLibrary(library_);
        }
    }

    // GetProcAddress returns a function-pointer type. Casting through const void* turns it into a
    // pointer to an exported variable of type T.
    template <class T>
    const T* Data(const char* name) const {
        return reinterpret_cast<const T*>(reinterpret_cast<const void*>(::GetProcAddress(library_, name)));
    }
    [[nodiscard]] bool Exports(const char* name) const { return ::GetProcAddress(library_, name) != nullptr; }

    HMODULE library_ = nullptr;
};

// The lookups use mangled names. The numbers inside count the letters of the next name part, as 7
// before halvora. Each constant is read as its own type: 2080 for the port, 2 start attempts, 60
// s, 5 s, 3 s, and 150 ms.
TEST_F(HalvoraDll, ExportsTheSixConstantsWithTheirValues) {
    const auto* port = Data<std::uint16_t>("_ZN7halvora13SingBoxClient10kProxyPortE");
    const auto* attempts = Data<std::int32_t>("_ZN7halvora13SingBoxClient21kMaximumStartAttemptsE");
    const auto* ready = Data<std::chrono::seconds>("_ZN7halvora13SingBoxClient13kReadyTimeoutE");
    const auto* stop = Data<std::chrono::seconds>("_ZN7halvora13SingBoxClient12kStopTimeoutE");
    const auto* graceful = Data<std::chrono::seconds>("_ZN7halvora13SingBoxClient20kGracefulStopTimeoutE");
    const auto* poll = Data<std::chrono::milliseconds>("_ZN7halvora13SingBoxClient19kStatusPollIntervalE");
    ASSERT_NE(port, nullptr);
    ASSERT_NE(attempts, nullptr);
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(graceful, nullptr);
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(*port, 2080);
    EXPECT_EQ(*attempts, 2);
    EXPECT_EQ(ready->count(), 60);
    EXPECT_EQ(stop->count(), 5);
    EXPECT_EQ(graceful->count(), 3);
    EXPECT_EQ(poll->count(), 150);
}

// The list includes private members such as IsManagedProcessAliveLocked and
// FindProxyListenerProcessId. Names marked B5cxx11 carry the cxx11 tag that marks a std::string
// return.
TEST_F(HalvoraDll, ExportsTheClassMembersPrivateAndStaticIncluded) {
    for (const char* name : {
             "_ZN7halvora13SingBoxClientC1Ev",
             "_ZN7halvora13SingBoxClientD1Ev",
             "_ZN7halvora13SingBoxClient5StartERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
             "_ZN7halvora13SingBoxClient4StopEv",
             "_ZN7halvora13SingBoxClient16GetCurrentStatusB5cxx11Ev",
             "_ZNK7halvora13SingBoxClient9IsRunningEv",
             "_ZNK7halvora13SingBoxClient27IsManagedProcessAliveLockedEPm",
             "_ZN7halvora13SingBoxClient8DebugLogERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
             "_ZN7halvora13SingBoxClient26FindProxyListenerProcessIdEm",
         }) {
        EXPECT_TRUE(Exports(name)) << name;
    }
}

TEST_F(HalvoraDll, ExportedStaticMember_CanBeCalled) {
    using ExitCodeMessage = std::string (*)(unsigned long);
    const FARPROC found = ::GetProcAddress(library_, "_ZN7halvora13SingBoxClient15ExitCodeMessageB5cxx11Em");
    ASSERT_NE(found, nullptr);
    // FARPROC converts to another function-pointer type through void (*)(). The test then calls
    // the static member directly, with no client object.
    const auto function = reinterpret_cast<ExitCodeMessage>(reinterpret_cast<void (*)()>(found));
    EXPECT_EQ(function(3221225786ul), "exit code 3221225786 (0xC000013A)");
}

// None of the three runtime functions may be visible from the DLL.
TEST_F(HalvoraDll, DoesNotExportTheSystemSeam) {
    EXPECT_FALSE(Exports("_ZN7halvora7runtime6SystemEv"));
    EXPECT_FALSE(Exports("_ZN7halvora7runtime15RealSystemCallsEv"));
    EXPECT_FALSE(Exports("_ZN7halvora7runtime10RouteCheckERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
}

}  // namespace
