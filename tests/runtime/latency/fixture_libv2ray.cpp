// A stand-in "libv2ray.dll" for tests: MeasureDelay answers a value after a
// wait, both chosen by the test through the Fixture* exports, and records
// what it was given. Built once with all ten entry points and once without
// CheckVersionX (FIXTURE_WITHOUT_CHECK_VERSION).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

std::atomic<std::int64_t> nextResult{1};
std::atomic<std::uint32_t> nextWaitMs{0};
std::atomic<std::uint32_t> calls{0};
std::mutex lastMutex;
std::string lastConfig;
std::string lastUrl;

}  // namespace

extern "C" {

__declspec(dllexport) void SetCallbacks(void*) {}
__declspec(dllexport) std::int64_t CreateV2RayPoint() { return 0; }
__declspec(dllexport) std::int64_t StartV2RayPoint(std::int64_t, const char*) { return -1; }
__declspec(dllexport) std::int64_t StopV2RayPoint(std::int64_t) { return 0; }
__declspec(dllexport) void FreeV2RayPoint(std::int64_t) {}
__declspec(dllexport) std::int64_t QueryStats(std::int64_t, const char*, const char*) { return 0; }
__declspec(dllexport) void InitV2Env(const char*) {}
#ifndef FIXTURE_WITHOUT_CHECK_VERSION
__declspec(dllexport) char* CheckVersionX() { return nullptr; }
#endif
__declspec(dllexport) void FreeCString(char*) {}

__declspec(dllexport) std::int64_t MeasureDelay(const char* config, const char* url) {
    {
        std::lock_guard lock(lastMutex);
        lastConfig = config != nullptr ? config : "<null>";
        lastUrl = url != nullptr ? url : "<null>";
    }
    ++calls;
    ::Sleep(nextWaitMs);
    return nextResult;
}

// Test controls: the next answers, and what the last call was given.
__declspec(dllexport) void FixtureConfigure(std::int64_t result, std::uint32_t waitMs) {
    nextResult = result;
    nextWaitMs = waitMs;
}
__declspec(dllexport) std::uint32_t FixtureCallCount() { return calls; }
// Copies the last configuration (or url) into the buffer; returns its full length.
__declspec(dllexport) std::size_t FixtureLastArgument(int which, char* buffer, std::size_t size) {
    std::lock_guard lock(lastMutex);
    const std::string& text = which == 0 ? lastConfig : lastUrl;
    if (buffer != nullptr && size > 0) {
        const std::size_t copied = text.size() < size - 1 ? text.size() : size - 1;
        text.copy(buffer, copied);
        buffer[copied] = '\0';
    }
    return text.size();
}

}  // extern "C"
