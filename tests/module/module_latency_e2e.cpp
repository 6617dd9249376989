// The real Halvora.dll measuring share links with the real latency library
// from the program folder, as the script asks it: testAllRealPing over every
// link, then probeRoute on one. Driven by module_real_library_e2e.sh, which
// starts a V2Ray server and an HTTP server on loopback:
//   MORVANE_E2E_LINKS         the links, one per line
//   MORVANE_E2E_EXPECT        "delay" (every speed in 1..60000) or the number
//                             every speed must equal
//   MORVANE_E2E_PROBE         a link for probeRoute (optional)
//   MORVANE_E2E_PROBE_EXPECT  "delay" or the number it must resolve
// Prints each result; exits 0 when all are as expected.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/module/support/halvora_library.h"
#include "tests/module/support/measuring_library.h"
#include "tests/module/support/script_host.h"

using namespace halvora::testing;

namespace {

bool AsExpected(double value, const std::string& expected) {
    return expected == "delay" ? value >= 1 && value <= 60000 : value == std::stod(expected);
}

}  // namespace

int main() {
    const char* links = std::getenv("MORVANE_E2E_LINKS");
    const char* expect = std::getenv("MORVANE_E2E_EXPECT");
    const char* probe = std::getenv("MORVANE_E2E_PROBE");
    const char* probeExpect = std::getenv("MORVANE_E2E_PROBE_EXPECT");
    if (links == nullptr || expect == nullptr || (probe != nullptr && probeExpect == nullptr)) {
        std::fputs("MORVANE_E2E_LINKS and MORVANE_E2E_EXPECT (and with MORVANE_E2E_PROBE, MORVANE_E2E_PROBE_EXPECT) are required\n",
                   stderr);
        return 2;
    }
    // The real libv2ray.dll, bound by the module when it initialises.
    ::SetDllDirectoryW(MORVANE_APP_DIR);
    const HalvoraLibrary library;
    if (!library.Loaded()) {
        std::fputs("Halvora.dll or its exports are missing\n", stderr);
        return 2;
    }

    std::map<std::string, std::string> linkOf;
    JSValueArray nodes;
    std::istringstream lines(links);
    std::string link;
    while (std::getline(lines, link)) {
        if (!link.empty()) {
            const std::string id = "node-" + std::to_string(linkOf.size());
            linkOf[id] = link;
            JSValueObject node;
            node.emplace("id", id);
            node.emplace("content", link);
            nodes.emplace_back(std::move(node));
        }
    }

    int failures = 0;
    EventRecorder events;
    ScriptHost script(ActivateProvider(library.Factory().get()), events.Sink());
    JSValueArray arguments;
    arguments.emplace_back(std::move(nodes));
    arguments.emplace_back("0");
    const MethodResult started = script.Call("testAllRealPing", std::move(arguments));
    if (started.outcome != MethodResult::Outcome::Returned || !events.WaitFor("EventTestSuccess", std::chrono::seconds(100))) {
        std::puts("UNEXPECTED the run did not end with EventTestSuccess");
        return 1;
    }
    std::size_t reported = 0;
    for (const ReceivedEvent& event : events.Events()) {
        if (event.name != "EventPing") {
            continue;
        }
        ++reported;
        const JSValueObject& payload = *event.payload.TryGetObject();
        const std::string id = *payload.at("id").TryGetString();
        const std::int64_t* speed = payload.at("speed").TryGetInt64();
        const bool ok = speed != nullptr && AsExpected(static_cast<double>(*speed), expect);
        std::printf("%s %s %s\n", ok ? "ok" : "UNEXPECTED", payload.at("speed").ToString().c_str(), linkOf[id].c_str());
        failures += ok ? 0 : 1;
    }
    if (reported != linkOf.size()) {
        std::printf("UNEXPECTED %zu of %zu links reported\n", reported, linkOf.size());
        ++failures;
    }

    if (probe != nullptr) {
        // The run clears its busy flag only after its last event: a probe
        // asked at once may still find it busy.
        const JSValue busy = RejectionOf("route_probe_busy", "A node probe is still running");
        MethodResult probed;
        Eventually(
            [&] {
                probed = script.Call("probeRoute", {probe}, std::chrono::seconds(20));
                return probed.value != busy;
            },
            std::chrono::seconds(5));
        const double* value = probed.value.TryGetDouble();
        const bool ok = probed.outcome == MethodResult::Outcome::Resolved && value != nullptr && AsExpected(*value, probeExpect);
        std::printf("%s probe %s %s\n", ok ? "ok" : "UNEXPECTED", Describe(probed).c_str(), probe);
        failures += ok ? 0 : 1;
    }
    script.Shutdown();
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
