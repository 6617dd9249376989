// The app host: Build and the settings, Start playing a bundle against a
// module from its own DLL and writing the transcript, bundles that are
// missing or not scripts, and how the message loop ends.
#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/win32/text_conversion.h"
#include "platform/react-native/app/ReactNativeAppBuilder.h"
#include "platform/react-native/app/script_runner.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/com/implements.h"
#include "tests/module/support/debug_output.h"

namespace winrt::Microsoft::ReactNative {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test module's DLL, loaded by file name through the normal DLL search.
constexpr wchar_t kTestModuleLibrary[] = L"react_native_test_module.dll";
// The runtime class that the DLL's activation factory is asked to create.
constexpr wchar_t kProviderClass[] = L"ReactNativeTests.TestPackageProvider";
// The upper bound for any one Start in these tests; past it, LoopTicker posts WM_QUIT.
constexpr auto kDeadline = 15s;

using GetActivationFactory = HRESULT(WINAPI*)(HSTRING, IActivationFactory**);

// Activates the test provider straight from the DLL's DllGetActivationFactory, with no
// registration involved. If loading, lookup or activation fails, it marks the test failed and
// returns an empty pointer.
PackageProviderPtr testModuleProvider() {
    const HMODULE library = ::LoadLibraryW(kTestModuleLibrary);  // stays loaded, as the host keeps its libraries
    if (library == nullptr) {
        ADD_FAILURE() << "LoadLibraryW failed: " << ::GetLastError();
        return {};
    }
    // Through the generic function pointer type, which any function type may be cast from.
    const auto getFactory = reinterpret_cast<GetActivationFactory>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "DllGetActivationFactory")));
    morvane::com::com_ptr<IActivationFactory> factory;
    morvane::com::com_ptr<IInspectable> activated;
    // Short-circuit order matters here: factory is used only after the lookup and the factory call
    // have both succeeded.
    if (getFactory == nullptr || FAILED(getFactory(morvane::com::hstring(kProviderClass).get(), factory.put())) ||
        FAILED(factory->ActivateInstance(activated.put()))) {
        ADD_FAILURE() << "the test provider cannot be activated";
        return {};
    }
    return activated.as<ABI::Microsoft::ReactNative::IReactPackageProvider>();
}

// Parses one JSON value per line. Parse errors are turned off, so a bad line becomes a discarded
// value instead of an exception, and a missing file gives an empty vector.
std::vector<json> readLines(const fs::path& file) {
    std::vector<json> lines;
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

// Calls `onTick` every 20 ms from the running loop until the deadline, then
// posts WM_QUIT and records that the deadline passed.
class LoopTicker {
public:
    // Becomes the current ticker before the timer starts, so the very first tick finds it. A timer
    // with no window delivers WM_TIMER to whatever loop on this thread dispatches it, which here
    // is Start's loop.
    explicit LoopTicker(std::function<void()> onTick) {
        current() = this;
        onTick_ = std::move(onTick);
        start_ = std::chrono::steady_clock::now();
        timer_ = ::SetTimer(nullptr, 0, 20, &LoopTicker::tick);
        // An id of zero means the timer was not created.
        EXPECT_NE(timer_, 0u);
    }
    // Clearing current means a WM_TIMER still queued after this point does nothing.
    ~LoopTicker() {
        ::KillTimer(nullptr, timer_);
        current() = nullptr;
    }
    [[nodiscard]] bool timedOut() const { return timedOut_; }

private:
    // A function-local static, so only one ticker exists at a time, and constructing a second one
    // would replace the first.
    static LoopTicker*& current() {
        static LoopTicker* ticker = nullptr;
        return ticker;
    }
    // Runs on the dispatching loop's thread, so onTick_ may touch windows directly. Once timed out
    // it ignores every later tick, so WM_QUIT is posted at most once.
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        LoopTicker* self = current();
        if (self == nullptr || self->timedOut_) {
            return;
        }
        // Time is measured from construction. For example, a tick at 15.02 s sets timedOut_ and
        // quits instead of calling onTick_.
        if (std::chrono::steady_clock::now() - self->start_ > kDeadline) {
            self->timedOut_ = true;
            ::PostQuitMessage(0);
            return;
        }
        self->onTick_();
    }

    // Called on each tick until the deadline passes.
    std::function<void()> onTick_;
    std::chrono::steady_clock::time_point start_;
    // The id SetTimer returned, used by the destructor to stop the timer.
    UINT_PTR timer_ = 0;
    bool timedOut_ = false;
};

