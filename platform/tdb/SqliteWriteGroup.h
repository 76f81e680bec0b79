#pragma once

#include "platform/tdb/SqliteStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace zam::sqlite {

// Gathers the posts of a store into transactions of bounded size and age.
//
// Crash story: the connection runs in WAL mode with synchronous=FULL, so a
// group is durable once its COMMIT returns, and a passive checkpoint after each
// group copies it into the database file and lets the log start over (the log
// never holds more than about one group). A SIGKILL or a power loss before a
// COMMIT loses only the open group: SQLite rolls it back on the next open, so
// each of its rows is wholly old, still carries the old key and is converted
// by the next run. Each row is one UPDATE, so no row is ever half written.
class WriteGroup {
public:
    WriteGroup(sqlite3* db, const std::string& label, SqliteWriteGroups limits);
    ~WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // Opens the group's transaction when none is open.
    void beforeWrite();
    // Counts a written row; commits the group when it is full or old.
    void afterWrite();
    // Commits the open group and checkpoints the whole log into the database
    // file, leaving an empty log; TableError when the commit fails.
    void finish();

private:
    void commit();

    sqlite3* m_db;
    std::string m_label;
    std::size_t m_maxRows;
    std::chrono::milliseconds m_maxAge;
    bool m_open = false;
    std::size_t m_rows = 0;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace zam::sqlite
