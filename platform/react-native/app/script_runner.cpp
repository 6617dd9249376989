// Bundle parsing, the transcript and the runner's thread.
#include "platform/react-native/app/script_runner.h"

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/win32/text_conversion.h"

namespace morvane::react_native {

using nlohmann::json;
// Transcript lines keep their members in the documented order.
using Line = nlohmann::ordered_json;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::JSValueType;

namespace {

// The scheme prefix that BundleFilePath strips from a root path; starts_with matches it
// case-sensitively.
constexpr std::wstring_view kFileScheme = L"file://";
// Used by a waitForEvent step, and by a call step with "againWhileRejectedWith", when the step
// gives no "timeoutMs".
constexpr auto kDefaultEventTimeout = std::chrono::milliseconds(10000);
// The pause after a rejection with the repeat code; a further call is made only when this pause
// still ends before the step's deadline.
constexpr auto kCallAgainPause = std::chrono::milliseconds(50);

// Sends one line to the debugger output and never throws, so it can be called from the catch block
// in State::write.
void debugLine(const std::string& text) noexcept {
    try {
        ::OutputDebugStringW((win32::Utf8ToWide(text) + L"\n").c_str());
    } catch (...) {
        // Nothing to report a failed report to.
    }
}

std::string utf8Of(const std::wstring& path) { return win32::WideToUtf8(path); }

// Converts parsed bundle JSON into call arguments, recursing through arrays and objects; JSON null
// and any other type give a null JSValue.
JSValue fromJson(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
        // An unsigned value above INT64_MAX, such as 2^63, cannot be an Int64 and becomes a double
        // instead, which may round it.
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        return value.get<double>();
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::array: {
        JSValueArray items;
        for (const json& item : value) {
            items.push_back(fromJson(item));
        }
        return items;
    }
    case json::value_t::object: {
        JSValueObject members;
        for (const auto& [key, member] : value.items()) {
            members.emplace(key, fromJson(member));
        }
        return members;
    }
    default:
        return nullptr;
    }
}

// The reverse conversion for transcript output. Objects are built in a plain json, which keeps
// keys sorted, so a payload's members appear in name order in the transcript.
json toJson(const JSValue& value) {
    switch (value.Type()) {
    case JSValueType::Object: {
        json members = json::object();
        // The Type() case already establishes an object, so TryGetObject is dereferenced without a
        // check; the same holds for each case below.
        for (const auto& [key, member] : *value.TryGetObject()) {
            members[key] = toJson(member);
        }
        return members;
    }
    case JSValueType::Array: {
        json items = json::array();
        for (const JSValue& item : *value.TryGetArray()) {
            items.push_back(toJson(item));
        }
        return items;
    }
    case JSValueType::String:
        return *value.TryGetString();
    case JSValueType::Boolean:
        return *value.TryGetBoolean();
    case JSValueType::Int64:
        return *value.TryGetInt64();
    case JSValueType::Double:
        return *value.TryGetDouble();
    // Null and any other type are written as JSON null.
    default:
        return nullptr;
    }
}

// Reads a duration in milliseconds, truncating toward zero, so 12.9 gives 12 ms. A negative value
// or a non-number throws with the key named, and ParseScript passes that text on as its error.
std::chrono::milliseconds millisecondsOf(const json& value, const char* key) {
    if (!value.is_number() || value.get<double>() < 0) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a non-negative number");
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(value.get<double>()));
}

// Builds a Wait, Busy or WaitForEvent step; the name is filled only for WaitForEvent.
ScriptStep timedStep(ScriptStep::Kind kind, std::chrono::milliseconds duration, std::string name = {}) {
    ScriptStep step;
    step.kind = kind;
    step.duration = duration;
    step.name = std::move(name);
    return step;
}

// Splits the name at its first dot, which must have text on both sides. "Mod.m" gives module "Mod"
// and method "m", and "A.b.c" gives "A" and "b.c". ".m", "Mod." and "Mod" throw.
ScriptStep callStep(const json& step) {
    if (!step["call"].is_string()) {
        throw std::invalid_argument("\"call\" is not a text");
    }
    ScriptStep parsed;
    parsed.kind = ScriptStep::Kind::Call;
    parsed.name = step["call"].get<std::string>();
    const std::size_t dot = parsed.name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == parsed.name.size()) {
        throw std::invalid_argument("\"call\" is not \"Module.method\": " + parsed.name);
    }
    parsed.module = parsed.name.substr(0, dot);
    parsed.method = parsed.name.substr(dot + 1);
    if (step.contains("args")) {
        if (!step["args"].is_array()) {
            throw std::invalid_argument("\"args\" is not an array");
        }
        // fromJson of a JSON array always yields an array JSValue, so TryGetArray is not null
        // here; without "args" the arguments stay empty.
        parsed.arguments = std::move(*fromJson(step["args"]).TryGetArray());
    }
    if (step.contains("againWhileRejectedWith")) {
        if (!step["againWhileRejectedWith"].is_string() || step["againWhileRejectedWith"].get<std::string>().empty()) {
            throw std::invalid_argument("\"againWhileRejectedWith\" is not an error code");
        }
        parsed.againWhileRejectedWith = step["againWhileRejectedWith"].get<std::string>();
        // The duration is set only for a repeating call. Without againWhileRejectedWith it stays 0
        // and any "timeoutMs" is ignored.
        parsed.duration =
            step.contains("timeoutMs") ? millisecondsOf(step["timeoutMs"], "timeoutMs") : kDefaultEventTimeout;
    }
    return parsed;
}

