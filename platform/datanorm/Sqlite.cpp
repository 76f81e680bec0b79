/*
 * Wraps SQLite's C calls so that handles have owners and failed calls end in fail(), which throws.
 * open() also installs a progress handler on the connection, through which the thread's heartbeat
 * can interrupt a running statement. Transaction builds on exec() and ties a rollback to its
 * scope.
 */
#include "platform/datanorm/Sqlite.h"

#include "platform/datanorm/StoreHeartbeat.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

namespace zam::sqlite {

namespace {

// SQLite's virtual machine steps between two looks at the heartbeat's clock:
// a few microseconds of work.
constexpr int kHeartbeatSteps = 1000;

// A nonzero result makes SQLite interrupt the statement; the caller sees an error code and goes to
// fail().
int heartbeatStep(void*) {
    return StoreHeartbeat::Step() ? 1 : 0;
}

} // namespace

void fail(sqlite3* db, const std::string& label, const std::string& what) {
    // Comes first so that an exception from a beat wins over SQLite's message about the interrupt
    // it caused.
    StoreHeartbeat::RethrowFailure();
    throw TableError(label, what + ": " + (db ? sqlite3_errmsg(db) : "kein Speicher"));
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so `value` may change or
// die before the step.
void bind(sqlite3_stmt* stmt, int parameter, const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        sqlite3_bind_int64(stmt, parameter, *i);
    else if (const auto* d = std::get_if<double>(&value))
        sqlite3_bind_double(stmt, parameter, *d);
    else if (const auto* s = std::get_if<std::string>(&value))
        sqlite3_bind_text(stmt, parameter, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    else if (const auto* b = std::get_if<bool>(&value))
        sqlite3_bind_int(stmt, parameter, *b ? 1 : 0);
    else
        sqlite3_bind_null(stmt, parameter);
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // The byte count is asked for after the text, so it is the length of the UTF-8 form, and
    // embedded zero bytes are kept.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

Connection open(const std::filesystem::path& file, int flags, const std::string& label) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(utf8Text(file).c_str(), &raw, flags, nullptr);
    // SQLite can return a handle even when opening fails. Owning it before the check closes it and
    // still lets fail() read its message.
    Connection db(raw);
    if (rc != SQLITE_OK)
        fail(db.get(), label, "Datei kann nicht geöffnet werden");
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_progress_handler(db.get(), kHeartbeatSteps, heartbeatStep, nullptr);
    return db;
}

Statement prepare(sqlite3* db, std::string_view sql, const std::string& label, bool persistent) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK)
        fail(db, label, "Abfrage nicht möglich");
    return stmt;
}

void exec(sqlite3* db, const char* sql, const std::string& label) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, label, "Befehl fehlgeschlagen");
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

Transaction::Transaction(sqlite3* db, const std::string& label)
    : m_db(db)
    , m_label(label) {
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
    // write.
    exec(m_db, "BEGIN IMMEDIATE", m_label);
}

Transaction::~Transaction() {
    // Bypasses exec(), which would throw out of a destructor.
    if (m_open)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    exec(m_db, "COMMIT", m_label);
    // Reached only after COMMIT succeeded; a failed commit leaves the rollback to the destructor.
    m_open = false;
}

} // namespace zam::sqlite
