// In-process tests of the module code (the static library): the module's
// own system seams answered by the test, package identity with a local data
// folder, access to the module's private state, and promises whose outcome a
// test reads back.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "halvora/module/halvora_module.h"
#include "halvora/module/module_system_calls.h"
#include "platform/react-native/cxx/JSValueTree.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/win32/child_process.h"

struct sqlite3;

namespace winrt::Halvora {

// Private state of a module object.
struct HalvoraTestPeer {
    static sqlite3* Database(Halvora& module) { return module.database; }
    static std::mutex& DatabaseMutex(Halvora& module) { return module.databaseMutex; }
    static void CloseDatabase(Halvora& module) { module.closeDatabase(); }
    static halvora::V2rayManager* LatencyManager(Halvora& module) { return module.v2rayManager.get(); }
    static std::weak_ptr<halvora::V2rayManager> LatencyBinding(Halvora& module) { return module.v2rayManager; }
    static std::atomic<bool>& CoreRunning(Halvora& module) { return module.coreRunning; }
    static std::atomic<bool>& PingCancel(Halvora& module) { return module.pingCancel; }
    static halvora::SingBoxClient& Client(Halvora& module) { return module.singBoxClient; }
    static std::mutex& WorkerMutex(Halvora& module) { return module.workerMutex; }
    static std::unique_ptr<std::thread>& WorkerThread(Halvora& module) { return module.workerThread; }
    static ReactContext& Context(Halvora& module) { return module.reactContext; }
    static std::string WithCoreLogInLocalFolder(const std::string& configuration) {
        return Halvora::WithCoreLogInLocalFolder(configuration);
    }
};

}  // namespace winrt::Halvora

namespace halvora::testing {

using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::ReactPromise;

// The application-data seam answers `folder` (or fails with `failure`) for
// its lifetime.
class LocalFolderSeam {
public:
    explicit LocalFolderSeam(std::wstring folder);
    ~LocalFolderSeam();
    LocalFolderSeam(const LocalFolderSeam&) = delete;
    LocalFolderSeam& operator=(const LocalFolderSeam&) = delete;

    void Answer(std::wstring folder);
    void Fail(HRESULT failure);
    // Puts the real Windows Runtime call back.
    void UseRealApplicationData();

private:
    static HRESULT ApplicationDataLocalFolder(std::wstring& path);

    module::ModuleSystemCalls saved_;
};

// A process with package identity as the fake system and the seam present
// it: a family name, and the package's local data folder under LOCALAPPDATA
// (LOCALAPPDATA\Packages\<family name>\LocalState, also the process manager's
// runtime folder then), or a folder of the test's choice under a fresh one.
class PackagedProcess {
public:
    PackagedProcess(FakeSystem& fake, const LocalAppData& appData);
    PackagedProcess(FakeSystem& fake, const std::wstring& folderName);

    [[nodiscard]] const std::wstring& LocalFolder() const { return localFolder_; }
    [[nodiscard]] std::wstring DatabasePath() const { return localFolder_ + L"\\halvora.db"; }
    LocalFolderSeam& Seam() { return seam_; }

private:
    TemporaryFolder root_;
    std::wstring localFolder_;
    LocalFolderSeam seam_;
};

// Records the process-ending calls of quitApp instead of ending the process.
class ProcessEndRecorder {
public:
    ProcessEndRecorder();
    ~ProcessEndRecorder();
    ProcessEndRecorder(const ProcessEndRecorder&) = delete;
    ProcessEndRecorder& operator=(const ProcessEndRecorder&) = delete;

    [[nodiscard]] int Exits() const { return exits_.load(); }
    [[nodiscard]] int Terminations() const { return terminations_.load(); }
    [[nodiscard]] UINT LastExitCode() const { return lastExitCode_.load(); }
    // Called at the moment of ExitProcess (on quitApp's thread).
    std::function<void()> onExit;

private:
    static void Exit(UINT code);
    static void Terminate(UINT code);

    module::ModuleSystemCalls saved_;
    std::atomic<int> exits_{0};
    std::atomic<int> terminations_{0};
    std::atomic<UINT> lastExitCode_{~0u};
};

// How a promise was settled.
struct PromiseOutcome {
    enum class State { Pending, Resolved, Rejected };
    State state = State::Pending;
    JSValue value;        // the resolved value or the error object
    int settlements = 0;  // how many times resolve or reject reached the script
};

// A promise for a direct member call and the outcome it records.
template <class T>
struct RecordedPromise {
    ReactPromise<T> promise;
    std::shared_ptr<PromiseOutcome> outcome;
};

namespace detail {
struct PromiseParts {
    morvane::com::com_ptr<winrt::Microsoft::ReactNative::IJSValueWriter> writer;
    morvane::com::com_ptr<ABI::Microsoft::ReactNative::MethodResultCallback> resolve;
    morvane::com::com_ptr<ABI::Microsoft::ReactNative::MethodResultCallback> reject;
    std::shared_ptr<PromiseOutcome> outcome;
};
PromiseParts MakePromiseParts();
}  // namespace detail

template <class T>
RecordedPromise<T> MakeRecordedPromise() {
    detail::PromiseParts parts = detail::MakePromiseParts();
    return {ReactPromise<T>(parts.writer.get(), parts.resolve.get(), parts.reject.get()), parts.outcome};
}

}  // namespace halvora::testing