HWND handleOf(const ::winrt::Microsoft::UI::Windowing::AppWindow& window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.Id().Value));
}

// An app whose bundle lives in a folder of the test's own.
class AppHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Builds a folder name from the suite and test names, with every non-alphanumeric
        // character replaced. For example, Bundles/BadBundleTest plus
        // Start_RunsWithoutAScript_UntilTheWindowIsDestroyed/Missing becomes
        // Bundles-BadBundleTest-Start-RunsWithoutAScript-UntilTheWindowIsDestroyed-Missing.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        }
        folder_ = fs::current_path() / ("app-host-" + name);
        // Removes the leftovers of an earlier run, so an old transcript cannot satisfy
        // transcriptHas.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Bundle");
        // Each test gets a fresh app, whose single provider is the one that
        // Build_GivesAHiddenWindowAndSettingsOfItsOwn counts.
        app_ = ReactNativeAppBuilder().Build();
        const ReactInstanceSettings settings = app_.ReactNativeHost().InstanceSettings();
        settings.PackageProviders().Append(testModuleProvider());
        // As the desktop host gives it: a file URL of the folder, with a trailing backslash.
        settings.BundleRootPath(L"file://" + (folder_ / "Bundle").wstring() + L"\\");
        // The same file name that writeBundle writes into the Bundle folder.
        settings.JavaScriptBundleFile(L"index.windows");
    }
    void TearDown() override {
        // app_ is empty if SetUp stopped before Build, and the window may already be gone after
        // Destroy.
        if (app_ && ::IsWindow(handleOf(app_.AppWindow()))) {
            ::DestroyWindow(handleOf(app_.AppWindow()));
        }
    }

    // Starts the app and destroys its window once the transcript has the result `value`.
    void startUntilResult(const json& value) {
        // Polls the transcript file on each tick; destroying the window is what ends Start here.
        const LoopTicker ticker([&] {
            if (transcriptHas("result", value)) {
                app_.AppWindow().Destroy();
            }
        });
        app_.Start();
        // This is a fatal failure, so callers wrap the helper in ASSERT_NO_FATAL_FAILURE to stop
        // their own checks too.
        ASSERT_FALSE(ticker.timedOut());
    }

    // The temporary stream flushes and closes at the end of the statement, before Start reads the
    // file.
    void writeBundle(const std::string& text) const { std::ofstream(folder_ / "Bundle" / "index.windows") << text; }
    fs::path transcript() const { return folder_ / "Bundle" / "transcript.jsonl"; }
    // Whether the transcript has a line with this member and value.
    bool transcriptHas(const char* key, const json& value) const {
        for (const json& line : readLines(transcript())) {
            // Skips lines that did not parse or are not objects, so only whole records count.
            if (line.is_object() && line.contains(key) && line[key] == value) {
                return true;
            }
        }
        return false;
    }

    // A per-test folder under the current directory, holding Bundle and the transcript.
    fs::path folder_;
    ReactNativeWin32App app_;
};

// Build alone must give a hidden window, and settings that belong to that app only.
TEST_F(AppHostTest, Build_GivesAHiddenWindowAndSettingsOfItsOwn) {
    const HWND window = handleOf(app_.AppWindow());
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_FALSE(::IsWindowVisible(window));
    const PackageProviderVector providers = app_.ReactNativeHost().InstanceSettings().PackageProviders();
    EXPECT_EQ(providers.Size(), 1u);
    try {
        // Appending an empty provider must fail with E_POINTER and leave the count unchanged.
        providers.Append(PackageProviderPtr());
        FAIL() << "an empty provider was appended";
    } catch (const hresult_error& error) {
        EXPECT_EQ(error.code(), E_POINTER);
    }
    EXPECT_EQ(providers.Size(), 1u);

    // A second Build gets its own window and an empty provider list, so settings are not shared
    // between apps.
    const ReactNativeWin32App other = ReactNativeAppBuilder().Build();
    EXPECT_NE(other.AppWindow().Id(), app_.AppWindow().Id());
    EXPECT_EQ(other.ReactNativeHost().InstanceSettings().PackageProviders().Size(), 0u);
    other.AppWindow().Destroy();
}

