// quitApp in-process, with the process end recorded instead of carried out:
// what it does before the exit, the worker slot read under its lock, and a
// store close that waits for a statement under way. (The real exit is tested
// in a process of its own; quitApp with a core, with the core tests.)
#include <winsock2.h>
#include <windows.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/win32/unique_handle.h"
#include "tests/module/support/debug_output.h"
#include "tests/module/support/module_environment.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using winrt::Halvora::Halvora;
using Peer = winrt::Halvora::HalvoraTestPeer;

// Counts how often std::cout is flushed.
class FlushCounter : public std::stringbuf {
public:
    FlushCounter() : previous_(std::cout.rdbuf(this)) {}
    ~FlushCounter() override { std::cout.rdbuf(previous_); }
    [[nodiscard]] int Flushes() const { return flushes_.load(); }

protected:
    int sync() override {
        flushes_.fetch_add(1);
        return 0;
    }

private:
    std::streambuf* previous_;
    std::atomic<int> flushes_{0};
};

// The value stored under `key` in the database file, read through a
// connection of its own (the module's store stays closed after quitApp).
std::optional<std::string> StoredInFile(const std::wstring& path, const char* key) {
    sqlite3* file = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(Narrow(path).c_str(), &file, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(file, "SELECT item_value FROM key_value_store WHERE item_key = ?", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(file);
    return value;
}

class QuitAppTest : public ::testing::Test {
protected:
    DebugOutputCapture debug_;
    LocalAppData appData_;
    FakeSystem fake_;
    PackagedProcess packaged_{fake_, appData_};
    std::unique_ptr<Halvora> module_ = std::make_unique<Halvora>();
    ProcessEndRecorder ends_;
};

TEST_F(QuitAppTest, NothingRunning_ClosesTheStoreFlushesAndExitsWithZero) {
    module_->setItem("V", "K");
    ASSERT_NE(Peer::Database(*module_), nullptr);
    FlushCounter out;
    std::cout << "written but not yet flushed";
    bool storeClosedAtExit = false;
    int flushesAtExit = 0;
    ends_.onExit = [&] {
        storeClosedAtExit = Peer::Database(*module_) == nullptr;
        flushesAtExit = out.Flushes();
    };

    module_->quitApp();

    EXPECT_EQ(ends_.Exits(), 1);
    EXPECT_EQ(ends_.Terminations(), 0);
    EXPECT_EQ(ends_.LastExitCode(), 0u);
    EXPECT_TRUE(storeClosedAtExit);
    EXPECT_GE(flushesAtExit, 1);
    EXPECT_FALSE(Peer::PingCancel(*module_).load()) << "no worker to flag";
    EXPECT_FALSE(Peer::CoreRunning(*module_).load());
    EXPECT_EQ(debug_.StartingWith("quitApp:"), std::vector<std::string>{});
}

TEST_F(QuitAppTest, WorkerStillRunning_IsFlaggedAndNotWaitedFor) {
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Peer::WorkerThread(*module_) = std::make_unique<std::thread>([release] { ::WaitForSingleObject(release, 10000); });

    module_->quitApp();

    EXPECT_TRUE(Peer::PingCancel(*module_).load());
    EXPECT_EQ(ends_.Exits(), 1);
    ::SetEvent(release);
    Peer::WorkerThread(*module_)->join();
    ::CloseHandle(release);
}

TEST_F(QuitAppTest, WorkerSlot_IsReadUnderTheWorkerLock) {
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::unique_lock slot(Peer::WorkerMutex(*module_));
    // As testAllRealPing would: a worker goes into the slot while the lock is held.
    std::thread quitting([this] { module_->quitApp(); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ends_.Exits(), 0) << "quitApp read the worker slot without its lock";
    Peer::WorkerThread(*module_) = std::make_unique<std::thread>([release] { ::WaitForSingleObject(release, 10000); });
    slot.unlock();
    quitting.join();

    EXPECT_TRUE(Peer::PingCancel(*module_).load()) << "the worker put in under the lock was missed";
    EXPECT_EQ(ends_.Exits(), 1);
    ::SetEvent(release);
    Peer::WorkerThread(*module_)->join();
    ::CloseHandle(release);
}

TEST_F(QuitAppTest, WorkerStoringAfterTheClose_DoesNotReopenTheStore) {
    module_->setItem("0", "warm");
    const morvane::win32::UniqueKernelHandle closed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(closed);
    // A worker past its cancel check: it stores its result whatever the flag says.
    Peer::WorkerThread(*module_) = std::make_unique<std::thread>([this, closed = closed.get()] {
        ::WaitForSingleObject(closed, 10000);
        module_->setItem("late", "K");
    });
    ends_.onExit = [&] { ::SetEvent(closed.get()); };

    module_->quitApp();
    Peer::WorkerThread(*module_)->join();

    EXPECT_EQ(ends_.Exits(), 1);
    EXPECT_EQ(Peer::Database(*module_), nullptr) << "the store was opened again after quitApp closed it";
    EXPECT_EQ(debug_.Count("Database was closed by quitApp, cannot open database.\n"), 1);
    EXPECT_EQ(StoredInFile(packaged_.DatabasePath(), "K"), std::nullopt) << "a row was written after the close";
    EXPECT_EQ(StoredInFile(packaged_.DatabasePath(), "warm"), "0");
}

TEST_F(QuitAppTest, StatementUnderWay_IsFinishedBeforeTheStoreCloses) {
    module_->setItem("0", "warm");
    sqlite3* connection = Peer::Database(*module_);
    ASSERT_NE(connection, nullptr);
    // The worker's statement is under way once SQLite asks whether to wait
    // for the lock; it waits up to about 10 s.
    struct BusyWait {
        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false;
    } busy;
    sqlite3_busy_handler(
        connection,
        [](void* context, int attempts) {
            auto* wait = static_cast<BusyWait*>(context);
            {
                std::lock_guard lock(wait->mutex);
                wait->waiting = true;
            }
            wait->changed.notify_all();
            ::Sleep(5);
            return attempts < 2000 ? 1 : 0;
        },
        &busy);
    // Another program holds the file, so the worker's statement waits inside SQLite.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Narrow(packaged_.DatabasePath()).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<bool> statementDone{false};
    bool statementDoneAtExit = false;
    ends_.onExit = [&] { statementDoneAtExit = statementDone.load(); };
    std::thread worker([&] {
        module_->setItem("V", "K");
        statementDone = true;
    });
    {
        std::unique_lock lock(busy.mutex);
        EXPECT_TRUE(busy.changed.wait_for(lock, 10s, [&] { return busy.waiting; }))
            << "the worker's statement never waited for the lock";
    }
    std::thread quitting([this] { module_->quitApp(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ends_.Exits(), 0) << "the store was closed under a running statement";
    EXPECT_EQ(Peer::Database(*module_), connection);

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    worker.join();
    quitting.join();
    sqlite3_close(other);

    EXPECT_TRUE(statementDoneAtExit);
    EXPECT_EQ(ends_.Exits(), 1);
    EXPECT_EQ(Peer::Database(*module_), nullptr);
    EXPECT_EQ(StoredInFile(packaged_.DatabasePath(), "K"), "V");
    EXPECT_EQ(debug_.StartingWith("setItem"), std::vector<std::string>{});
}

}  // namespace
}  // namespace halvora::testing
