// The key-value store of the module "Halvora", in-process: the file and table
// in the local data folder, the four operations with their argument order and
// text rules, the debug line of every failure, reopening after a close, and
// one connection shared by concurrent callers and a closer.
#include <winsock2.h>
#include <windows.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/win32/text_conversion.h"
#include "halvora/module/package_provider.h"
#include "halvora_test_support_embedded.h"
#include "tests/module/support/debug_output.h"
#include "tests/module/support/module_environment.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/test_text.h"

namespace halvora::testing {
namespace {

using winrt::Halvora::Halvora;
using Peer = winrt::Halvora::HalvoraTestPeer;
using Outcome = MethodResult::Outcome;

// These two lines are written together, first the prefix line with its message and then this one,
// whenever the store finds no database path.
constexpr char kEmptyPathLine[] = "DB path is empty, cannot open database.\n";
constexpr char kNoPathPrefix[] = "Failed to get DB path: ";

// A second connection to the store's file, as another program would open it.
class DatabaseFile {
public:
    // The file is opened read-write without the create flag, so a missing file fails here instead
    // of producing a new, empty database. Narrow gives sqlite3_open_v2 the path as UTF-8.
    explicit DatabaseFile(const std::wstring& path) {
        EXPECT_EQ(sqlite3_open_v2(Narrow(path).c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
            << sqlite3_errmsg(connection_);
    }
    ~DatabaseFile() { sqlite3_close(connection_); }
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    void Execute(const std::string& sql) {
        // SQLite allocates the error message; sqlite3_free releases it, and freeing null does
        // nothing.
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error != nullptr ? error : "");
        sqlite3_free(error);
    }

    // The first column of every row, NULL as no value.
    std::vector<std::optional<std::string>> Column(const std::string& sql) {
        // If prepare fails, statement stays null, the loop is skipped, and finalizing null does
        // nothing.
        std::vector<std::optional<std::string>> values;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(connection_);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // The length comes from sqlite3_column_bytes, so text containing NUL bytes is kept
            // whole. A SQL NULL gives a null pointer, which becomes nullopt.
            const int bytes = sqlite3_column_bytes(statement, 0);
            values.push_back(text != nullptr ? std::optional<std::string>(std::string(text, bytes)) : std::nullopt);
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3* connection_ = nullptr;
};

void WriteFile(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS replaces any existing file. The ASSERT leaves this function early if the file
    // cannot be made.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

class KeyValueStoreTest : public ::testing::Test {
protected:
    // Keeps only the debug lines that contain "Failed" or "DB path", which covers both kinds of
    // failure line; other debug output is ignored.
    [[nodiscard]] std::vector<std::string> FailureLines() const {
        std::vector<std::string> lines;
        for (const std::string& message : debug_.Messages()) {
            if (message.find("Failed") != std::string::npos || message.find("DB path") != std::string::npos) {
                lines.push_back(message);
            }
        }
        return lines;
    }

    DebugOutputCapture debug_;
    LocalAppData appData_;
    FakeSystem fake_;
    // Declared after fake_ and appData_, because it is built from them.
    PackagedProcess packaged_{fake_, appData_};
    // Declared last, so the module is built after the packaged process is in place and destroyed
    // before it.
    std::unique_ptr<Halvora> module_ = std::make_unique<Halvora>();
};

TEST_F(KeyValueStoreTest, SetItem_ValueThenKey_StoresTheRowInTheLocalFolderTable) {
    // Value first, key second: the row is K=V, which is why looking up "V" finds nothing.
    module_->setItem("V", "K");

    EXPECT_EQ(module_->getItem("K"), "V");
    EXPECT_EQ(module_->getItem("V"), std::nullopt);
    DatabaseFile file(packaged_.DatabasePath());
    EXPECT_EQ(file.Column("SELECT item_key || '=' || item_value FROM key_value_store"),
              (std::vector<std::optional<std::string>>{"K=V"}));
    // SQLite keeps the creating statement without IF NOT EXISTS and its semicolon.
    EXPECT_EQ(file.Column("SELECT sql FROM sqlite_master WHERE name = 'key_value_store'"),
              (std::vector<std::optional<std::string>>{
                  "CREATE TABLE key_value_store (item_key TEXT PRIMARY KEY NOT NULL, item_value TEXT)"}));
    EXPECT_EQ(FailureLines(), std::vector<std::string>{});
}

TEST_F(KeyValueStoreTest, SetItem_SameKeyAgain_ReplacesTheValue) {
    module_->setItem("first", "K");
    // item_key is the primary key, so the second write replaces the first row and the count stays
    // 1.
    module_->setItem("second", "K");

    EXPECT_EQ(module_->getItem("K"), "second");
    DatabaseFile file(packaged_.DatabasePath());
    EXPECT_EQ(file.Column("SELECT count(*) FROM key_value_store").at(0), "1");
}

TEST_F(KeyValueStoreTest, GetItem_MissingEmptyAndNullValues_GiveNullEmptyAndNull) {
    // An empty value reads back as an empty string. A row inserted with a NULL value reads back as
    // nullopt, just like a key that was never stored.
    module_->setItem("", "empty");
    DatabaseFile file(packaged_.DatabasePath());
    file.Execute("INSERT INTO key_value_store (item_key, item_value) VALUES ('null', NULL)");

    EXPECT_EQ(module_->getItem("never stored"), std::nullopt);
    EXPECT_EQ(module_->getItem("empty"), std::string());
    EXPECT_EQ(module_->getItem("null"), std::nullopt);
}

TEST_F(KeyValueStoreTest, Texts_WithNul_AreStoredUpToTheNul) {
    // Both texts are cut at the first NUL: the value "ab\0cd" is stored as "ab" and the key
    // "k\0ey" as "k". A lookup with "k\0other" is cut to "k" too, so it finds the row.
    module_->setItem(std::string("ab\0cd", 5), std::string("k\0ey", 4));

    DatabaseFile file(packaged_.DatabasePath());
    EXPECT_EQ(file.Column("SELECT item_key || '=' || item_value FROM key_value_store"),
              (std::vector<std::optional<std::string>>{"k=ab"}));
    EXPECT_EQ(module_->getItem(std::string("k\0other", 7)), "ab");
}

TEST_F(KeyValueStoreTest, Texts_NotUtf8_AreKeptByteForByte) {
    // Invalid UTF-8 in both key and value must come back unchanged.
    const std::string key = "\xC3\x28 key";
    const std::string value = "\xFF\xFE\x80 value";
    module_->setItem(value, key);

    EXPECT_EQ(module_->getItem(key), value);
}

TEST_F(KeyValueStoreTest, RemoveAndClear_DeleteRowsAndSucceedSilentlyWhenNothingMatches) {
    // Removing and clearing an empty store succeed without any failure line.
    module_->removeItem("missing");
    module_->clear();
    module_->setItem("1", "a");
    module_->setItem("2", "b");
    module_->setItem("3", "c");

    module_->removeItem("a");
    EXPECT_EQ(module_->getItem("a"), std::nullopt);
    EXPECT_EQ(module_->getItem("b"), "2");
    module_->clear();
    EXPECT_EQ(module_->getItem("b"), std::nullopt);
    EXPECT_EQ(module_->getItem("c"), std::nullopt);
    EXPECT_EQ(FailureLines(), std::vector<std::string>{});
}

TEST_F(KeyValueStoreTest, Close_ThenGetItem_ReopensTheFileWithTheEarlierRows) {
    module_->setItem("kept", "K");
    // The peer closes the connection the way quitApp does; a null handle afterwards shows it was
    // really released.
    Peer::CloseDatabase(*module_);
    ASSERT_EQ(Peer::Database(*module_), nullptr);
    // Closed: another program may now delete the file; here it is only renamed and back.
    const std::wstring moved = packaged_.DatabasePath() + L".moved";
    // Both renames must succeed while the module has the store closed.
    ASSERT_TRUE(::MoveFileW(packaged_.DatabasePath().c_str(), moved.c_str())) << ::GetLastError();
    ASSERT_TRUE(::MoveFileW(moved.c_str(), packaged_.DatabasePath().c_str())) << ::GetLastError();

    // The next call reopens the file and finds the row written before the close.
    EXPECT_EQ(module_->getItem("K"), "kept");
    EXPECT_NE(Peer::Database(*module_), nullptr);
}

TEST_F(KeyValueStoreTest, LocalFolder_WithNonAsciiCharacters_HoldsTheDatabase) {
    // With this second packaged process in place, the store opens in its folder, whose name mixes
    // Latin and CJK characters, and not in packaged_'s folder, which stays without a file.
    PackagedProcess accented(fake_, L"Zo\u00EB \u672C\u5730");
    module_->setItem("V", "K");

    EXPECT_NE(::GetFileAttributesW(accented.DatabasePath().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW(packaged_.DatabasePath().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(module_->getItem("K"), "V");
}

TEST_F(KeyValueStoreTest, NoPackageIdentity_EveryCallWritesBothLinesAndStoresNothing) {
    // Without a package family name there is no local folder, so no path can be found.
    fake_.packageFamilyName.reset();

    module_->setItem("V", "K");
    EXPECT_EQ(module_->getItem("K"), std::nullopt);
    module_->removeItem("K");
    module_->clear();

    const std::vector<std::string> lines = FailureLines();
    // Each of the four calls writes the prefix line with a message and then the empty-path line: 4
    // × 2 = 8 lines.
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t call = 0; call < 4; ++call) {
        const std::string& first = lines[2 * call];
        EXPECT_EQ(first.rfind(kNoPathPrefix, 0), 0u) << first;
        // More than the prefix and its newline, so the failure's message is not empty.
        EXPECT_GT(first.size(), std::string(kNoPathPrefix).size() + 1) << "no message: " << first;
        EXPECT_EQ(first.back(), '\n');
        EXPECT_EQ(lines[2 * call + 1], kEmptyPathLine);
    }
    EXPECT_EQ(Peer::Database(*module_), nullptr);
    EXPECT_EQ(::GetFileAttributesW(packaged_.DatabasePath().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(KeyValueStoreTest, ApplicationDataUnavailable_WritesItsErrorAndStaysClosed) {
    // A failing folder query, then the real Windows Runtime class (which Wine
    // does not register).
    packaged_.Seam().Fail(E_ACCESSDENIED);
    EXPECT_EQ(module_->getItem("K"), std::nullopt);
    packaged_.Seam().UseRealApplicationData();
    EXPECT_EQ(module_->getItem("K"), std::nullopt);

    const std::vector<std::string> lines = FailureLines();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t call = 0; call < 2; ++call) {
        const std::string& first = lines[2 * call];
        EXPECT_EQ(first.rfind(kNoPathPrefix, 0), 0u) << first;
        EXPECT_GT(first.size(), std::string(kNoPathPrefix).size() + 1) << "no message: " << first;
        EXPECT_EQ(lines[2 * call + 1], kEmptyPathLine);
    }
    // The two failures must produce different messages, so each message reflects its own cause.
    EXPECT_NE(lines[0], lines[2]) << "both failures gave the same message";
    EXPECT_EQ(Peer::Database(*module_), nullptr);
}

TEST_F(KeyValueStoreTest, FailedOpen_IsRetriedOnTheNextCall) {
    // The answered folder does not exist, so SQLite cannot create the file there.
    packaged_.Seam().Answer(packaged_.LocalFolder() + L"\\missing folder");
    module_->setItem("V", "K");
    EXPECT_EQ(debug_.Count("Failed to open database: unable to open database file\n"), 1);
    EXPECT_EQ(Peer::Database(*module_), nullptr);

    packaged_.Seam().Answer(packaged_.LocalFolder());
    module_->setItem("V", "K");
    EXPECT_EQ(module_->getItem("K"), "V");
    // Still one line: the second call opened the database with no new failure. The failed open was
    // retried, not remembered.
    EXPECT_EQ(debug_.Count("Failed to open database: unable to open database file\n"), 1);
}

// --- every failure line: tests/data/module_store_failures.json

struct StoreFailureCase {
    std::string name;
    std::string setup;
    std::string operation;
    std::string line;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const StoreFailureCase& c, std::ostream* out) { *out << c.name; }

std::vector<StoreFailureCase> StoreFailureCases() {
    std::vector<StoreFailureCase> cases;
    // The rows come from the embedded copy of tests/data/module_store_failures.json.
    for (const nlohmann::json& row : parseTable(testdata_module_store_failures_json)) {
        cases.push_back({row.at("name"), row.at("setup"), row.at("operation"), row.at("line")});
    }
    return cases;
}

class KeyValueStoreFailure : public KeyValueStoreTest, public ::testing::WithParamInterface<StoreFailureCase> {
protected:
    // Prepares one failure. The debug capture is cleared at the end, so only the operation's own
    // lines are counted.
    void Arrange(const std::string& setup) {
        if (setup == "folder_missing") {
            packaged_.Seam().Answer(packaged_.LocalFolder() + L"\\missing folder");
        } else if (setup == "file_not_a_database") {
            WriteFile(packaged_.DatabasePath(), std::string(4096, 'x'));
        } else if (setup == "table_dropped") {
            // clear() opens the connection first, so the peer's handle is not null when the table
            // is dropped through it.
            module_->clear();
            ASSERT_EQ(sqlite3_exec(Peer::Database(*module_), "DROP TABLE key_value_store;", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        } else if (setup == "locked_by_another_connection") {
            module_->setItem("V", "K");
            other_ = std::make_unique<DatabaseFile>(packaged_.DatabasePath());
            // The exclusive transaction on another connection holds the lock until the ROLLBACK in
            // the test.
            other_->Execute("BEGIN EXCLUSIVE");
        } else {
            FAIL() << "unknown setup " << setup;
        }
        debug_.Clear();
    }

    std::optional<std::string> Run(const std::string& operation) {
        if (operation == "setItem") {
            // The new value V2 would show if a failed write still changed the row.
            module_->setItem("V2", "K");
        } else if (operation == "getItem") {
            // Only getItem gives a value; every other operation answers nullopt.
            return module_->getItem("K");
        } else if (operation == "removeItem") {
            module_->removeItem("K");
        } else if (operation == "clear") {
            module_->clear();
        } else {
            ADD_FAILURE() << "unknown operation " << operation;
        }
        return std::nullopt;
    }

    std::unique_ptr<DatabaseFile> other_;
};

TEST_P(KeyValueStoreFailure, WritesItsOneLineAndReturnsEmpty) {
    const StoreFailureCase& c = GetParam();
    Arrange(c.setup);

    EXPECT_EQ(Run(c.operation), std::nullopt);
    EXPECT_EQ(FailureLines(), std::vector<std::string>{c.line});
    // After the lock is lifted, the row must still read V.
    if (other_) {
        other_->Execute("ROLLBACK");
        EXPECT_EQ(module_->getItem("K"), "V") << "the failed call changed the row";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyValueStoreFailure, ::testing::ValuesIn(StoreFailureCases()),
                         [](const ::testing::TestParamInfo<StoreFailureCase>& info) {
                             return testNameOf(info.param.name);
                         });

// --- binds: a text longer than the connection's length limit cannot be bound

struct BindFailureCase {
    std::string name;
    std::string operation;
    bool longKey;  // else the value is the long text
    std::string line;
};

void PrintTo(const BindFailureCase& c, std::ostream* out) { *out << c.name; }

class KeyValueStoreBindFailure : public KeyValueStoreTest, public ::testing::WithParamInterface<BindFailureCase> {};

TEST_P(KeyValueStoreBindFailure, WritesItsLineAndLeavesTheStoredRowAsItWas) {
    const BindFailureCase& c = GetParam();
    module_->setItem("V", "K");
    ASSERT_NE(Peer::Database(*module_), nullptr);
    // Limits text to 1000 bytes on the module's own connection, so binding the 2000-byte text
    // fails with "string or blob too big".
    sqlite3_limit(Peer::Database(*module_), SQLITE_LIMIT_LENGTH, 1000);
    const std::string longText(2000, 'x');
    const std::string key = c.longKey ? longText : "K";
    debug_.Clear();

    if (c.operation == "setItem") {
        // With a long key the value is the short V2; otherwise the value is the long text under
        // the key K.
        module_->setItem(c.longKey ? "V2" : longText, key);
    } else if (c.operation == "getItem") {
        EXPECT_EQ(module_->getItem(key), std::nullopt);
    } else if (c.operation == "removeItem") {
        module_->removeItem(key);
    } else {
        FAIL() << "unknown operation " << c.operation;
    }

    EXPECT_EQ(FailureLines(), std::vector<std::string>{c.line});
    DatabaseFile file(packaged_.DatabasePath());
    // quote() tells a NULL value apart from text, so the check fails if the value was nulled as
    // well as if it was changed.
    EXPECT_EQ(file.Column("SELECT item_key || '=' || quote(item_value) FROM key_value_store"),
              (std::vector<std::optional<std::string>>{"K='V'"}));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeyValueStoreBindFailure,
    ::testing::Values(
        BindFailureCase{"SetItemLongValue", "setItem", false, "setItem: Failed to bind statement: string or blob too big\n"},
        BindFailureCase{"SetItemLongKey", "setItem", true, "setItem: Failed to bind statement: string or blob too big\n"},
        BindFailureCase{"GetItemLongKey", "getItem", true, "getItem: Failed to bind statement: string or blob too big\n"},
        BindFailureCase{"RemoveItemLongKey", "removeItem", true,
                        "removeItem: Failed to bind statement: string or blob too big\n"}),
    [](const ::testing::TestParamInfo<BindFailureCase>& info) { return info.param.name; });

// --- one connection, many threads

TEST_F(KeyValueStoreTest, ConcurrentCallsAndCloses_LoseNoRowAndNeverFail) {
    // Two writers write 1000 rows each while a third thread keeps closing the connection. Every
    // read must match its write, and no failure line may appear.
    constexpr int kRowsPerThread = 1000;
    std::atomic<int> writersDone{0};
    std::atomic<int> mismatches{0};
    const auto writer = [&](const std::string& prefix) {
        for (int row = 0; row < kRowsPerThread; ++row) {
            const std::string key = prefix + std::to_string(row);
            module_->setItem("value of " + key, key);
            // The row is read back at once, so a close between the write and the read must not
            // lose it.
            if (module_->getItem(key) != "value of " + key) {
                mismatches.fetch_add(1);
            }
        }
        writersDone.fetch_add(1);
    };
    std::thread first(writer, "first-");
    std::thread second(writer, "second-");
    // quitApp's close, over and over, between and during the statements.
    std::thread closer([&] {
        // The closer stops only after both writers have finished, so closes happen throughout
        // every statement.
        while (writersDone.load() < 2) {
            Peer::CloseDatabase(*module_);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    first.join();
    second.join();
    closer.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(FailureLines(), std::vector<std::string>{});
    DatabaseFile file(packaged_.DatabasePath());
    // 2 × 1000 = 2000 rows, and every one holds the value written for its key.
    EXPECT_EQ(file.Column("SELECT count(*) FROM key_value_store").at(0), std::to_string(2 * kRowsPerThread));
    EXPECT_EQ(file.Column("SELECT count(*) FROM key_value_store WHERE item_value = 'value of ' || item_key").at(0),
              std::to_string(2 * kRowsPerThread));
}

// --- as the script calls them, through the instance

class KeyValueStoreScriptTest : public KeyValueStoreTest {
protected:
    ProviderPointer InProcessProvider() {
        morvane::com::com_ptr<IActivationFactory> factory;
        // This is the DllGetActivationFactory built into this test program, so the module runs
        // with this fixture's faked packaged process.
        EXPECT_EQ(DllGetActivationFactory(morvane::com::hstring(L"Halvora.ReactPackageProvider").get(), factory.put()),
                  S_OK);
        return ActivateProvider(factory.get());
    }
};

TEST_F(KeyValueStoreScriptTest, ScriptArguments_AreValueThenKeyWithMissingOnesEmpty) {
    ScriptHost script(InProcessProvider());

    // With one argument, that argument is the value and the missing key is empty, so it is stored
    // under "".
    EXPECT_EQ(script.Call("setItem", {"only a value"}).outcome, Outcome::Returned);
    EXPECT_EQ(script.Call("setItem", {"V", "K"}).outcome, Outcome::Returned);
    // A number and a boolean are stored as text: 12.5 under the key "true".
    EXPECT_EQ(script.Call("setItem", {12.5, true}).outcome, Outcome::Returned);

    EXPECT_EQ(script.Call("getItem", {""}).value, JSValue("only a value"));
    // With no argument the key is empty too, so this finds the row stored under "".
    EXPECT_EQ(script.Call("getItem", {}).value, JSValue("only a value"));
    EXPECT_EQ(script.Call("getItem", {"K"}).value, JSValue("V"));
    EXPECT_EQ(script.Call("getItem", {"true"}).value, JSValue("12.5"));
    // A missing key returns a null value; the promise is not rejected.
    const MethodResult missing = script.Call("getItem", {"missing"});
    EXPECT_EQ(missing.outcome, Outcome::Returned) << Describe(missing);
    EXPECT_EQ(missing.value, JSValue()) << Describe(missing);

    EXPECT_EQ(script.Call("removeItem", {"K"}).outcome, Outcome::Returned);
    EXPECT_EQ(script.Call("getItem", {"K"}).value, JSValue());
    // After clear, even the row under the empty key is gone.
    EXPECT_EQ(script.Call("clear").outcome, Outcome::Returned);
    EXPECT_EQ(script.Call("getItem", {""}).value, JSValue());
}

}  // namespace
}  // namespace halvora::testing
