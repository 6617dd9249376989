// The module object in-process: what Initialize does with the context, the
// latency library and the store; what a repeated Initialize keeps when the
// library cannot be bound again; what the destructor waits for and closes; the script's node
// entries; and the library's live-object count with its threads and cache.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/win32/unique_handle.h"
#include "halvora/module/activation_factory_cache.h"
#include "halvora/module/library_thread.h"
#include "halvora/module/package_provider.h"
#include "halvora/runtime/runtime_paths.h"
#include "halvora_test_support_embedded.h"
#include "platform/react-native/cxx/JSValueTree.h"
#include "tests/module/support/failing_allocation.h"
#include "tests/module/support/module_environment.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/test_text.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using HalvoraCodegen::HalvoraSpec_V2Config;
using winrt::Halvora::Halvora;
using winrt::Halvora::nodeTestBusy;
using winrt::Microsoft::ReactNative::IJSValueWriter;
using winrt::Microsoft::ReactNative::ReactContext;
using Peer = winrt::Halvora::HalvoraTestPeer;

// The exact text Initialize writes to std::cout when the latency library cannot be bound; tests
// compare the whole captured output with it, so the trailing newline counts.
constexpr char kLoadDllFail[] = "load Dll fail:\n";

// Where the plain name "libv2ray.dll" is found for the scope (the test
// programs' own folder has none).
class LatencyLibraryFolder {
public:
    // Puts the folder libv2ray-<name> beside the test program on the DLL search path, so the
    // module's load by plain name picks that variant; for example, "complete" searches <exe
    // dir>\libv2ray-complete. The process has only one such extra directory, so these scopes must
    // not overlap.
    explicit LatencyLibraryFolder(const std::string& name) {
        ::SetDllDirectoryW((runtime::HostExecutableDirectory() + L"\\libv2ray-" + Widen(name)).c_str());
    }
    // A null argument restores the default search order, so a later test outside the scope cannot
    // find a leftover libv2ray.dll.
    ~LatencyLibraryFolder() { ::SetDllDirectoryW(nullptr); }
};

// What std::cout receives, and how often it was flushed.
class CoutCapture : public std::stringbuf {
public:
    // Installs itself as std::cout's buffer and keeps the old one; the stringbuf base collects
    // everything written until the destructor swaps the old buffer back.
    CoutCapture() : previous_(std::cout.rdbuf(this)) {}
    ~CoutCapture() override { std::cout.rdbuf(previous_); }

    [[nodiscard]] int Flushes() const { return flushes_; }

protected:
    // sync is what a flush of std::cout reaches, so counting it lets a test require that the
    // failure line was flushed, not merely written; returning 0 keeps the stream in a good state.
    int sync() override {
        ++flushes_;
        return 0;
    }

private:
    std::streambuf* previous_;
    int flushes_ = 0;
};

// A context of our own, to see which one the module keeps.
class TestContext final : public morvane::com::Implements<ABI::Microsoft::ReactNative::IReactContext> {
public:
    // The checks only compare this context's identity, so both methods refuse with E_NOTIMPL; the
    // dispatcher out-parameter is set to null so that no caller reads an unset pointer.
    HRESULT STDMETHODCALLTYPE get_UIDispatcher(ABI::Microsoft::ReactNative::IReactDispatcher** value) noexcept override {
        *value = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EmitJSEvent(HSTRING, HSTRING, ABI::Microsoft::ReactNative::JSValueArgWriter*) noexcept override {
        return E_NOTIMPL;
    }
};

// References to an object besides the caller's.
ULONG OtherReferences(IUnknown* object) {
    // AddRef and then Release returns the count as it stood; subtracting 1 removes the caller's
    // own reference. If the test and the module both hold the object, Release returns 2 and the
    // result is 1. If only the test holds it, the result is 0.
    object->AddRef();
    return object->Release() - 1;
}

class ModuleLifecycleTest : public ::testing::Test {
protected:
    // nodeTestBusy is shared by the whole process and some tests set it, so it is cleared after
    // every test to keep it from leaking into the next one.
    void TearDown() override { nodeTestBusy.store(false); }

