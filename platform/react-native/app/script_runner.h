// The script runner: with no JavaScript engine, a bundle is a JSON array of
// script steps played against the instance on a thread of the runner's own
// (the script side), and a transcript records what the script receives.
//
// Steps, in order:
//   {"call": "Module.method", "args": [...]}  call and wait for its result
//   {"call": ..., "args": [...], "againWhileRejectedWith": "code", "timeoutMs": N}
//                                             call again, 50 ms after each rejection
//                                             with that code, for at most N ms
//                                             (10000 by default); every outcome
//                                             is transcribed
//   {"wait": milliseconds}                    pause
//   {"waitForEvent": "name", "timeoutMs": N}  wait for one more event of that name
//   {"busy": milliseconds}                    keep the script thread busy, deaf
//                                             to Stop (a script in a long loop)
//   {"transcript": "file"}                    the transcript file (relative to
//                                             the bundle's folder); the last one wins
// waitForEvent takes events in arrival order: each wait consumes one event of
// its name, including one that arrived before the wait began.
//
// Transcript: one JSON line per outcome, flushed per line:
//   {"call": "M.m", "result": value}           a returned value or resolved promise
//   {"call": "M.m", "rejected": {"code": c, "message": m}}
//   {"call": "M.m", "failed": {"error": "0x...", "message": text}}
//   {"event": name, "emitter": emitter, "payload": argument}
//   {"waitForEvent": name, "timedOut": true}
// The app host writes one line of its own first, before any step:
//   {"appHost": {"bundleRootPath": text, "javaScriptBundleFile": text,
//                "componentName": text, "packageProviders": [class name or null, ...]}}
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/instance/react_instance.h"

namespace morvane::react_native {

struct ScriptStep {
    enum class Kind { Call, Wait, WaitForEvent, Busy };
    Kind kind = Kind::Wait;
    std::string name;    // Call: "Module.method"; WaitForEvent: the event name
    std::string module;  // Call
    std::string method;  // Call
    JSValueArray arguments;
    std::chrono::milliseconds duration{0};  // Wait, Busy: the pause; WaitForEvent, Call again: the timeout
    std::string againWhileRejectedWith;     // Call: the rejection code that repeats it; empty: never
};

struct Script {
    std::vector<ScriptStep> steps;
    std::filesystem::path transcript;  // empty: no transcript is written
};

// What the app was given to start with, as the app host received it.
struct AppHostRecord {
    std::wstring bundleRootPath;  // as set, a "file://" included
    std::wstring javaScriptBundleFile;
    std::wstring componentName;
    // The providers' runtime class names in the order of the settings; an
    // empty optional for a provider that names no class.
    std::vector<std::optional<std::wstring>> packageProviders;
};

// The bundle file named by the instance settings: the root path without a
// leading "file://", then the file name.
[[nodiscard]] std::filesystem::path BundleFilePath(std::wstring_view bundleRootPath, std::wstring_view bundleFile);

// Reads a bundle's text; an empty optional and `error` when it is not a script.
[[nodiscard]] std::optional<Script> ParseScript(std::string_view text, const std::filesystem::path& bundleFolder,
                                                std::string& error);

// Reads the bundle file; writes one debug line and gives an empty optional when
// it is missing or not a script.
[[nodiscard]] std::optional<Script> LoadScript(const std::filesystem::path& bundleFile);

class ScriptRunner {
public:
    // Opens the transcript (truncated); a transcript that cannot be opened is
    // reported with a debug line and the script runs without one.
    explicit ScriptRunner(Script script);
    // Stops and closes.
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // The instance's event sink: records every event and wakes waiting steps.
    [[nodiscard]] EventSink Sink() const;
    // Writes the app host's line (see the top of this file).
    void Record(const AppHostRecord& record);
    // Plays the steps on the runner's thread against `instance`, which must
    // outlive Stop.
    void Start(ReactInstance& instance);
    // Ends the waits and the thread; outcomes arriving later are still recorded until Close.
    void Stop() noexcept;
    // Closes the transcript; nothing is written afterwards.
    void Close() noexcept;
    // The newest transcript lines (at most kRecentLineCount, oldest first);
    // returns how many lines were written in all.
    std::uint64_t RecentLines(std::vector<std::string>& lines) const;

    static constexpr std::size_t kRecentLineCount = 24;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::vector<ScriptStep> steps_;
    std::thread thread_;
};

}  // namespace morvane::react_native
