#include "platform/datanorm/SqliteStore.h"

#include "platform/datanorm/Sqlite.h"
#include "platform/datanorm/SqliteReadAhead.h"
#include "platform/datanorm/SqliteReadWindow.h"
#include "platform/datanorm/SqliteWriteGroup.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <system_error>

namespace zam {

namespace {

FieldType fieldTypeOf(const std::string& declaredType, const std::string& label, const std::string& column) {
    const std::string declared = upperCase(declaredType);
    if (declared.find("INT") != std::string::npos)
        return FieldType::Long;
    if (declared.find("REAL") != std::string::npos || declared.find("FLOA") != std::string::npos ||
        declared.find("DOUB") != std::string::npos)
        return FieldType::Number;
    if (declared.find("TEXT") != std::string::npos || declared.find("CHAR") != std::string::npos)
        return FieldType::Alpha;
    throw TableError(label, "Feld '" + column + "' hat den nicht unterstützten Typ '" + declared + "'");
}

// Keeps the Datanorm articles in an SQLite file. Rows are the primary keys in
// ascending order, loaded at open. Reads go through windows of consecutive
// rows (see ReadWindow): the first field read on its own gets a window of its
// column alone, so that looking at each row's tax key fetches only that
// column; whole rows (read(), other fields) come from a window of all fields,
// which reads ahead the rows with the same tax key. Once the reads go row
// after row, a read-ahead (see ReadAhead) reads the next rows whole on
// threads of its own and hands them to that window.
// The primary key comes from the key list without touching the file.
//
// The windows and the read-ahead hold rows as read. What another connection
// commits is noticed when a group of posts begins (no other writer commits
// while one is open) and when the read-ahead hands a window over: the rows
// held are then dropped and read anew.
//
// Posts go into transactions of bounded size and age (see WriteGroup), which
// close() commits; a post is one UPDATE or INSERT of the row. While a full
// group waits for the write-ahead log, updates are held back and written
// into the next group once it is durable; the windows show them meanwhile.
class SqliteStore : public RecordStore {
public:
    SqliteStore(const std::filesystem::path& file, const std::string& table, SqliteWriteGroups groups)
        : m_file(file)
        , m_label(file.filename().string())
        , m_table(table)
        // One connection per store, used by one thread: no mutexes needed.
        , m_db(sqlite::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, m_label)) {
        sqlite3_busy_timeout(m_db.get(), 5000);
        // The first statement reads the file's header: a file that is no
        // database fails here, naming the file.
        if (sqlite3_exec(m_db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite::fail(m_db.get(), m_label, "Die Datei ist keine lesbare SQLite-Datenbank");
        m_writes.emplace(m_db.get(), m_label, groups);
        readSchema();
        readIndexedFields();
        const std::string from = " FROM " + sqlite::quoteIdentifier(m_table);
        const std::string key = sqlite::quoteIdentifier(m_schema.fields[0].name);
        m_selectKeys =
            sqlite::prepare(m_db.get(), "SELECT " + key + from + " ORDER BY " + key, m_label, true);
        m_dataVersion = sqlite::prepare(m_db.get(), "PRAGMA data_version", m_label, true);
        m_seenVersion = dataVersion();
        loadKeys();
    }

    ~SqliteStore() override {
        try {
            close();
        } catch (...) {
            // The open group is rolled back; its rows stay wholly old.
        }
    }

    const TableSchema& schema() const override { return m_schema; }
    std::size_t recordCount() const override { return m_keys.size(); }

    Record read(std::size_t row) const override {
        checkRow(row);
        const Value* values = wholeRow(row);
        return Record(values, values + m_schema.fields.size());
    }

    Value readField(std::size_t row, int field) const override {
        checkField(field);
        checkRow(row);
        if (field == 0)
            return m_keys[row];
        if (const Value* values = readAhead(row))
            return values[field];
        if (!m_fieldWindow) {
            m_fieldWindow.emplace(m_db.get(), m_label, m_table, m_schema, std::vector<int>{field},
                                  kFieldWindow);
            m_windowField = field;
        }
        if (field == m_windowField)
            return windowValues(*m_fieldWindow, row, std::nullopt)[0];
        return wholeRow(row)[field];
    }

    void update(std::size_t row, const std::vector<int>& fields, const Record& values) override {
        checkRow(row);
        if (fields.empty())
            return;
        for (int field : fields) {
            checkField(field);
            if (field == 0)
                throw TableError(m_label, "Der Primärschlüssel kann nicht geändert werden");
        }
        if (m_writes->holdsBack(m_held.size())) {
            hold(row, fields, values);
            return;
        }
        writeHeld();
        write(row, fields, values);
    }

    std::size_t insert(const Record& record) override {
        writeHeld();
        if (record.size() != m_schema.fields.size())
            throw TableError(m_label, "Datensatz hat die falsche Anzahl Felder");
        if (!m_insert) {
            std::string placeholders;
            for (std::size_t i = 0; i < m_schema.fields.size(); ++i)
                placeholders += i == 0 ? "?" : ", ?";
            m_insert = sqlite::prepare(m_db.get(),
                                       "INSERT INTO " + sqlite::quoteIdentifier(m_table) + " (" +
                                           columnList() + ") VALUES (" + placeholders + ")",
                                       m_label, true);
        }
        sqlite3_stmt* stmt = m_insert.get();
        for (std::size_t i = 0; i < record.size(); ++i)
            sqlite::bind(stmt, static_cast<int>(i + 1), record[i]);
        if (m_writes->beforeWrite())
            forgetIfChangedElsewhere();
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if ((rc & 0xFF) == SQLITE_CONSTRAINT)
            throw TableError(m_label, "Schlüsselverletzung");
        if (rc != SQLITE_DONE)
            sqlite::fail(m_db.get(), m_label, "Datensatz kann nicht angefügt werden");
        const auto* given = std::get_if<std::int64_t>(&record[0]);
        const std::int64_t key = given ? *given : sqlite3_last_insert_rowid(m_db.get());
        clearWindows();
        const auto pos = std::lower_bound(m_keys.begin(), m_keys.end(), key);
        const auto row = static_cast<std::size_t>(pos - m_keys.begin());
        m_keys.insert(pos, key);
        m_writes->afterWrite();
        return row;
    }

    bool isIndexedField(int field) const override {
        return field == 0 || std::find(m_indexed.begin(), m_indexed.end(), field) != m_indexed.end();
    }

    void reload() override {
        writeHeld();
        clearWindows();
        loadKeys();
    }

    void close() override {
        writeHeld();
        // The final checkpoint waits for no reader of the log.
        m_readAhead.reset();
        if (m_writes)
            m_writes->finish();
    }

private:
    // One UPDATE of the row's fields.
    void write(std::size_t row, const std::vector<int>& fields, const Record& values) {
        sqlite3_stmt* stmt = updateStatement(fields);
        int parameter = 1;
        for (int field : fields)
            sqlite::bind(stmt, parameter++, values[static_cast<std::size_t>(field)]);
        sqlite3_bind_int64(stmt, parameter, m_keys[row]);
        if (m_writes->beforeWrite())
            forgetIfChangedElsewhere();
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            sqlite::fail(m_db.get(), m_label, "Datensatz kann nicht geschrieben werden");
        if (sqlite3_changes(m_db.get()) != 1)
            throw TableError(m_label, "Datensatz " + std::to_string(m_keys[row]) + " existiert nicht mehr");
        mirror(row, fields, values);
        m_writes->afterWrite();
    }

    // What was written or held shows in the rows read from here on.
    void mirror(std::size_t row, const std::vector<int>& fields, const Record& values) const {
        if (m_rowWindow)
            m_rowWindow->patch(row, fields, values);
        if (m_fieldWindow)
            m_fieldWindow->patch(row, fields, values);
        if (m_readAhead)
            m_readAhead->written(row, fields, values);
    }

    void hold(std::size_t row, const std::vector<int>& fields, const Record& values) {
        Record written(values.size());
        for (int field : fields)
            written[static_cast<std::size_t>(field)] = values[static_cast<std::size_t>(field)];
        m_held.push_back({row, fields, std::move(written)});
        mirror(row, fields, values);
    }

    // Commits the group that waits for the write-ahead log, waiting for the
    // log, and writes what was held back into the next group: before the
    // file changes otherwise, and when too much is held.
    void writeHeld() {
        m_writes->commitWaiting();
        if (m_held.empty())
            return;
        std::vector<HeldWrite> held = std::move(m_held);
        m_held.clear();
        for (const HeldWrite& kept : held)
            write(kept.row, kept.fields, kept.values);
    }

    void readSchema() {
        auto info = sqlite::prepare(m_db.get(), "SELECT name, type, pk FROM pragma_table_info(?)", m_label);
        sqlite3_bind_text(info.get(), 1, m_table.c_str(), -1, SQLITE_TRANSIENT);
        int keyColumns = 0;
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            FieldDef def;
            def.name = sqlite::columnText(info.get(), 0);
            def.type = fieldTypeOf(sqlite::columnText(info.get(), 1), m_label, def.name);
            def.size = def.type == FieldType::Alpha ? 0 : 8;
            if (sqlite3_column_int(info.get(), 2) != 0) {
                ++keyColumns;
                if (m_schema.fields.size() != 0 || def.type != FieldType::Long)
                    throw TableError(m_label, "Das erste Feld muss der ganzzahlige Primärschlüssel sein");
            }
            m_schema.fields.push_back(def);
        }
        if (m_schema.fields.empty())
            throw TableError(m_label, "Tabelle '" + m_table + "' nicht gefunden");
        if (keyColumns != 1)
            throw TableError(m_label, "Das erste Feld muss der ganzzahlige Primärschlüssel sein");
        m_schema.keyFieldCount = 1;
    }

    // Columns that an index of the file covers may not change in place.
    void readIndexedFields() {
        auto indexed = sqlite::prepare(m_db.get(),
                                       "SELECT DISTINCT ii.name FROM pragma_index_list(?1) AS il, "
                                       "pragma_index_info(il.name) AS ii",
                                       m_label);
        sqlite3_bind_text(indexed.get(), 1, m_table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(indexed.get()) == SQLITE_ROW) {
            if (const int field = m_schema.fieldIndex(sqlite::columnText(indexed.get(), 0)); field >= 0)
                m_indexed.push_back(field);
        }
    }

    std::string columnList() const {
        std::string columns;
        for (const auto& def : m_schema.fields)
            columns += (columns.empty() ? "" : ", ") + sqlite::quoteIdentifier(def.name);
        return columns;
    }

    void loadKeys() {
        sqlite3_stmt* stmt = m_selectKeys.get();
        std::vector<std::int64_t> keys;
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            keys.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            sqlite::fail(m_db.get(), m_label, "Tabelle kann nicht gelesen werden");
        m_keys = std::move(keys);
    }

    // The read-ahead by value is chosen only when the row window has to read.
    const Value* wholeRow(std::size_t row) const {
        if (const Value* values = readAhead(row))
            return values;
        return windowValues(rowWindow(), row, alikeAhead(row));
    }

    // The values of `row` in `window`, which reads them when it lacks them;
    // the writes held back show in what it reads.
    const Value* windowValues(sqlite::ReadWindow& window, std::size_t row,
                              const std::optional<sqlite::RowsAlike>& alike) const {
        if (const Value* cached = window.cached(row))
            return cached;
        const Value* values = window.values(row, m_keys, alike);
        for (const HeldWrite& write : m_held)
            window.patch(write.row, write.fields, write.values);
        return values;
    }

    // The whole row when the row window holds it or the read-ahead hands it
    // over, else null. A read of the row after the last one read starts the
    // read-ahead there; one that failed to read is not started again.
    const Value* readAhead(std::size_t row) const {
        sqlite::ReadWindow& window = rowWindow();
        if (const Value* held = window.cached(row))
            return held;
        const bool scanning = m_lastRead && row == *m_lastRead + 1;
        m_lastRead = row;
        if (!m_readAhead && scanning && !m_readAheadFailed)
            startReadAhead(row);
        if (!m_readAhead)
            return nullptr;
        if (!m_readAhead->handOver(row, window)) {
            m_readAheadFailed = m_readAhead->failed();
            m_readAhead.reset();
            return nullptr;
        }
        if (forgetIfChangedElsewhere())
            return nullptr;
        return window.cached(row);
    }

    void startReadAhead(std::size_t row) const {
        try {
            m_readAhead =
                std::make_unique<sqlite::ReadAhead>(m_file, m_label, m_table, m_schema, m_keys, row);
        } catch (const std::system_error&) {
            m_readAheadFailed = true; // no threads to be had: the store reads alone
        }
    }

    // Drops the rows held when another connection committed since the last look.
    bool forgetIfChangedElsewhere() const {
        const std::int64_t version = dataVersion();
        if (version == m_seenVersion)
            return false;
        m_seenVersion = version;
        clearWindows();
        return true;
    }

    std::int64_t dataVersion() const {
        sqlite3_stmt* stmt = m_dataVersion.get();
        const int rc = sqlite3_step(stmt);
        const std::int64_t version = sqlite3_column_int64(stmt, 0);
        sqlite3_reset(stmt);
        if (rc != SQLITE_ROW)
            sqlite::fail(m_db.get(), m_label, "Tabelle kann nicht gelesen werden");
        return version;
    }

    // A scan looks at each row's field alone and reads the rows it picks out
    // whole: when the rows just ahead in the field's window share the value of
    // `row`, the row window reads those that do, as far as the field's window
    // goes. A field whose values do not repeat reads rows one after another.
    std::optional<sqlite::RowsAlike> alikeAhead(std::size_t row) const {
        const Value* value = m_fieldWindow ? m_fieldWindow->cached(row) : nullptr;
        if (!value)
            return std::nullopt;
        const std::size_t last = *m_fieldWindow->lastRow();
        for (std::size_t next = row + 1; next <= std::min(last, row + kAlikeLookAhead); ++next)
            if (const Value* ahead = m_fieldWindow->cached(next); ahead && *ahead == *value)
                return sqlite::RowsAlike{m_windowField, *value, last};
        return std::nullopt;
    }

    sqlite::ReadWindow& rowWindow() const {
        if (!m_rowWindow) {
            m_rowWindow.emplace(m_db.get(), m_label, m_table, m_schema, sqlite::allFields(m_schema),
                                kRowWindow);
        }
        return *m_rowWindow;
    }

    void clearWindows() const {
        m_readAhead.reset();
        if (m_rowWindow)
            m_rowWindow->clear();
        if (m_fieldWindow)
            m_fieldWindow->clear();
    }

    sqlite3_stmt* updateStatement(const std::vector<int>& fields) {
        auto& stmt = m_updates[fields];
        if (!stmt) {
            std::string assignments;
            for (int field : fields) {
                assignments +=
                    (assignments.empty() ? "" : ", ") +
                    sqlite::quoteIdentifier(m_schema.fields[static_cast<std::size_t>(field)].name) + " = ?";
            }
            stmt = sqlite::prepare(m_db.get(),
                                   "UPDATE " + sqlite::quoteIdentifier(m_table) + " SET " + assignments +
                                       " WHERE " + sqlite::quoteIdentifier(m_schema.fields[0].name) + " = ?",
                                   m_label, true);
        }
        return stmt.get();
    }

    void checkRow(std::size_t row) const {
        if (row >= m_keys.size())
            throw TableError(m_label, "Datensatz " + std::to_string(row + 1) + " existiert nicht");
    }

    void checkField(int field) const {
        if (field < 0 || static_cast<std::size_t>(field) >= m_schema.fields.size())
            throw TableError(m_label, "Feldnummer " + std::to_string(field) + " ungültig");
    }

    std::filesystem::path m_file;
    std::string m_label;
    std::string m_table;
    sqlite::Connection m_db;
    TableSchema m_schema;
    std::vector<int> m_indexed;
    std::vector<std::int64_t> m_keys;
    std::optional<sqlite::WriteGroup> m_writes;
    sqlite::Statement m_selectKeys;
    sqlite::Statement m_insert;
    sqlite::Statement m_dataVersion;
    mutable std::int64_t m_seenVersion = 0;
    std::map<std::vector<int>, sqlite::Statement> m_updates;
    // Posts made while a full group waits for the write-ahead log.
    struct HeldWrite {
        std::size_t row;
        std::vector<int> fields;
        Record values;
    };
    std::vector<HeldWrite> m_held;

    static constexpr std::size_t kRowWindow = 256;
    static constexpr std::size_t kFieldWindow = 1024;
    static constexpr std::size_t kAlikeLookAhead = 16;
    mutable std::optional<sqlite::ReadWindow> m_rowWindow;
    mutable std::optional<sqlite::ReadWindow> m_fieldWindow;
    mutable int m_windowField = -1;
    mutable std::optional<std::size_t> m_lastRead;
    mutable bool m_readAheadFailed = false;
    // Reads m_keys: ends before they change.
    mutable std::unique_ptr<sqlite::ReadAhead> m_readAhead;
};

} // namespace

std::unique_ptr<RecordStore> openSqliteStore(const std::filesystem::path& file, const std::string& table,
                                             SqliteWriteGroups groups) {
    return std::make_unique<SqliteStore>(file, table, groups);
}

} // namespace zam