    LocalAppData appData_;
    FakeSystem fake_;
    // Declared after fake_ and appData_ because members are built in declaration order and this
    // one takes both; its DatabasePath is the file the destructor tests rename or look for.
    PackagedProcess packaged_{fake_, appData_};
};

// --- Initialize

struct LibraryCase {
    std::string folder;
    // Whether Initialize should obtain a latency manager from that folder; false also means the
    // failure line and exactly one flush are expected.
    bool binds;
};

class ModuleInitialize : public ModuleLifecycleTest, public ::testing::WithParamInterface<LibraryCase> {};

// Every folder variant must still open the store and keep the given context, so a missing or
// incomplete library costs only latency measuring.
TEST_P(ModuleInitialize, BindsWhatItCanAndOpensTheStoreInEveryCase) {
    const LatencyLibraryFolder library(GetParam().folder);
    auto module = std::make_unique<Halvora>();
    const auto context = morvane::com::Make<TestContext>();
    {
        CoutCapture out;
        module->Initialize(ReactContext(context.get()));
        EXPECT_EQ(out.str(), GetParam().binds ? "" : kLoadDllFail);
        EXPECT_EQ(out.Flushes(), GetParam().binds ? 0 : 1) << "the line must be flushed";
    }
    EXPECT_EQ(Peer::LatencyManager(*module) != nullptr, GetParam().binds);
    EXPECT_NE(Peer::Database(*module), nullptr);
    EXPECT_EQ(Peer::Context(*module).Handle(), context.get());
}

// The name generator uses the folder as the case name, giving complete, incomplete and none.
INSTANTIATE_TEST_SUITE_P(LatencyLibraries, ModuleInitialize,
                         ::testing::Values(LibraryCase{"complete", true}, LibraryCase{"incomplete", false},
                                           LibraryCase{"none", false}),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.folder; });

TEST_F(ModuleLifecycleTest, InitializeAgain_WhenIdle_ReplacesContextAndLibraryAndKeepsTheStore) {
    const LatencyLibraryFolder library("complete");
    auto module = std::make_unique<Halvora>();
    const auto first = morvane::com::Make<TestContext>();
    const auto second = morvane::com::Make<TestContext>();
    module->Initialize(ReactContext(first.get()));
    const halvora::V2rayManager* bound = Peer::LatencyManager(*module);
    sqlite3* store = Peer::Database(*module);

    module->Initialize(ReactContext(second.get()));

    EXPECT_EQ(Peer::Context(*module).Handle(), second.get());
    // No references beyond the test's own show that the module released the first context instead
    // of holding both.
    EXPECT_EQ(OtherReferences(first.get()), 0u) << "the first context is still held";
    EXPECT_NE(Peer::LatencyManager(*module), nullptr);
    // A pointer different from the first one shows that a fresh binding replaced the old one
    // rather than reusing it.
    EXPECT_NE(Peer::LatencyManager(*module), bound);
    // The same sqlite3 handle shows that the store is not reopened on a repeated Initialize.
    EXPECT_EQ(Peer::Database(*module), store);
    EXPECT_FALSE(nodeTestBusy.load());
}

TEST_F(ModuleLifecycleTest, InitializeAgain_WhenTheLibraryFailsToBind_KeepsTheBoundOneAndTakesTheContext) {
    const LatencyLibraryFolder library("complete");
    auto module = std::make_unique<Halvora>();
    const auto first = morvane::com::Make<TestContext>();
    const auto second = morvane::com::Make<TestContext>();
    module->Initialize(ReactContext(first.get()));
    const halvora::V2rayManager* bound = Peer::LatencyManager(*module);
    ASSERT_NE(bound, nullptr);
    sqlite3* store = Peer::Database(*module);

    bool failed = false;
    {
        CoutCapture out;
        // The library is mapped already, so only exhausted memory can make
        // the new binding fail: the first allocation of Initialize is it.
        const FailingAllocation failing = FailingAllocation::OnThisThread();
        module->Initialize(ReactContext(second.get()));
        // Read inside the scope so the test can tell that the injected failure really fired;
        // otherwise a kept binding could simply mean nothing failed.
        failed = failing.Happened();
        EXPECT_EQ(out.str(), kLoadDllFail);
    }

    ASSERT_TRUE(failed);
    EXPECT_EQ(Peer::LatencyManager(*module), bound) << "the bound library was dropped";
    EXPECT_EQ(Peer::Context(*module).Handle(), second.get());
    EXPECT_EQ(OtherReferences(first.get()), 0u) << "the first context is still held";
    EXPECT_EQ(Peer::Database(*module), store);
}

TEST_F(ModuleLifecycleTest, InitializeWithoutBoundLibrary_BindsEvenWhileAnotherModuleRuns) {
    const LatencyLibraryFolder library("complete");
    auto module = std::make_unique<Halvora>();
    // Sets the shared flag as if another module were running a test; Initialize here has nothing
    // bound yet, and it must bind anyway and leave the flag as it found it.
    nodeTestBusy.store(true);

    module->Initialize(ReactContext());

    EXPECT_NE(Peer::LatencyManager(*module), nullptr);
    EXPECT_TRUE(nodeTestBusy.load());
}

// --- destruction

