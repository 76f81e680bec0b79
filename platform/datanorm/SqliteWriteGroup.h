#pragma once

#include "platform/datanorm/SqliteCheckpointer.h"
#include "platform/datanorm/SqliteStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace zam::sqlite {

// Gathers the posts of a store into transactions of bounded size and age.
//
// Crash story: the connection runs in WAL mode. A SIGKILL before a group's
// COMMIT loses only that group: SQLite rolls it back on the next open, so each
// of its rows is wholly old, still carries the old key and is converted by the
// next run; committed groups stay. Each row is one UPDATE, never half written.
// Commits run with synchronous=NORMAL (no wait for the disk), so a power loss
// may also lose the last committed groups, again as whole groups of old rows.
// After each commit a Checkpointer copies the log into the database file
// beside the next group, syncing the log first, as SQLite's own checkpoint
// does. The log stays short: a group that finds it longer than the limit
// waits for the checkpoints before it begins, so that its commit starts the
// log over; it never holds much more than the limit plus a group.
// At the end of a pass finish() checkpoints the whole log into the database
// file, which syncs both, or syncs the log itself when another reader keeps
// the checkpoint from completing: the pass is durable before it is reported.
class WriteGroup {
public:
    WriteGroup(sqlite3* db, const std::string& label, SqliteWriteGroups limits);
    ~WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // Opens the group's transaction when none is open; true when it did.
    bool beforeWrite();
    // Counts a written row; commits the group when it is full or old.
    void afterWrite();
    // Commits the open group and makes every commit durable; TableError when
    // that fails.
    void finish();

private:
    void commit();
    void checkpoint();
    void syncLog();

    sqlite3* m_db;
    std::string m_label;
    std::size_t m_maxRows = 1;
    int m_maxLogFrames = 1;
    int m_logFrames = 0; // after the last commit
    std::optional<Checkpointer> m_checkpointer; // from the first commit to finish()
    bool m_checkpointHere = false;
    std::chrono::milliseconds m_maxAge;
    bool m_open = false;
    bool m_written = false; // commits since the last finish()
    std::size_t m_rows = 0;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace zam::sqlite
