/*
 * Replaces entries in the module's system-call table with test functions and puts the saved
 * entries back on destruction. The local-folder lookup answers from file-scope values under one
 * mutex, and the two process-ending calls are counted instead of run. A packaged process creates
 * its local state folder and sets the fake package family name. MakePromiseParts builds the writer
 * and callbacks that record how a promise settled. The replacements are static functions, so their
 * state lives in globals, and only one recorder may exist at a time.
 */
#include "module_environment.h"

#include <stdexcept>

#include "halvora/runtime/runtime_paths.h"

namespace halvora::testing {

namespace {

// Shared by every LocalFolderSeam: the seam function is static, so the folder and failure it
// answers live here rather than in the object.
std::mutex seamMutex;
std::wstring seamFolder;
HRESULT seamFailure = S_OK;
ProcessEndRecorder* recorder = nullptr;

}  // namespace

LocalFolderSeam::LocalFolderSeam(std::wstring folder) : saved_(module::ModuleSystem()) {
    Answer(std::move(folder));
    module::ModuleSystem().applicationDataLocalFolder = ApplicationDataLocalFolder;
}

LocalFolderSeam::~LocalFolderSeam() { module::ModuleSystem().applicationDataLocalFolder = saved_.applicationDataLocalFolder; }

void LocalFolderSeam::Answer(std::wstring folder) {
    std::lock_guard lock(seamMutex);
    seamFolder = std::move(folder);
    // Answering a folder clears an earlier Fail, so a test can return to success.
    seamFailure = S_OK;
}

void LocalFolderSeam::Fail(HRESULT failure) {
    std::lock_guard lock(seamMutex);
    seamFailure = failure;
}

void LocalFolderSeam::UseRealApplicationData() {
    // The destructor still restores the entry saved at construction, whatever was set here.
    module::ModuleSystem().applicationDataLocalFolder = module::RealModuleSystemCalls().applicationDataLocalFolder;
}

HRESULT LocalFolderSeam::ApplicationDataLocalFolder(std::wstring& path) {
    std::lock_guard lock(seamMutex);
    if (FAILED(seamFailure)) {
        return seamFailure;
    }
    path = seamFolder;
    return S_OK;
}

namespace {
// Used both as the folder name under Packages and as the fake's package family name, so the two
// agree.
constexpr wchar_t kFamilyName[] = L"MorvaneVPN_8wekyb3d8bbwe";
}  // namespace

PackagedProcess::PackagedProcess(FakeSystem& fake, const LocalAppData& appData)
    : localFolder_(appData.path() + L"\\Packages\\" + kFamilyName + L"\\LocalState"), seam_(localFolder_) {
    runtime::EnsureDirectory(appData.path() + L"\\Packages");
    runtime::EnsureDirectory(appData.path() + L"\\Packages\\" + kFamilyName);
    runtime::EnsureDirectory(localFolder_);
    fake.packageFamilyName = kFamilyName;
}

PackagedProcess::PackagedProcess(FakeSystem& fake, const std::wstring& folderName)
    : localFolder_(root_.file(folderName)), seam_(localFolder_) {
    runtime::EnsureDirectory(localFolder_);
    fake.packageFamilyName = kFamilyName;
}

ProcessEndRecorder::ProcessEndRecorder() : saved_(module::ModuleSystem()) {
    // Exit and Terminate reach the object through this one global, so a second recorder is refused
    // with logic_error.
    if (recorder != nullptr) {
        throw std::logic_error("one ProcessEndRecorder at a time");
    }
    recorder = this;
    module::ModuleSystem().exitProcess = Exit;
    module::ModuleSystem().terminateCurrentProcess = Terminate;
}

ProcessEndRecorder::~ProcessEndRecorder() {
    module::ModuleSystem().exitProcess = saved_.exitProcess;
    module::ModuleSystem().terminateCurrentProcess = saved_.terminateCurrentProcess;
    recorder = nullptr;
}

// The hook runs before the count rises, so a test that sees Exits go up also sees the hook's
// effects.
void ProcessEndRecorder::Exit(UINT code) {
    if (recorder->onExit) {
        recorder->onExit();
    }
    recorder->lastExitCode_.store(code);
    recorder->exits_.fetch_add(1);
}

void ProcessEndRecorder::Terminate(UINT code) {
    recorder->lastExitCode_.store(code);
    recorder->terminations_.fetch_add(1);
}

namespace detail {

PromiseParts MakePromiseParts() {
    using winrt::Microsoft::ReactNative::IJSValueWriter;
    using winrt::Microsoft::ReactNative::JSValueTreeWriter;
    PromiseParts parts;
    auto writer = morvane::com::Make<JSValueTreeWriter>();
    parts.writer = morvane::com::com_ptr<IJSValueWriter>(writer.get());
    parts.outcome = std::make_shared<PromiseOutcome>();
    // Both callbacks share the writer and the outcome. Whichever one is invoked takes the value
    // the promise wrote and records its state, and each call adds one to settlements, so settling
    // twice shows as 2.
    const auto settle = [writer, outcome = parts.outcome](PromiseOutcome::State state) {
        return morvane::com::MakeDelegate<ABI::Microsoft::ReactNative::MethodResultCallback>(
            [writer, outcome, state](IJSValueWriter*) {
                outcome->value = writer->TakeValue();
                outcome->state = state;
                ++outcome->settlements;
            });
    };
    parts.resolve = settle(PromiseOutcome::State::Resolved);
    parts.reject = settle(PromiseOutcome::State::Rejected);
    return parts;
}

}  // namespace detail

}  // namespace halvora::testing
