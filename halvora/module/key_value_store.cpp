// The key-value store: one SQLite table of text pairs in "halvora.db" in the
// application's local data folder, opened on demand. Failures are one debug
// line each and an empty result; nothing reaches the script.
//
// One connection serves the script's calls, the latency worker and quitApp's
// close, so databaseMutex is held from the open check to the end of each
// statement and around the close: no call runs on a connection that is being
// closed or is half open. SQLite's own (serialized) threading mode stays.
#include <memory>

#include <sqlite3.h>

#include "common/win32/text_conversion.h"
#include "halvora/module/application_data.h"
#include "halvora/module/debug_line.h"
#include "halvora/module/halvora_module.h"
#include "halvora/module/windows_runtime_error.h"

namespace winrt::Halvora {

using halvora::module::DebugLine;

namespace {

constexpr char kDatabaseFileName[] = "halvora.db";
constexpr char kCreateTableStatement[] =
    "CREATE TABLE IF NOT EXISTS key_value_store (item_key TEXT PRIMARY KEY NOT NULL, item_value TEXT);";
constexpr char kSetItemStatement[] = "INSERT OR REPLACE INTO key_value_store (item_key, item_value) VALUES (?, ?);";
constexpr char kGetItemStatement[] = "SELECT item_value FROM key_value_store WHERE item_key = ?;";
constexpr char kRemoveItemStatement[] = "DELETE FROM key_value_store WHERE item_key = ?;";
constexpr char kClearStatement[] = "DELETE FROM key_value_store;";

constexpr char kNoPathText[] = "Failed to get DB path: ";
constexpr char kEmptyPathText[] = "DB path is empty, cannot open database.";
constexpr char kClosedForGoodText[] = "Database was closed by quitApp, cannot open database.";
constexpr char kOpenFailedText[] = "Failed to open database: ";
constexpr char kCreateTableFailedText[] = "Failed to create table: ";
constexpr char kPrepareFailedText[] = "Failed to prepare statement: ";
constexpr char kExecuteFailedText[] = "Failed to execute statement: ";
constexpr char kBindFailedText[] = "Failed to bind statement: ";

// Read-write, created when missing; no threading flag, so SQLite's default
// (serialized) mode applies.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One statement up to its NUL; null after writing "<operation>: Failed to
// prepare statement: " and SQLite's message.
Statement Prepare(sqlite3* database, const char* sql, const char* operation) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) {
        DebugLine(std::string(operation) + ": " + kPrepareFailedText + sqlite3_errmsg(database));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

// Binds the text up to its first NUL, not copied: the caller keeps it alive
// until the statement is finalized. False after writing "<operation>: Failed
// to bind statement: " and SQLite's message; the statement must not be
// stepped then, as the parameter would read as NULL.
[[nodiscard]] bool BindText(sqlite3* database, sqlite3_stmt* statement, int index, const std::string& text,
                            const char* operation) {
    if (sqlite3_bind_text(statement, index, text.c_str(), -1, SQLITE_STATIC) != SQLITE_OK) {
        DebugLine(std::string(operation) + ": " + kBindFailedText + sqlite3_errmsg(database));
        return false;
    }
    return true;
}

// Runs a statement that returns no rows.
void Execute(sqlite3* database, sqlite3_stmt* statement, const char* operation) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        DebugLine(std::string(operation) + ": " + kExecuteFailedText + sqlite3_errmsg(database));
    }
}

// SQLite's error text (empty when none), freed.
std::string TakeErrorText(char* error) {
    std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    return text;
}

}  // namespace

std::string Halvora::getDatabasePath() {
    try {
        const std::wstring folder = halvora::module::LocalFolderPath();
        return morvane::win32::WideToUtf8(folder) + "\\" + kDatabaseFileName;
    } catch (const halvora::module::WindowsRuntimeError& error) {
        DebugLine(std::string(kNoPathText) + error.what());
        return {};
    }
}