TEST_F(AppHostTest, Start_PlaysTheBundle_TranscriptHoldsResultsRejectionFailureAndEvents) {
    // Bundle steps run in order. transcript names the output file beside the bundle, call invokes
    // Module.method with args, and waitForEvent waits up to timeoutMs for an event of that name.
    writeBundle(R"([
        {"transcript": "transcript.jsonl"},
        {"call": "TestModule.multiply", "args": [6, 7]},
        {"call": "TestModule.echoText", "args": ["h\u00e9llo"]},
        {"call": "TestModule.reject", "args": ["E_TEST", "refused"]},
        {"call": "TestModule.emitFromThread", "args": ["node-1", 42]},
        {"waitForEvent": "EventPing", "timeoutMs": 5000},
        {"call": "TestModule.postToUi"},
        {"waitForEvent": "posted", "timeoutMs": 5000},
        {"waitForEvent": "neverSent", "timeoutMs": 20},
        {"call": "NoSuchModule.method"},
        {"wait": 10},
        {"call": "TestModule.echoText", "args": ["done"]}
    ])");
    // Latches to true, so one visible tick is enough even though the window is destroyed later.
    bool shownWhileRunning = false;
    // Collects debug output during Start, and a clean run must produce none.
    const halvora::testing::DebugOutputCapture debugOutput;
    const LoopTicker ticker([&] {
        shownWhileRunning = shownWhileRunning || ::IsWindowVisible(handleOf(app_.AppWindow()));
        if (transcriptHas("result", "done")) {
            app_.AppWindow().Destroy();  // the loop ends with the window
        }
    });
    app_.Start();
    ASSERT_FALSE(ticker.timedOut());
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_TRUE(debugOutput.Messages().empty()) << ::testing::PrintToString(debugOutput.Messages());
    // Destroying the window ended Start, and the handle stays dead afterwards.
    EXPECT_FALSE(::IsWindow(handleOf(app_.AppWindow())));

    const std::vector<json> lines = readLines(transcript());
    std::vector<json> calls;
    std::vector<json> events;
    // Every line must be an object. Lines with a call member are call records, and all others go
    // into events.
    for (const json& line : lines) {
        ASSERT_TRUE(line.is_object()) << line;
        (line.contains("call") ? calls : events).push_back(line);
    }
    // Returns the position of an exact line in file order, or lines.size() when the line is
    // absent. An absence therefore makes the EXPECT_LT checks below fail.
    const auto indexOf = [&](const json& wanted) {
        return std::find(lines.begin(), lines.end(), wanted) - lines.begin();
    };
    // These are the successful calls in bundle order. A rejection records its code and message
    // under rejected instead of a result, and methods that return nothing record null.
    const std::vector<json> expectedCalls{
        {{"call", "TestModule.multiply"}, {"result", 42.0}},
        {{"call", "TestModule.echoText"}, {"result", "h\u00e9llo"}},
        {{"call", "TestModule.reject"}, {"rejected", {{"code", "E_TEST"}, {"message", "refused"}}}},
        {{"call", "TestModule.emitFromThread"}, {"result", nullptr}},
        {{"call", "TestModule.postToUi"}, {"result", nullptr}},
        {{"call", "TestModule.echoText"}, {"result", "done"}},
    };
    // The unknown module call is the only one allowed to fail. It stays out of the ordered
    // comparison but counts toward the total.
    std::vector<json> succeeded;
    for (const json& call : calls) {
        if (call.contains("failed")) {
            EXPECT_EQ(call["call"], "NoSuchModule.method");
        } else {
            succeeded.push_back(call);
        }
    }
    EXPECT_EQ(succeeded, expectedCalls);
    EXPECT_EQ(calls.size(), expectedCalls.size() + 1);

    const auto eventNamed = [&](const char* name) {
        const auto found = std::find_if(events.begin(), events.end(), [&](const json& line) { return line.value("event", std::string()) == name; });
        return found != events.end() ? *found : json();
    };
    json ping = eventNamed("EventPing");  // not const: a missing member reads as null
    ASSERT_TRUE(ping.is_object());
    // An event emitted from another thread is still recorded under the device event emitter, with
    // its payload intact.
    EXPECT_EQ(ping["emitter"], "RCTDeviceEventEmitter");
    EXPECT_EQ(ping["payload"]["id"], "node-1");
    EXPECT_EQ(ping["payload"]["speed"], 42);
    // The script waited for the event before its next call.
    EXPECT_LT(indexOf(ping), indexOf(expectedCalls[4]));

    // The posted callback ran on the thread that ran Start's loop.
    json posted = eventNamed("posted");
    ASSERT_TRUE(posted.is_object());
    // The thread id is cast to int64 so that it compares with the integer stored in JSON.
    EXPECT_EQ(posted["payload"]["threadId"], static_cast<std::int64_t>(::GetCurrentThreadId()));
    EXPECT_EQ(posted["payload"]["hasThreadAccess"], true);

    // A 20 ms wait for an event that is never sent is recorded as timed out, and the script then
    // continues.
    const json timedOut{{"waitForEvent", "neverSent"}, {"timedOut", true}};
    // The required order is the posted event, then that timeout, then the final echo.
    EXPECT_LT(indexOf(posted), indexOf(timedOut));
    EXPECT_LT(indexOf(timedOut), indexOf(expectedCalls[5]));

    // The instance was shut down after the loop: the module said goodbye last.
    ASSERT_FALSE(lines.empty());
    // Shutting down after the loop makes module destruction the very last transcript line.
    EXPECT_EQ(lines.back().value("event", std::string()), "moduleDestroyed");
}

