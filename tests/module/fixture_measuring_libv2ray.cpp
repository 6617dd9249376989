// A stand-in "libv2ray.dll" whose MeasureDelay answers what the test queued,
// one answer per call in order (a result after a wait), and 120 at once when
// the queue is empty. It counts its calls.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace {

struct Answer {
    std::int64_t result;
    std::uint32_t waitMs;
};

std::mutex answersMutex;
std::deque<Answer> answers;
std::atomic<std::uint32_t> calls{0};

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

EXPORT void SetCallbacks(void*) {}
EXPORT std::int64_t CreateV2RayPoint() { return 1; }
EXPORT std::int64_t StartV2RayPoint(std::int64_t, const char*) { return 0; }
EXPORT std::int64_t StopV2RayPoint(std::int64_t) { return 0; }
EXPORT void FreeV2RayPoint(std::int64_t) {}
EXPORT std::int64_t QueryStats(std::int64_t, const char*, const char*) { return 0; }
EXPORT void InitV2Env(const char*) {}
EXPORT char* CheckVersionX() { return nullptr; }
EXPORT void FreeCString(char*) {}

EXPORT std::int64_t MeasureDelay(const char*, const char*) {
    Answer answer{120, 0};
    {
        std::lock_guard lock(answersMutex);
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
    }
    ++calls;
    ::Sleep(answer.waitMs);
    return answer.result;
}

// Test controls.
EXPORT void FixtureQueueAnswer(std::int64_t result, std::uint32_t waitMs) {
    std::lock_guard lock(answersMutex);
    answers.push_back({result, waitMs});
}
// Calls that have begun (counted before the wait).
EXPORT std::uint32_t FixtureCallCount() { return calls; }
