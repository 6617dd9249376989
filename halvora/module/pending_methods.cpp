// Script methods that are registered with their final kinds and signatures
// but not built yet. Each settles its promise or returns an empty answer;
// none has any other effect.
#include "halvora/module/halvora_module.h"

namespace winrt::Halvora {

namespace {

constexpr char kProbeUnavailableCode[] = "route_probe_unavailable";
constexpr char kProbeUnavailableText[] = "Native probe runtime unavailable";
constexpr char kDeviceIdErrorCode[] = "E_DEVICE_ID_ERROR";
constexpr char kNotImplementedText[] = "Not implemented";

}  // namespace

// Not implemented yet: returns 0.
double Halvora::multiply(double, double) noexcept { return 0; }

// Not implemented yet: rejects as a probe without a latency library does.
void Halvora::probeRoute(std::string, ReactPromise<double>&& promise) noexcept {
    promise.Reject(kProbeUnavailableCode, kProbeUnavailableText);
}

// Not implemented yet: measures nothing and sends no event.
void Halvora::testAllRealPing(const std::vector<HalvoraSpec_V2Config>&, std::string) noexcept {}

// Not implemented yet: answers -1, "no cached result".
double Halvora::getCacheRealPingById(std::string) noexcept { return -1; }

// Not implemented yet: rejects with E_NOTIMPL's text.
void Halvora::getDeviceId(ReactPromise<std::string>&& promise) noexcept {
    promise.Reject(kDeviceIdErrorCode, kNotImplementedText);
}

// Not implemented yet: answers false.
bool Halvora::doPrepare() noexcept { return false; }

// Not implemented yet: does nothing.
void Halvora::setUnlimited(std::string) noexcept {}

// Not implemented yet: does nothing.
void Halvora::addReward() noexcept {}

// Not implemented yet: does nothing.
void Halvora::copyTheInviteCode(std::string) noexcept {}

// Not implemented yet: does nothing.
void Halvora::addListener(const std::string&) noexcept {}

// Not implemented yet: does nothing.
void Halvora::removeListeners(double) noexcept {}

// Not implemented yet: does nothing.
void Halvora::cancelAllPingTests() noexcept {}

}  // namespace winrt::Halvora