void Halvora::openDatabaseLocked() noexcept {
    if (database != nullptr) {
        return;
    }
    if (databaseClosedForGood) {
        DebugLine(kClosedForGoodText);
        return;
    }
    try {
        const std::string path = getDatabasePath();
        if (path.empty()) {
            DebugLine(kEmptyPathText);
            return;
        }
        sqlite3* opened = nullptr;
        if (sqlite3_open_v2(path.c_str(), &opened, kOpenFlags, nullptr) != SQLITE_OK) {
            DebugLine(std::string(kOpenFailedText) + sqlite3_errmsg(opened));
            sqlite3_close(opened);
            return;
        }
        char* error = nullptr;
        if (sqlite3_exec(opened, kCreateTableStatement, nullptr, nullptr, &error) != SQLITE_OK) {
            DebugLine(kCreateTableFailedText + TakeErrorText(error));
            sqlite3_close(opened);
            return;
        }
        database = opened;
    } catch (...) {
        // Out of memory for a path or a line: the store stays closed and the
        // next call tries again.
    }
}

void Halvora::openDatabase() noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        openDatabaseLocked();
    } catch (...) {
        // The lock could not be taken: the store stays as it is.
    }
}

void Halvora::closeDatabaseLocked() noexcept {
    if (database != nullptr) {
        sqlite3_close(database);
        database = nullptr;
    }
}

void Halvora::closeDatabase() noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        closeDatabaseLocked();
    } catch (...) {
        // The lock could not be taken: the store stays as it is.
    }
}

void Halvora::closeDatabaseForGood() noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        databaseClosedForGood = true;
        closeDatabaseLocked();
    } catch (...) {
        // The lock could not be taken: the store stays as it is.
    }
}

void Halvora::setItem(std::string value, std::string key) noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        openDatabaseLocked();
        if (database == nullptr) {
            return;
        }
        const Statement statement = Prepare(database, kSetItemStatement, "setItem");
        if (!statement) {
            return;
        }
        if (!BindText(database, statement.get(), 1, key, "setItem") ||
            !BindText(database, statement.get(), 2, value, "setItem")) {
            return;
        }
        Execute(database, statement.get(), "setItem");
    } catch (...) {
        // Nothing stored; the store never reports to the script.
    }
}

std::optional<std::string> Halvora::getItem(std::string key) noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        openDatabaseLocked();
        if (database == nullptr) {
            return std::nullopt;
        }
        const Statement statement = Prepare(database, kGetItemStatement, "getItem");
        if (!statement) {
            return std::nullopt;
        }
        if (!BindText(database, statement.get(), 1, key, "getItem")) {
            return std::nullopt;
        }
        switch (sqlite3_step(statement.get())) {
            case SQLITE_ROW: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
                if (text == nullptr) {
                    return std::nullopt;
                }
                return std::string(text);
            }
            case SQLITE_DONE:
                return std::nullopt;
            default:
                DebugLine(std::string("getItem: ") + kExecuteFailedText + sqlite3_errmsg(database));
                return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

void Halvora::removeItem(std::string key) noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        openDatabaseLocked();
        if (database == nullptr) {
            return;
        }
        const Statement statement = Prepare(database, kRemoveItemStatement, "removeItem");
        if (!statement) {
            return;
        }
        if (!BindText(database, statement.get(), 1, key, "removeItem")) {
            return;
        }
        Execute(database, statement.get(), "removeItem");
    } catch (...) {
        // Nothing removed; the store never reports to the script.
    }
}

void Halvora::clear() noexcept {
    try {
        std::lock_guard lock(databaseMutex);
        openDatabaseLocked();
        if (database == nullptr) {
            return;
        }
        char* error = nullptr;
        if (sqlite3_exec(database, kClearStatement, nullptr, nullptr, &error) != SQLITE_OK) {
            DebugLine(std::string("clear: ") + kExecuteFailedText + TakeErrorText(error));
        }
    } catch (...) {
        // Nothing cleared; the store never reports to the script.
    }
}

}  // namespace winrt::Halvora