// The transcript's line for a call's outcome; a rejection's code also goes to `rejectedWith`.
Line transcriptLineOf(const std::string& name, const MethodResult& result, std::string& rejectedWith) {
    // ordered_json keeps insertion order, so "call" comes before the outcome member in the written
    // line.
    Line line{{"call", name}};
    switch (result.outcome) {
    case MethodResult::Outcome::Returned:
    case MethodResult::Outcome::Resolved:
        line["result"] = Line(toJson(result.value));
        break;
    case MethodResult::Outcome::Rejected: {
        // Only a string code becomes the repeat code. A numeric or missing code leaves
        // rejectedWith as the caller passed it (empty), so such a rejection never repeats the
        // call.
        Line code = toJson(result.value["code"]);
        if (code.is_string()) {
            rejectedWith = code.get<std::string>();
        }
        line["rejected"] = Line{{"code", std::move(code)}, {"message", Line(toJson(result.value["message"]))}};
        break;
    }
    case MethodResult::Outcome::Failed: {
        char code[16];
        // The error number is printed as eight upper-case hex digits, so 5 gives "0x00000005"; the
        // 16-byte buffer holds "0x", eight digits and the terminator.
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result.error));
        line["failed"] = Line{{"error", code}, {"message", result.message}};
        break;
    }
    }
    return line;
}

}  // namespace

std::filesystem::path BundleFilePath(std::wstring_view bundleRootPath, std::wstring_view bundleFile) {
    if (bundleRootPath.starts_with(kFileScheme)) {
        bundleRootPath.remove_prefix(kFileScheme.size());
        // "file:///C:/..." names the same folder as "file://C:/...".
        if (bundleRootPath.size() >= 3 && bundleRootPath[0] == L'/' && bundleRootPath[2] == L':') {
            bundleRootPath.remove_prefix(1);
        }
    }
    return std::filesystem::path(bundleRootPath) / bundleFile;
}