TEST_F(ModuleLifecycleTest, Destructor_CancelsAndWaitsForTheWorkerThenClosesTheStore) {
    auto module = std::make_unique<Halvora>();
    // setItem opens the store on demand. An untouched module has none, as the last destructor test
    // shows, so this makes sure there is a database for the destructor to close.
    module->setItem("V", "K");
    ASSERT_NE(Peer::Database(*module), nullptr);
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> finished{false};
    std::atomic<bool>& cancel = Peer::PingCancel(*module);
    Peer::WorkerThread(*module) = std::make_unique<std::thread>([&] {
        // A latency run between two nodes: it looks at the flag, then ends.
        while (!cancel.load()) {
            std::this_thread::sleep_for(1ms);
        }
        sawCancel = true;
        // The pause after seeing the flag means a destructor that only signals, without joining,
        // returns before finished is set, and the check on finished then fails.
        std::this_thread::sleep_for(100ms);
        finished = true;
    });

    module.reset();

    EXPECT_TRUE(sawCancel.load());
    EXPECT_TRUE(finished.load()) << "the destructor did not wait for the worker";
    // Closed: the file is free to be renamed.
    const std::wstring moved = packaged_.DatabasePath() + L".moved";
    EXPECT_TRUE(::MoveFileW(packaged_.DatabasePath().c_str(), moved.c_str())) << ::GetLastError();
}