TEST_F(AppHostTest, Start_QuitMessage_EndsTheLoopAndShutsTheInstanceDown) {
    writeBundle(R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.remember", "args": ["kept"]},
                    {"call": "TestModule.recall"}])");
    const LoopTicker ticker([&] {
        // Quits the loop once any line's result is "kept".
        if (transcriptHas("result", "kept")) {
            ::PostQuitMessage(0);
        }
    });
    app_.Start();
    ASSERT_FALSE(ticker.timedOut());
    EXPECT_TRUE(::IsWindow(handleOf(app_.AppWindow())));  // the window is the host's to destroy
    const std::vector<json> lines = readLines(transcript());
    ASSERT_FALSE(lines.empty());
    // Ending through WM_QUIT still shuts the instance down, so module destruction is the last line
    // here as well.
    EXPECT_EQ(lines.back().value("event", std::string()), "moduleDestroyed");
    try {
        // Start may run only once per app; a second call throws the HRESULT checked below.
        app_.Start();
        FAIL() << "a second Start ran";
    } catch (const hresult_error& error) {
        EXPECT_EQ(error.code(), static_cast<HRESULT>(0x8000000EL));
    }
}

// A call may be repeated while it is rejected with one code: until another
// outcome, or until its time is up; every outcome is in the transcript.
TEST_F(AppHostTest, CallAgainWhileRejectedWith_RepeatsOnlyThatRejectionWithinItsTime) {
    writeBundle(R"([
        {"transcript": "transcript.jsonl"},
        {"call": "TestModule.busyFor", "args": [3], "againWhileRejectedWith": "E_BUSY", "timeoutMs": 5000},
        {"call": "TestModule.reject", "args": ["E_OTHER", "no"], "againWhileRejectedWith": "E_BUSY"},
        {"call": "TestModule.busyFor", "args": [1000], "againWhileRejectedWith": "E_BUSY", "timeoutMs": 300},
        {"call": "TestModule.echoText", "args": ["done"]}
    ])");
    const auto started = std::chrono::steady_clock::now();
    startUntilResult("done");
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const json busy{{"call", "TestModule.busyFor"}, {"rejected", {{"code", "E_BUSY"}, {"message", "still busy"}}}};
    const json other{{"call", "TestModule.reject"}, {"rejected", {{"code", "E_OTHER"}, {"message", "no"}}}};
    std::vector<json> calls;
    for (const json& line : readLines(transcript())) {
        if (line.contains("call")) {
            calls.push_back(line);
        }
    }
    // Two rejections, then the third call's result; the other code once.
    ASSERT_GE(calls.size(), 6u) << json(calls).dump();
    // busyFor(3) is rejected twice with E_BUSY and returns 3 on its third try.
    EXPECT_EQ(calls[0], busy);
    EXPECT_EQ(calls[1], busy);
    EXPECT_EQ((json{{"call", "TestModule.busyFor"}, {"result", 3.0}}), calls[2]);
    // A rejection with a different code is recorded once and not repeated.
    EXPECT_EQ(calls[3], other);
    // The last busy call gives up within its 300 ms, 50 ms between tries:
    // a few tries, each rejected, and the script goes on.
    const std::size_t tries = calls.size() - 5;
    EXPECT_LE(tries, 6u) << json(calls).dump();
    // Every line between the other rejection and the final echo must be an E_BUSY rejection.
    for (std::size_t index = 4; index < calls.size() - 1; ++index) {
        EXPECT_EQ(calls[index], busy) << index;
    }
    EXPECT_EQ((json{{"call", "TestModule.echoText"}, {"result", "done"}}), calls.back());
    // The last retry stretch alone lasts close to its 300 ms timeout, which sets the lower bound.
    EXPECT_GE(elapsed, 250ms);
}