// Any failing step ends parsing, and no partial script is returned; the thrown text, including
// nlohmann's parse errors, goes to `error`. Each object is classified by the first of call, wait,
// busy, waitForEvent and transcript it contains, so keys of a later kind in the same object are
// ignored.
std::optional<Script> ParseScript(std::string_view text, const std::filesystem::path& bundleFolder,
                                  std::string& error) {
    try {
        const json document = json::parse(text);
        if (!document.is_array()) {
            throw std::invalid_argument("the bundle is not an array of steps");
        }
        Script script;
        for (const json& step : document) {
            if (!step.is_object()) {
                throw std::invalid_argument("a step is not an object");
            }
            if (step.contains("call")) {
                script.steps.push_back(callStep(step));
            } else if (step.contains("wait")) {
                script.steps.push_back(timedStep(ScriptStep::Kind::Wait, millisecondsOf(step["wait"], "wait")));
            } else if (step.contains("busy")) {
                script.steps.push_back(timedStep(ScriptStep::Kind::Busy, millisecondsOf(step["busy"], "busy")));
            } else if (step.contains("waitForEvent")) {
                if (!step["waitForEvent"].is_string()) {
                    throw std::invalid_argument("\"waitForEvent\" is not a text");
                }
                const auto timeout =
                    step.contains("timeoutMs") ? millisecondsOf(step["timeoutMs"], "timeoutMs") : kDefaultEventTimeout;
                script.steps.push_back(
                    timedStep(ScriptStep::Kind::WaitForEvent, timeout, step["waitForEvent"].get<std::string>()));
            } else if (step.contains("transcript")) {
                if (!step["transcript"].is_string() || step["transcript"].get<std::string>().empty()) {
                    throw std::invalid_argument("\"transcript\" is not a file name");
                }
                // The name is resolved against the bundle's folder; with std::filesystem's
                // operator/, an absolute name replaces the folder entirely.
                script.transcript =
                    bundleFolder / std::filesystem::path(win32::Utf8ToWide(step["transcript"].get<std::string>()));
            } else {
                throw std::invalid_argument("unknown step " + step.dump());
            }
        }
        return script;
    } catch (const std::exception& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

std::optional<Script> LoadScript(const std::filesystem::path& bundleFile) {
    // Binary mode hands the bytes to the JSON parser unchanged. A file that opens but is empty
    // makes `text << rdbuf()` set failbit, so it is reported like a missing file.
    std::ifstream file(bundleFile, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf())) {
        debugLine("No script bundle at " + utf8Of(bundleFile.wstring()) + "; running without a script.");
        return std::nullopt;
    }
    std::string error;
    // The bundle's own folder is the base for a relative transcript name.
    auto script = ParseScript(text.str(), bundleFile.parent_path(), error);
    if (!script) {
        debugLine("The script bundle " + utf8Of(bundleFile.wstring()) + " is not a script (" + error +
                  "); running without a script.");
    }
    return script;
}

// Shared with the event sink and the result callbacks, which may outlive the runner's thread.
struct ScriptRunner::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    // Owned by State and closed by Close. While it is null, write still keeps lines in
    // recentLines.
    std::FILE* transcript = nullptr;
    // Per-name counts. A waitForEvent step is satisfied while received exceeds consumed, so an
    // event that came before the wait is still taken; std::less<> allows heterogeneous lookup.
    std::map<std::string, std::size_t, std::less<>> eventsReceived;
    std::map<std::string, std::size_t, std::less<>> eventsConsumed;

    // The newest lines, for the app's view; `linesWritten` counts every line.
    std::deque<std::string> recentLines;
    std::uint64_t linesWritten = 0;

    // Under `mutex`.
    void write(const Line& line) noexcept {
        try {
            // Dumps one line without indentation; invalid UTF-8 in strings is replaced rather than
            // thrown.
            std::string text = line.dump(-1, ' ', false, Line::error_handler_t::replace);
            if (transcript != nullptr) {
                // The newline goes to the file only and is removed again, so recentLines hold bare
                // lines.
                text += '\n';
                std::fwrite(text.data(), 1, text.size(), transcript);
                // Flushing each line keeps the file complete up to the latest outcome.
                std::fflush(transcript);
                text.pop_back();
            }
            recentLines.push_back(std::move(text));
            // At most kRecentLineCount (24) lines are kept; the 25th push drops the oldest.
            if (recentLines.size() > kRecentLineCount) {
                recentLines.pop_front();
            }
            ++linesWritten;
        } catch (...) {
            debugLine("A transcript line could not be written.");
        }
    }
};

// The total lets a caller tell how many lines fell out of the buffer: a total of 30 with 24 lines
// returned means the first 6 are gone.
std::uint64_t ScriptRunner::RecentLines(std::vector<std::string>& lines) const {
    const std::lock_guard lock(state_->mutex);
    lines.assign(state_->recentLines.begin(), state_->recentLines.end());
    return state_->linesWritten;
}

ScriptRunner::ScriptRunner(Script script) : state_(std::make_shared<State>()), steps_(std::move(script.steps)) {
    if (!script.transcript.empty()) {
        // "wb" truncates an existing transcript. On failure the pointer stays null, and lines then
        // go only to recentLines.
        state_->transcript = ::_wfopen(script.transcript.c_str(), L"wb");
        if (state_->transcript == nullptr) {
            debugLine("The transcript " + utf8Of(script.transcript.wstring()) + " cannot be written.");
        }
    }
}

ScriptRunner::~ScriptRunner() {
    // Stopping first joins the thread, so no step writes after the file is closed. Callbacks
    // arriving later still hold State, but they find the transcript null.
    Stop();
    Close();
}

// A provider with no class name is written as null; the whole record is a single line written
// under the lock.
void ScriptRunner::Record(const AppHostRecord& record) {
    Line providers = Line::array();
    for (const auto& name : record.packageProviders) {
        providers.push_back(name ? Line(win32::WideToUtf8(*name)) : Line(nullptr));
    }
    Line given{{"bundleRootPath", win32::WideToUtf8(record.bundleRootPath)},
               {"javaScriptBundleFile", win32::WideToUtf8(record.javaScriptBundleFile)},
               {"componentName", win32::WideToUtf8(record.componentName)},
               {"packageProviders", std::move(providers)}};
    const std::lock_guard lock(state_->mutex);
    state_->write(Line{{"appHost", std::move(given)}});
}

