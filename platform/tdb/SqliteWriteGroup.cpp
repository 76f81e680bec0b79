#include "platform/tdb/SqliteWriteGroup.h"

#include "platform/TableError.h"
#include "platform/tdb/Sqlite.h"

#include <algorithm>

namespace zam::sqlite {

namespace {

// A row's update rewrites at least its leaf page in the log; the row limit
// keeps a group's log frames under this many bytes whatever the page size.
constexpr std::int64_t kMaxGroupLogBytes = 48 * 1024 * 1024;

std::int64_t pageSize(sqlite3* db, const std::string& label) {
    auto stmt = prepare(db, "PRAGMA page_size", label);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        fail(db, label, "Seitengröße nicht lesbar");
    return std::max<std::int64_t>(512, sqlite3_column_int64(stmt.get(), 0));
}

} // namespace

WriteGroup::WriteGroup(sqlite3* db, const std::string& label, SqliteWriteGroups limits)
    : m_db(db)
    , m_label(label)
    , m_maxRows(std::clamp<std::size_t>(limits.rows, 1,
                                        static_cast<std::size_t>(kMaxGroupLogBytes / pageSize(db, label))))
    , m_maxAge(limits.time) {
    exec(m_db, "PRAGMA synchronous=FULL", m_label);
    // Checkpoints run after each group instead of inside a commit.
    exec(m_db, "PRAGMA wal_autocheckpoint=0", m_label);
}

WriteGroup::~WriteGroup() {
    if (m_open)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteGroup::beforeWrite() {
    if (m_open)
        return;
    exec(m_db, "BEGIN IMMEDIATE", m_label);
    m_open = true;
    m_rows = 0;
    m_started = std::chrono::steady_clock::now();
}

void WriteGroup::afterWrite() {
    ++m_rows;
    if (m_rows >= m_maxRows || std::chrono::steady_clock::now() - m_started >= m_maxAge) {
        commit();
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

void WriteGroup::finish() {
    if (m_open)
        commit();
    // A reader of another connection may hold the log; then it stays for the
    // next checkpoint, and the committed groups are durable in it already.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void WriteGroup::commit() {
    m_open = false;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw TableError(m_label, "Änderungen können nicht gespeichert werden: " + message);
    }
}

} // namespace zam::sqlite
