// Measures share links with the real latency library from the program
// folder. Driven by real_library_e2e.sh, which starts a V2Ray server and an
// HTTP server on loopback: MORVANE_E2E_LINKS holds the links (one per line),
// MORVANE_E2E_EXPECT "delay" (every result in 1..60000) or a number that
// every result must equal. Prints each result; exits 0 when all are as expected.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "halvora/runtime/speedtest_util.h"
#include "halvora/runtime/v2ray_manager.h"

int main() {
    const char* links = std::getenv("MORVANE_E2E_LINKS");
    const char* expect = std::getenv("MORVANE_E2E_EXPECT");
    if (links == nullptr || expect == nullptr) {
        std::fputs("MORVANE_E2E_LINKS and MORVANE_E2E_EXPECT are required\n", stderr);
        return 2;
    }
    ::SetDllDirectoryW(MORVANE_APP_DIR);
    halvora::V2rayManager manager;
    const std::string expected = expect;
    std::istringstream lines(links);
    std::string link;
    int failures = 0;
    while (std::getline(lines, link)) {
        if (link.empty()) {
            continue;
        }
        const int result = halvora::SpeedtestUtil::realPingWithConfig(manager, link);
        const bool ok = expected == "delay" ? result >= 1 && result <= 60000 : std::to_string(result) == expected;
        std::printf("%s %d %s\n", ok ? "ok" : "UNEXPECTED", result, link.c_str());
        failures += ok ? 0 : 1;
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
