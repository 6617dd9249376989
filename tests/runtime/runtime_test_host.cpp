// A host program for the tests that need a process of their own around a
// SingBoxClient: its own executable folder (where the client looks for the
// core and its rule sets), or a host that a test can kill.
//   runtime_test_host describe      prints the client's resolved paths as JSON
//   runtime_test_host start [hold]  starts a core and prints the outcome as
//                                   JSON; with hold it then waits to be killed
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "halvora/runtime/singbox_client.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/runtime/support/test_peer.h"

namespace {

using halvora::SingBoxClient;
using halvora::SingBoxClientTestPeer;
using halvora::testing::Narrow;

void Print(const nlohmann::json& document) {
    const std::string text = document.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Describe() {
    SingBoxClient client;
    Print({
        {"initializationError", SingBoxClientTestPeer::InitializationError(client)},
        {"executablePath", Narrow(SingBoxClientTestPeer::ExecutablePath(client))},
        {"rulesSourceDirectory", Narrow(SingBoxClientTestPeer::RulesSourceDirectory(client))},
        {"runtimeDirectory", Narrow(SingBoxClientTestPeer::RuntimeDirectory(client))},
        {"configurationPath", Narrow(SingBoxClientTestPeer::ConfigurationPath(client))},
        {"processLogPath", Narrow(SingBoxClientTestPeer::ProcessLogPath(client))},
    });
    return 0;
}

int Start(bool hold) {
    halvora::testing::FakeSystem fake;
    SingBoxClient client;
    const halvora::SingBoxResponse response = client.Start(halvora::testing::GeneratedConfiguration());
    Print({
        {"success", response.success},
        {"message", response.message},
        {"corePid", SingBoxClientTestPeer::ProcessId(client)},
    });
    if (hold) {
        ::Sleep(INFINITE);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "describe") == 0) {
        return Describe();
    }
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0) {
        return Start(argc >= 3 && std::strcmp(argv[2], "hold") == 0);
    }
    std::fputs("usage: runtime_test_host describe | start [hold]\n", stderr);
    return 2;
}
