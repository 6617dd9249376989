// A stand-in latency library with the ten entry points of "libv2ray.dll";
// FIXTURE_WITHOUT_MEASURE_DELAY leaves MeasureDelay out. Nothing here is
// ever measured: the module's tests only bind it.
#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

EXPORT void SetCallbacks(void*) {}
EXPORT std::int64_t CreateV2RayPoint() { return 1; }
EXPORT std::int64_t StartV2RayPoint(std::int64_t, const char*) { return 0; }
EXPORT std::int64_t StopV2RayPoint(std::int64_t) { return 0; }
EXPORT void FreeV2RayPoint(std::int64_t) {}
EXPORT std::int64_t QueryStats(std::int64_t, const char*, const char*) { return 0; }
#ifndef FIXTURE_WITHOUT_MEASURE_DELAY
EXPORT std::int64_t MeasureDelay(const char*, const char*) { return 120; }
#endif
EXPORT void InitV2Env(const char*) {}
EXPORT char* CheckVersionX() { return nullptr; }
EXPORT void FreeCString(char*) {}