// Each wait takes one event of its name, also one that came before the wait began.
TEST_F(AppHostTest, WaitForEvent_ConsumesOneEventEach_EarlierArrivalsIncluded) {
    writeBundle(R"([
        {"transcript": "transcript.jsonl"},
        {"call": "TestModule.emitFromThread", "args": ["early", 1]},
        {"wait": 300},
        {"waitForEvent": "EventPing", "timeoutMs": 2000},
        {"waitForEvent": "EventPing", "timeoutMs": 30},
        {"call": "TestModule.echoText", "args": ["done"]}
    ])");
    ASSERT_NO_FATAL_FAILURE(startUntilResult("done"));
    const std::vector<json> lines = readLines(transcript());
    const json timedOut{{"waitForEvent", "EventPing"}, {"timedOut", true}};
    // The first wait takes the early event. The second finds none left and times out, and exactly
    // one such line appears.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), timedOut), 1) << ::testing::PrintToString(lines);
    const auto ping = std::find_if(lines.begin(), lines.end(), [](const json& line) { return line.value("event", std::string()) == "EventPing"; });
    ASSERT_NE(ping, lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const json& line) { return line.value("event", std::string()) == "EventPing"; }), 1);
    // The event's line comes before the timeout line.
    EXPECT_LT(ping - lines.begin(), std::find(lines.begin(), lines.end(), timedOut) - lines.begin());
}

// The view's text split into its rows.
std::vector<std::wstring> rowsOf(const std::wstring& text) {
    std::vector<std::wstring> rows;
    std::size_t start = 0;
    // Splits on CRLF only. For example, L"a\r\nb" gives {a, b}, a trailing CRLF adds a final empty
    // row, and text without CRLF stays one row.
    for (std::size_t end = text.find(L"\r\n"); end != std::wstring::npos; end = text.find(L"\r\n", start)) {
        rows.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    rows.push_back(text.substr(start));
    return rows;
}

// The widest of `rows` in the view's font, in pixels.
int widestRow(HWND view, const std::vector<std::wstring>& rows) {
    const HDC dc = ::GetDC(view);
    // Selects the font the view draws with, so the measured extents match what is shown. The
    // previous font is restored below before the DC is released.
    const HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(view, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const std::wstring& row : rows) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(row.size()), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(view, dc);
    return widest;
}

// The window's content: the component's name and the newest lines the script
// received, without a transcript file. A line wider than the view goes on in
// the rows below it, whole.
TEST_F(AppHostTest, Start_WindowShowsComponentAndWhatTheScriptReceived) {
    // The 300 x's make one logical line far wider than the view, so it must wrap.
    const std::string longText = "shown in the view " + std::string(300, 'x') + " end of the line";
    // json builds and escapes the bundle. It has no transcript step, so the view is the only
    // output.
    writeBundle(json::array({{{"call", "TestModule.echoText"}, {"args", {longText}}}, {{"wait", 5000}}}).dump());
    app_.ReactViewOptions().ComponentName(L"nuvexwin");
    std::wstring viewText;
    int viewWidth = 0;
    int widest = 0;
    const LoopTicker ticker([&] {
        // The view is the first child of class Static under the app window.
        const HWND view = ::FindWindowExW(handleOf(app_.AppWindow()), nullptr, L"Static", nullptr);
        wchar_t text[4096] = {};
        // Only a text holding the echoed line counts, so earlier texts that show just the
        // component name are skipped.
        if (view != nullptr && ::GetWindowTextW(view, text, 4096) > 0 &&
            std::wstring_view(text).find(L"shown in the view") != std::wstring_view::npos) {
            viewText = text;
            RECT client{};
            ::GetClientRect(view, &client);
            // The client rect starts at 0, so right is the view's width.
            viewWidth = client.right;
            widest = widestRow(view, rowsOf(viewText));
            app_.AppWindow().Destroy();
        }
    });
    app_.Start();
    ASSERT_FALSE(ticker.timedOut()) << "the view never showed the result";
    // rfind from position 0 is a prefix test: the text must begin with the component name and
    // CRLF.
    EXPECT_EQ(viewText.rfind(L"nuvexwin\r\n", 0), 0u) << morvane::win32::WideToUtf8(viewText);
    const std::vector<std::wstring> rows = rowsOf(viewText);
    EXPECT_GT(rows.size(), 5u) << "the long line was not wrapped";
    EXPECT_LE(widest, viewWidth) << "a row is cut at the view's right edge";
    // Rows are joined without separators, so the whole echoed line reappears only if wrapping
    // split it without dropping or adding characters.
    std::wstring joined;
    for (const std::wstring& row : rows) {
        joined += row;
    }
    const std::wstring line =
        LR"({"call":"TestModule.echoText","result":")" + morvane::win32::Utf8ToWide(longText) + LR"("})";
    EXPECT_NE(joined.find(line), std::wstring::npos) << "the line is not in the view whole";
    // No transcript step ran, so no transcript file may exist.
    EXPECT_FALSE(fs::exists(transcript()));
}

// Providers that name their runtime class, for the app host's record.
class NamedProvider final : public morvane::com::Implements<ABI::Microsoft::ReactNative::IReactPackageProvider> {
public:
    // Adds nothing to the package; for this test only the runtime class name matters.
    HRESULT STDMETHODCALLTYPE CreatePackage(ABI::Microsoft::ReactNative::IReactPackageBuilder*) noexcept override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) noexcept override {
        // 26 is the literal's length in characters, not counting the terminator.
        return ::WindowsCreateString(L"AppHostTests.NamedProvider", 26, className);
    }
};

