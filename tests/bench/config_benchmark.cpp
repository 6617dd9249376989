// Parse plus both generators per share link, against the floor that no
// implementation on this JSON library can beat: parsing and dumping the two
// templates alone. The aim is at most 50 us per link and at most twice the floor.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/config/singbox_config_template.h"
#include "halvora/config/v2ray_config_generator.h"
#include "halvora/config/v2ray_config_template.h"

namespace {

// {"add":"192.0.2.1","port":"443","id":"...","aid":"0","net":"ws","host":"cdn.example.com",
//  "path":"/ws","tls":"tls","sni":"cdn.example.com","alpn":"h2,http/1.1","fp":"chrome","ps":"Tokyo 01"}
constexpr std::string_view kVmessLink =
    "vmess://eyJhZGQiOiIxOTIuMC4yLjEiLCJwb3J0IjoiNDQzIiwiaWQiOiJiODMxMzgxZC02MzI0LTRkNTMtYWQ0Zi04Y2RhNDhi"
    "MzA4MTEiLCJhaWQiOiIwIiwibmV0Ijoid3MiLCJob3N0IjoiY2RuLmV4YW1wbGUuY29tIiwicGF0aCI6Ii93cyIsInRscyI6InRs"
    "cyIsInNuaSI6ImNkbi5leGFtcGxlLmNvbSIsImFscG4iOiJoMixodHRwLzEuMSIsImZwIjoiY2hyb21lIiwicHMiOiJUb2t5byAw"
    "MSJ9";
// The vless link carries percent-escaped alpn, path and fragment values in its query and fragment.
constexpr std::string_view kVlessLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@192.0.2.1:443?encryption=none&security=tls"
    "&sni=cdn.example.com&fp=chrome&alpn=h2%2Chttp%2F1.1&type=ws&host=cdn.example.com&path=%2Fws%3Fed%3D2048"
    "#Tokyo%2001";
constexpr std::string_view kShadowsocksLink =
    "ss://YWVzLTI1Ni1nY206cGFzc3dvcmQtMTIzNDU2Nzg=@192.0.2.1:8388#Tokyo%2001";

// Each iteration times one full pass: parse the link, then build the V2Ray JSON with the
// latency-test settings and the sing-box config from the same node. The settings are built once,
// outside the timed loop. The parse result is dereferenced unchecked, so every link given here
// must parse.
void parseAndGenerate(benchmark::State& state, std::string_view link) {
    const halvora::V2RayConfigSettings settings = halvora::latencyTestSettings();
    for (auto _ : state) {
        const auto node = halvora::parseShareLink(link);
        auto v2ray = halvora::generateConfigJson(*node, settings);
        auto singbox = halvora::generateSingBoxConfig(*node);
        // DoNotOptimize keeps the compiler from discarding the generated strings as unused.
        benchmark::DoNotOptimize(v2ray);
        benchmark::DoNotOptimize(singbox);
    }
}

// Floor for one template: parse, then pretty-print with two-space indent; the strict handler makes
// dump throw on invalid UTF-8 instead of replacing it.
void templateFloor(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        std::string dumped = nlohmann::json::parse(text).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        benchmark::DoNotOptimize(dumped);
    }
}

// Both templates in one iteration, matching the two generators that parseAndGenerate runs per
// link, so this is the floor to compare that benchmark against.
void bothTemplatesFloor(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string_view text : {halvora::kV2RayConfigTemplate, halvora::kSingBoxConfigTemplate}) {
            std::string dumped =
                nlohmann::json::parse(text).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
            benchmark::DoNotOptimize(dumped);
        }
    }
}

}  // namespace

// BENCHMARK_CAPTURE passes the link as the extra argument and appends the label to the benchmark
// name; times are reported in microseconds.
BENCHMARK_CAPTURE(parseAndGenerate, vless, kVlessLink)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseAndGenerate, vmess, kVmessLink)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseAndGenerate, shadowsocks, kShadowsocksLink)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(templateFloor, v2ray, halvora::kV2RayConfigTemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(templateFloor, singbox, halvora::kSingBoxConfigTemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK(bothTemplatesFloor)->Unit(benchmark::kMicrosecond);

namespace {

// These split the vless pass into its steps; the two generator benchmarks parse once before the
// timed loop, so they time generation alone.
void parseOnly(benchmark::State& state, std::string_view link) {
    for (auto _ : state) {
        auto node = halvora::parseShareLink(link);
        benchmark::DoNotOptimize(node);
    }
}

void v2rayOnly(benchmark::State& state, std::string_view link) {
    const auto node = halvora::parseShareLink(link);
    const halvora::V2RayConfigSettings settings = halvora::latencyTestSettings();
    for (auto _ : state) {
        auto text = halvora::generateConfigJson(*node, settings);
        benchmark::DoNotOptimize(text);
    }
}

void singBoxOnly(benchmark::State& state, std::string_view link) {
    const auto node = halvora::parseShareLink(link);
    for (auto _ : state) {
        auto text = halvora::generateSingBoxConfig(*node);
        benchmark::DoNotOptimize(text);
    }
}

}  // namespace

// Step timings are taken for the vless link only.
BENCHMARK_CAPTURE(parseOnly, vless, kVlessLink)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(v2rayOnly, vless, kVlessLink)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(singBoxOnly, vless, kVlessLink)->Unit(benchmark::kMicrosecond);
