#include "platform/datanorm/SqliteWriteGroup.h"

#include "platform/datanorm/Sqlite.h"
#include "platform/datanorm/StoreHeartbeat.h"
#include "platform/files/FileSystem.h"
#include "platform/table/TableError.h"
#include "platform/table/WriteAhead.h"
#include "tools/Text.h"

#include <algorithm>

namespace zam::sqlite {

namespace {

// A row's update rewrites at least its leaf page in the log; the row limit
// keeps a group's log frames under this many bytes whatever the page size.
// With the limit of the log before a group waits for the checkpoints, the
// log stays under 64 MiB.
constexpr std::int64_t kMaxGroupLogBytes = 48 * 1024 * 1024;
constexpr std::int64_t kMaxLogBytesUnwaited = 16 * 1024 * 1024;
// The writes held back while a group waits for the write-ahead log, at most.
constexpr std::size_t kMaxHeldRows = 4096;

std::int64_t pageSize(sqlite3* db, const std::string& label) {
    auto stmt = prepare(db, "PRAGMA page_size", label);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        fail(db, label, "Seitengröße nicht lesbar");
    return std::max<std::int64_t>(512, sqlite3_column_int64(stmt.get(), 0));
}

int countLogFrames(void* frames, sqlite3*, const char*, int logFrames) {
    *static_cast<int*>(frames) = logFrames;
    return SQLITE_OK;
}

} // namespace

WriteGroup::WriteGroup(sqlite3* db, const std::string& label, SqliteWriteGroups limits)
    : m_db(db)
    , m_label(label)
    , m_maxAge(limits.time) {
    const std::int64_t page = pageSize(db, label);
    m_maxRows = std::clamp<std::size_t>(limits.rows, 1, static_cast<std::size_t>(kMaxGroupLogBytes / page));
    m_maxLogFrames = std::clamp(limits.logPages, 1, static_cast<int>(kMaxLogBytesUnwaited / page));
    exec(m_db, "PRAGMA synchronous=NORMAL", m_label);
    // In place of the checkpoints SQLite would run within the commits.
    sqlite3_wal_hook(m_db, countLogFrames, &m_logFrames);
}

WriteGroup::~WriteGroup() {
    if (m_open)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_wal_hook(m_db, nullptr, nullptr);
}

bool WriteGroup::beforeWrite() {
    if (m_open)
        return false;
    // The log starts over at the group's commit when its transaction begins
    // with every frame copied into the file (and no reader on the log).
    if (m_checkpointer && m_logFrames > m_maxLogFrames)
        StoreHeartbeat::Beating([&] { m_checkpointer->wait(); });
    exec(m_db, "BEGIN IMMEDIATE", m_label);
    m_open = true;
    m_rows = 0;
    m_started = std::chrono::steady_clock::now();
    return true;
}

void WriteGroup::afterWrite() {
    ++m_rows;
    if (m_waiting || (m_rows < m_maxRows && std::chrono::steady_clock::now() - m_started < m_maxAge))
        return;
    // The rows of an uncommitted group never count, wherever their pages lie:
    // the journal needs to describe them only before the commit.
    m_asked = writeAheadAsk();
    m_waiting = true;
    if (writeAheadDone(m_asked)) // without a journal to wait for, at once
        commit();
}

bool WriteGroup::holdsBack(std::size_t held) {
    if (m_waiting && writeAheadDone(m_asked))
        commit();
    return m_waiting && held < std::min(m_maxRows, kMaxHeldRows);
}

void WriteGroup::commitWaiting() {
    if (!m_waiting)
        return;
    writeAheadBarrier();
    commit();
}

void WriteGroup::finish() {
    if (m_open) {
        writeAheadBarrier();
        commit();
    }
    m_checkpointer.reset();
    if (!m_written)
        return;
    int logFrames = -1;
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, nullptr);
    if (rc != SQLITE_OK || logFrames != 0)
        syncLog();
    m_written = false;
}

void WriteGroup::syncLog() {
    try {
        syncFile(utf8Path(std::string(sqlite3_db_filename(m_db, "main")) + "-wal"));
    } catch (const FileError&) {
        throw TableError(m_label, "Änderungen können nicht dauerhaft gespeichert werden");
    }
}

void WriteGroup::commit() {
    m_open = false;
    m_waiting = false;
    int rc = SQLITE_OK;
    StoreHeartbeat::Beating([&] { rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); });
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        StoreHeartbeat::RethrowFailure();
        throw TableError(m_label, "Änderungen können nicht gespeichert werden: " + message);
    }
    m_written = true;
    StoreHeartbeat::RethrowFailure();
    checkpoint();
}

void WriteGroup::checkpoint() {
    if (!m_checkpointer && !m_checkpointHere) {
        try {
            m_checkpointer.emplace(utf8Path(sqlite3_db_filename(m_db, "main")), m_label);
        } catch (const std::exception&) {
            m_checkpointHere = true; // no thread or connection to be had: as SQLite would, in the commit
        }
    }
    if (m_checkpointer) {
        m_checkpointer->committed();
        return;
    }
    StoreHeartbeat::Beating(
        [&] { sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); });
}

} // namespace zam::sqlite