// The transcript's first line: what the app was given, as it was given.
TEST_F(AppHostTest, Start_RecordsTheSettingsAndProviderClassesFirst) {
    writeBundle(R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.echoText", "args": ["done"]}])");
    app_.ReactNativeHost().InstanceSettings().PackageProviders().Append(
        morvane::com::Make<NamedProvider>().as<ABI::Microsoft::ReactNative::IReactPackageProvider>());
    app_.ReactViewOptions().ComponentName(L"nuvexwin");
    ASSERT_NO_FATAL_FAILURE(startUntilResult("done"));

    const std::vector<json> lines = readLines(transcript());
    ASSERT_FALSE(lines.empty());
    // The bundle root is recorded exactly as set, trailing backslash included. Providers appear in
    // order: the one from SetUp records null here, and NamedProvider records its class name.
    const json expected{{"appHost",
                         {{"bundleRootPath", morvane::win32::WideToUtf8(L"file://" + (folder_ / "Bundle").wstring() + L"\\")},
                          {"javaScriptBundleFile", "index.windows"},
                          {"componentName", "nuvexwin"},
                          {"packageProviders", {nullptr, "AppHostTests.NamedProvider"}}}}};
    EXPECT_EQ(lines.front(), expected);
}

// A busy script holds the end of Start until it is done: the window goes at
// the first tick, yet Start returns only after the busy step.
TEST_F(AppHostTest, BusyStep_IgnoresTheStop_StartReturnsWhenItEnds) {
    // A single step that keeps the script busy for 4000 ms.
    writeBundle(R"([{"transcript": "transcript.jsonl"}, {"busy": 4000}])");
    const auto started = std::chrono::steady_clock::now();
    const LoopTicker ticker([&] {
        // Destroys the window on the first tick on which it exists.
        if (::IsWindow(handleOf(app_.AppWindow()))) {
            app_.AppWindow().Destroy();
        }
    });
    app_.Start();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(ticker.timedOut());
    // Leaves 100 ms of slack below the 4000 ms step for timer granularity.
    EXPECT_GE(elapsed, 3900ms);
}