EventSink ScriptRunner::Sink() const {
    // The lambda holds its own shared_ptr to State, so the sink stays usable after the runner is
    // gone.
    return [state = state_](const std::string& emitterName, const std::string& eventName, const JSValue& argument) {
        const std::lock_guard lock(state->mutex);
        state->write(Line{{"event", eventName}, {"emitter", emitterName}, {"payload", Line(toJson(argument))}});
        // The event is recorded before it is counted. The notify wakes a waitForEvent step whose
        // predicate rechecks the counts.
        ++state->eventsReceived[eventName];
        state->changed.notify_all();
    };
}

void ScriptRunner::Start(ReactInstance& instance) {
    // Captures `this` for steps_ and `instance` by reference. Start must not be called again
    // before Stop, because assigning to a joinable std::thread terminates the program.
    thread_ = std::thread([this, &instance] {
        const auto state = state_;
        for (const ScriptStep& step : steps_) {
            // The lock is taken afresh for each step, and the stop flag is checked before every
            // step, so Stop takes effect between steps.
            std::unique_lock lock(state->mutex);
            if (state->stopping) {
                return;
            }
            switch (step.kind) {
            case ScriptStep::Kind::Wait:
                // The pause ends early on a stop; the check at the next step then returns.
                state->changed.wait_for(lock, step.duration, [&] { return state->stopping; });
                break;
            case ScriptStep::Kind::Busy:
                // A script stuck in a synchronous loop does not see the stop.
                lock.unlock();
                // Sleeps with the lock released, so events and results are still recorded
                // meanwhile; Stop's join waits until the sleep ends.
                std::this_thread::sleep_for(step.duration);
                break;
            case ScriptStep::Kind::WaitForEvent: {
                // operator[] inserts zero counts for unseen names. wait_for returns the
                // predicate's value, so false means the timeout passed with no new event.
                const bool arrived = state->changed.wait_for(lock, step.duration, [&] {
                    return state->stopping || state->eventsReceived[step.name] > state->eventsConsumed[step.name];
                });
                if (state->stopping) {
                    return;
                }
                if (arrived) {
                    // Exactly one event is consumed, so two events of a name satisfy two
                    // successive waits.
                    ++state->eventsConsumed[step.name];
                } else {
                    state->write(Line{{"waitForEvent", step.name}, {"timedOut", true}});
                }
                break;
            }
            case ScriptStep::Kind::Call: {
                const auto deadline = std::chrono::steady_clock::now() + step.duration;
                for (;;) {
                    // What the callback leaves for this thread: whether it came and the rejection's code.
                    struct Outcome {
                        bool done = false;
                        std::string rejectedWith;
                    };
                    // Shared with the callback, which may run after this iteration has ended, for
                    // example after a stop.
                    auto outcome = std::make_shared<Outcome>();
                    // The lock is released around CallMethod, so a callback that runs before
                    // CallMethod returns can take the mutex itself.
                    lock.unlock();
                    instance.CallMethod(step.module, step.method, step.arguments,
                                        [state, outcome, name = step.name](MethodResult result) {
                                            std::string rejectedWith;
                                            const Line line = transcriptLineOf(name, result, rejectedWith);
                                            const std::lock_guard resultLock(state->mutex);
                                            state->write(line);
                                            outcome->rejectedWith = std::move(rejectedWith);
                                            outcome->done = true;
                                            state->changed.notify_all();
                                        });
                    lock.lock();
                    // There is no timeout here: the thread waits until the result comes or Stop is
                    // called.
                    state->changed.wait(lock, [&] { return state->stopping || outcome->done; });
                    // Only a rejection with exactly the repeat code repeats the call; results,
                    // other codes and failures end the step. With timeoutMs 1000, a rejection at
                    // 970 ms ends it because 970 + 50 is not before 1000.
                    const bool callAgain = !state->stopping && !step.againWhileRejectedWith.empty() &&
                                           outcome->rejectedWith == step.againWhileRejectedWith &&
                                           std::chrono::steady_clock::now() + kCallAgainPause < deadline;
                    if (!callAgain) {
                        break;
                    }
                    // The pause between calls can be cut short by Stop.
                    state->changed.wait_for(lock, kCallAgainPause, [&] { return state->stopping; });
                    if (state->stopping) {
                        return;
                    }
                }
                break;
            }
            }
        }
    });
}

void ScriptRunner::Stop() noexcept {
    {
        // The flag is set and notified under the lock so no waiting predicate misses it. The join
        // happens after the lock is released, because the thread needs the mutex to finish.
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    // A second Stop, or a Stop without Start, finds no joinable thread.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ScriptRunner::Close() noexcept {
    // Held under the mutex so a late callback or sink cannot write during the close; afterwards
    // write keeps only the recent lines.
    const std::lock_guard lock(state_->mutex);
    if (state_->transcript != nullptr) {
        std::fclose(state_->transcript);
        state_->transcript = nullptr;
    }
}

}  // namespace morvane::react_native
