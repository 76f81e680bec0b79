#pragma once

#include "platform/datanorm/SqliteCheckpointer.h"
#include "platform/datanorm/SqliteStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// A full group commits once the write-ahead log has made the descriptions of
// its rows durable; the store holds the writes that come meanwhile in memory,
// where a kill loses them as it loses posts not yet made.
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
    // Counts a written row. A group that is full or old asks the write-ahead
    // log to make what it was given durable (writeAheadAsk) and commits once
    // that is done.
    void afterWrite();
    // Whether the store is to hold a write back, having held `held`: while a
    // full group waits for the write-ahead log, for up to a group's rows (the
    // group may not take rows described after its ask). Commits the group
    // once the log has become durable.
    bool holdsBack(std::size_t held);
    // Waits for the write-ahead log and commits the waiting group, if any.
    void commitWaiting();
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
    int m_logFrames = 0;                        // after the last commit
    std::optional<Checkpointer> m_checkpointer; // from the first commit to finish()
    bool m_checkpointHere = false;
    std::chrono::milliseconds m_maxAge;
    bool m_open = false;
    bool m_waiting = false;    // full, for the write-ahead log
    std::uint64_t m_asked = 0; // of the write-ahead log
    bool m_written = false;    // commits since the last finish()
    std::size_t m_rows = 0;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace zam::sqlite