TEST_F(AppHostTest, Start_WindowDestroyedBefore_RunsUntilAQuitMessage) {
    writeBundle(R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.recall"}])");
    // With the window destroyed before Start, no window end can happen, so only WM_QUIT can end
    // the loop.
    app_.AppWindow().Destroy();
    const LoopTicker ticker([&] {
        // Quits the loop once a line records the recall call.
        if (transcriptHas("call", "TestModule.recall")) {
            ::PostQuitMessage(0);
        }
    });
    app_.Start();
    ASSERT_FALSE(ticker.timedOut());
    const std::vector<json> lines = readLines(transcript());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("event", std::string()), "moduleDestroyed");
}

// A bundle that is missing or no script: the app runs with no script.
struct BadBundle {
    const char* name;
    const char* text;  // null: no bundle file
};

void PrintTo(const BadBundle& bundle, std::ostream* stream) { *stream << bundle.name; }

class BadBundleTest : public AppHostTest, public ::testing::WithParamInterface<BadBundle> {};

TEST_P(BadBundleTest, Start_RunsWithoutAScript_UntilTheWindowIsDestroyed) {
    if (GetParam().text != nullptr) {
        writeBundle(GetParam().text);
    }
    int visibleTicks = 0;
    const LoopTicker ticker([&] {
        // Counts only ticks on which the window is visible and destroys it on the fifth, so even a
        // scriptless app must show its window.
        if (::IsWindowVisible(handleOf(app_.AppWindow())) && ++visibleTicks == 5) {
            app_.AppWindow().Destroy();
        }
    });
    const halvora::testing::DebugOutputCapture debugOutput;
    app_.Start();
    ASSERT_FALSE(ticker.timedOut());
    // Exactly five, because a destroyed window is never visible, so no tick counts after
    // destruction.
    EXPECT_EQ(visibleTicks, 5);
    // A rejected bundle never reaches its transcript step, so no file is written.
    EXPECT_FALSE(fs::exists(transcript()));
    // One line, naming the bundle.
    const std::vector<std::string> lines = debugOutput.Messages();
    // Exactly one debug line, which must name the bundle file and end with a newline.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("index.windows"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
}

// Each case breaks one rule of the bundle: no file, an unclosed array, an object instead of an
// array, a call without a method part, non-array args, a negative wait, an empty or non-text retry
// code, and an unknown step.
INSTANTIATE_TEST_SUITE_P(
    Bundles, BadBundleTest,
    ::testing::Values(
        BadBundle{"Missing", nullptr},
        BadBundle{"NotJson", R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.recall"})"},
        BadBundle{"NotAnArray", R"({"transcript": "transcript.jsonl", "call": "TestModule.recall"})"},
        BadBundle{"CallWithoutMethod", R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule"}])"},
        BadBundle{"ArgsNotAnArray", R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.half", "args": 4}])"},
        BadBundle{"NegativeWait", R"([{"transcript": "transcript.jsonl"}, {"wait": -1}])"},
        BadBundle{"CallAgainWithoutCode",
                  R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.recall", "againWhileRejectedWith": ""}])"},
        BadBundle{"CallAgainCodeNotText",
                  R"([{"transcript": "transcript.jsonl"}, {"call": "TestModule.recall", "againWhileRejectedWith": 5}])"},
        BadBundle{"UnknownStep", R"([{"transcript": "transcript.jsonl"}, {"run": "TestModule.recall"}])"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BundlePathCase {
    const char* name;
    const wchar_t* root;
    const wchar_t* file;
    const wchar_t* expected;
};

void PrintTo(const BundlePathCase& entry, std::ostream* stream) { *stream << entry.name; }

class BundleFilePathTest : public ::testing::TestWithParam<BundlePathCase> {};

TEST_P(BundleFilePathTest, RootAndFile_GiveTheBundleFile) {
    // Compares the full path text, so separators and case must match exactly.
    EXPECT_EQ(morvane::react_native::BundleFilePath(GetParam().root, GetParam().file).wstring(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BundleFilePathTest,
    ::testing::Values(
        BundlePathCase{"FileUrlWithBackslash", L"file://C:\\app\\Bundle\\", L"index.windows", L"C:\\app\\Bundle\\index.windows"},
        BundlePathCase{"PlainFolder", L"C:\\app\\Bundle", L"index.windows", L"C:\\app\\Bundle\\index.windows"},
        BundlePathCase{"FileUrlThreeSlashes", L"file:///C:/app/Bundle/", L"index.windows", L"C:/app/Bundle/index.windows"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winrt::Microsoft::ReactNative
