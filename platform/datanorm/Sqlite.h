#pragma once

#include "platform/table/Value.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zam::sqlite {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using Connection = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Opens a database file; TableError naming `label` when it cannot be opened.
// Long statements of the connection beat the thread's StoreHeartbeat.
Connection open(const std::filesystem::path& file, int flags, const std::string& label);

// Prepares one statement; TableError naming `label` on failure.
Statement prepare(sqlite3* db, std::string_view sql, const std::string& label, bool persistent = false);

// Binds a table value to parameter `parameter` (a blank value as NULL).
void bind(sqlite3_stmt* stmt, int parameter, const Value& value);

// A text column of the current row; empty for NULL.
std::string columnText(sqlite3_stmt* stmt, int column);

// Runs statements without results (pragmas, DDL, transaction control).
void exec(sqlite3* db, const char* sql, const std::string& label);

// A name as a quoted SQL identifier ("a""b"): names are never pasted raw.
std::string quoteIdentifier(std::string_view name);

// Raises TableError naming `label` with SQLite's message for `db`, or what a
// StoreHeartbeat's beat threw into the failed statement.
[[noreturn]] void fail(sqlite3* db, const std::string& label, const std::string& what);

// Rolls back unless committed, however the scope ends.
class Transaction {
public:
    Transaction(sqlite3* db, const std::string& label);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    sqlite3* m_db;
    std::string m_label;
    bool m_open = true;
};

} // namespace zam::sqlite