TEST_F(ModuleLifecycleTest, Destructor_RunningOnTheWorkerItself_LetsTheWorkerGoAndClosesTheStore) {
    // A raw new because the worker itself deletes the module; an owning pointer here would delete
    // it a second time.
    auto* module = new Halvora();
    module->setItem("V", "K");
    // Manual-reset events: start holds the worker until its std::thread is stored in the module,
    // and destroyed tells the test that delete returned.
    const morvane::win32::UniqueKernelHandle start(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const morvane::win32::UniqueKernelHandle destroyed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(start && destroyed);
    Peer::WorkerThread(*module) =
        std::make_unique<std::thread>([module, start = start.get(), destroyed = destroyed.get()] {
            ::WaitForSingleObject(start, 10000);
            // The last reference to the module goes on its own worker.
            delete module;
            ::SetEvent(destroyed);
        });

    ::SetEvent(start.get());

    // A thread cannot join itself, so a return within ten seconds shows that the destructor
    // recognised it was running on its worker and let that thread go.
    ASSERT_EQ(::WaitForSingleObject(destroyed.get(), 10000), WAIT_OBJECT_0) << "the destructor did not return";
    const std::wstring moved = packaged_.DatabasePath() + L".moved";
    EXPECT_TRUE(::MoveFileW(packaged_.DatabasePath().c_str(), moved.c_str())) << ::GetLastError();
}

TEST_F(ModuleLifecycleTest, Destructor_OfAnUntouchedModule_HasNothingToWaitForOrClose) {
    auto module = std::make_unique<Halvora>();
    // Without setItem or Initialize no store is open, and the destructor must not create the
    // database file either.
    EXPECT_EQ(Peer::Database(*module), nullptr);
    module.reset();
    EXPECT_EQ(::GetFileAttributesW(packaged_.DatabasePath().c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- the script's node entries: tests/data/module_node_entries.json

std::vector<HalvoraSpec_V2Config> ReadNodes(const JSValue& value) {
    using winrt::Microsoft::ReactNative::JSValueTreeReader;
    // ReadValue fills the vector through HalvoraSpec_V2Config's field map, the path that the table
    // rows and the field-map test below exercise.
    const auto reader = morvane::com::Make<JSValueTreeReader>(value);
    std::vector<HalvoraSpec_V2Config> nodes;
    winrt::Microsoft::ReactNative::ReadValue(reader.get(), nodes);
    return nodes;
}

class NodeEntries : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(NodeEntries, ReadThroughTheFieldMap) {
    const nlohmann::json& row = GetParam();
    const std::vector<HalvoraSpec_V2Config> nodes = ReadNodes(ToJSValue(row.at("value")));

    // Only id and content are compared, in order; each row's expected value is an array of such
    // objects.
    nlohmann::json read = nlohmann::json::array();
    for (const HalvoraSpec_V2Config& node : nodes) {
        read.push_back({{"id", node.id}, {"content", node.content}});
    }
    EXPECT_EQ(read, row.at("expected"));
}

// Each row of the embedded JSON table becomes one case, named from its "name" through testNameOf.
INSTANTIATE_TEST_SUITE_P(Table, NodeEntries,
                         ::testing::ValuesIn(parseTable(testdata_module_node_entries_json).get<std::vector<nlohmann::json>>()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

TEST(NodeEntryFieldMap, TwoThreadsAtOnce_GetTheOneMap) {
    const void* seen[2] = {};
    // The typed null pointer only selects the overload. Both threads must see the same address, so
    // the map is built once even when first use races.
    std::thread first([&] { seen[0] = &GetFieldMap(static_cast<HalvoraSpec_V2Config*>(nullptr)); });
    std::thread second([&] { seen[1] = &GetFieldMap(static_cast<HalvoraSpec_V2Config*>(nullptr)); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    // Lookup is case-sensitive: "id" is found and "Id" is not.
    EXPECT_NE(GetFieldMap(static_cast<HalvoraSpec_V2Config*>(nullptr)).Find(L"id"), nullptr);
    EXPECT_EQ(GetFieldMap(static_cast<HalvoraSpec_V2Config*>(nullptr)).Find(L"Id"), nullptr);
}

// --- live objects, library threads and the factory cache

TEST(LibraryLiveObjects, LibraryThread_CountsUntilItsBodyReturns) {
    // Starting from S_OK means nothing of the module is alive, so the answers below come from this
    // test alone.
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread counts as a live object from its start until its body returns; the body blocks
    // until release is set, for at most ten seconds.
    std::thread thread = module::StartLibraryThread([release] { ::WaitForSingleObject(release, 10000); });

    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    ::SetEvent(release);
    thread.join();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    ::CloseHandle(release);
}

// Tells when it is being destroyed, and is destroyed only when allowed to.
class SlowCapture {
public:
    SlowCapture(HANDLE destroying, HANDLE allowed) : destroying_(destroying), allowed_(allowed) {}
    SlowCapture(SlowCapture&& other) noexcept
        : destroying_(std::exchange(other.destroying_, nullptr)), allowed_(std::exchange(other.allowed_, nullptr)) {}
    SlowCapture(const SlowCapture&) = delete;
    SlowCapture& operator=(const SlowCapture&) = delete;
    SlowCapture& operator=(SlowCapture&&) = delete;
    // Signals that destruction has begun, then blocks until allowed is set, holding destruction
    // open while the test samples the count.
    ~SlowCapture() {
        if (destroying_ != nullptr) {
            ::SetEvent(destroying_);
            ::WaitForSingleObject(allowed_, 10000);
        }
    }

private:
    HANDLE destroying_;
    HANDLE allowed_;
};

TEST(LibraryLiveObjects, LibraryThread_WhileItsCaptureIsBeingDestroyed_StillCounts) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    const morvane::win32::UniqueKernelHandle destroying(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const morvane::win32::UniqueKernelHandle allowed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(destroying && allowed);
    // As the probe's time-out thread holds the last share of its Settlement.
    std::thread thread = module::StartLibraryThread(
        [capture = std::make_shared<SlowCapture>(destroying.get(), allowed.get())] { (void)capture; });

    ASSERT_EQ(::WaitForSingleObject(destroying.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "unloadable while the thread still destroys what it owns";
    ::SetEvent(allowed.get());
    thread.join();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(LibraryLiveObjects, Token_MovedAlong_CountsOnce) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    {
        module::LibraryThreadToken token;
        const module::LibraryThreadToken moved = std::move(token);
        // Exactly 1: the moved-from token must not count a second time, and leaving the scope
        // brings the count back to zero.
        EXPECT_EQ(morvane::com::LiveObjectCount(), 1);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(LibraryLiveObjects, CanUnloadNow_ReleasesCachedFactoriesOnlyWhenNothingLives) {
    // A class that Wine registers stands for the ones the library uses.
    constexpr wchar_t kRegisteredClass[] = L"Windows.Security.Cryptography.CryptographicBuffer";
    morvane::com::com_ptr<IActivationFactory> factory;
    ASSERT_EQ(module::GetActivationFactoryCached(kRegisteredClass, __uuidof(IActivationFactory), factory.put_void()),
              S_OK);
    morvane::com::com_ptr<IActivationFactory> again;
    ASSERT_EQ(module::GetActivationFactoryCached(kRegisteredClass, __uuidof(IActivationFactory), again.put_void()), S_OK);
    // Two lookups of one class leave a single entry, so the second lookup was served from the
    // cache.
    EXPECT_EQ(module::CachedActivationFactoryCount(), 1u);

    {
        // A live token keeps DllCanUnloadNow at S_FALSE and leaves the cached factory in place.
        const module::LibraryThreadToken alive;
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        EXPECT_EQ(module::CachedActivationFactoryCount(), 1u);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // The S_OK call, made when nothing lived, is also what emptied the cache, so the count is zero
    // right after it.
    EXPECT_EQ(module::CachedActivationFactoryCount(), 0u);
}

}  // namespace
}  // namespace halvora::testing
