// A SingBoxClient with its own runtime folder and the fake system seam, for
// tests that start the stand-in core for real.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/win32/unique_handle.h"
#include "halvora/runtime/runtime_paths.h"
#include "halvora/runtime/singbox_client.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/runtime/support/test_peer.h"

namespace halvora::testing {

// One row of a table of operating-system faults: how the fake fails, and the
// text (prefix + the Windows message of `code`) that the client then gives.
struct SystemFault {
    const char* name;
    void (*arrange)(FakeSystem&);
    const char* textPrefix;
    DWORD code;
};

inline void PrintTo(const SystemFault& row, std::ostream* out) { *out << row.name; }

using Peer = SingBoxClientTestPeer;

class CoreFixture : public ::testing::Test {
protected:
    // The core listens on 127.0.0.1:2080: a test finds it free first.
    void SetUp() override { ASSERT_TRUE(ProxyPortIsFree()); }

    SingBoxResponse StartCore() {
        SingBoxResponse response = client_.Start(GeneratedConfiguration());
        // A start that failed without a core of its own or a listener of the
        // test's while the port is held: another program took the port meanwhile.
        if (!response.success && CorePid() == 0 && PortOccupant::Held() == 0) {
            EXPECT_TRUE(ProxyPortIsFree()) << " (Start answered: " << response.message << ")";
        }
        return response;
    }

    [[nodiscard]] DWORD CorePid() const { return Peer::ProcessId(client_); }
    [[nodiscard]] std::string Core(DWORD pid) const { return "MorvaneCore.exe pid " + std::to_string(pid); }

    [[nodiscard]] std::vector<std::string> Messages() const { return appData_.NativeLogMessages(); }
    // The messages logged from the given count of messages on.
    [[nodiscard]] std::vector<std::string> MessagesFrom(std::size_t first) const {
        std::vector<std::string> all = Messages();
        return first < all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end())
                                  : std::vector<std::string>{};
    }
    [[nodiscard]] bool Logged(const std::string& message) const {
        for (const std::string& line : Messages()) {
            if (line == message) {
                return true;
            }
        }
        return false;
    }

    // Waits (10 s at most) for the core's last start-up line. The core writes
    // it after it announces its listener, and a start may be done as soon as
    // the announcement is there.
    [[nodiscard]] bool CoreFinishedItsStartUpOutput() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (appData_.ProcessLogText().find("INFO TUN inbound not started") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            ::Sleep(20);
        }
        return true;
    }

    [[nodiscard]] bool ConfigurationExists() const { return runtime::FileExists(Peer::ConfigurationPath(client_)); }

    // A handle to the core that cannot terminate it: the client's own handle
    // is exchanged for it, and the original comes back in `original`.
    void GiveClientUnkillableHandle(morvane::win32::UniqueKernelHandle& original) {
        HANDLE restricted = nullptr;
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), Peer::ProcessHandle(client_), ::GetCurrentProcess(),
                                      &restricted, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
        original.reset(restricted);
        Peer::SwapProcessHandle(client_, original);
    }

    LocalAppData appData_;
    FakeSystem fake_;
    SingBoxClient client_;
};

}  // namespace halvora::testing
