/*
 * Fetches runs of rows into one flat array of values and answers later requests from it. values()
 * looks for the row first; on a miss fill() picks the batch size and readFrom() runs the
 * statement, matching the keys it finds against the caller's list of keys by row. The entry at
 * slot s in m_rows owns the m_fields.size() values from s times that width on, so both vectors
 * must change together. read() and adopt() carry such contents from one window to another.
 */
#include "platform/datanorm/SqliteReadWindow.h"

#include "platform/table/TableError.h"

#include <algorithm>
#include <numeric>

namespace zam::sqlite {

namespace {

// NULL becomes a blank value whatever the field's type; otherwise the schema's type decides, and
// SQLite converts what is stored differently.
Value columnValue(sqlite3_stmt* stmt, int column, FieldType type) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return Value{};
    if (type == FieldType::Long)
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    if (type == FieldType::Number)
        return sqlite3_column_double(stmt, column);
    return columnText(stmt, column);
}

} // namespace

std::vector<int> allFields(const TableSchema& schema) {
    std::vector<int> fields(schema.fields.size());
    std::iota(fields.begin(), fields.end(), 0);
    return fields;
}

ReadWindow::ReadWindow(sqlite3* db, const std::string& label, const std::string& table,
                       const TableSchema& schema, std::vector<int> fields, std::size_t maxRows)
    : m_db(db)
    , m_label(label)
    , m_key(quoteIdentifier(schema.fields[0].name))
    , m_fields(std::move(fields))
    , m_position(schema.fields.size(), -1)
    , m_maxRows(maxRows) {
    for (const FieldDef& def : schema.fields)
        m_names.push_back(quoteIdentifier(def.name));
    m_columns = "SELECT " + m_key;
    // The key is result column 0, so field i of the window is column i + 1, even if the key is
    // also among the fields. m_position is the reverse map: for fields {3} of a five-field schema
    // it is {-1, -1, -1, 0, -1}.
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const auto& def = schema.fields[static_cast<std::size_t>(m_fields[i])];
        m_columns += ", " + m_names[static_cast<std::size_t>(m_fields[i])];
        m_types.push_back(def.type);
        m_position[static_cast<std::size_t>(m_fields[i])] = static_cast<int>(i);
    }
    m_columns += " FROM " + quoteIdentifier(table);
    m_select =
        prepare(db, m_columns + " WHERE " + m_key + " >= ?1 ORDER BY " + m_key + " LIMIT ?2", label, true);
}

const Value* ReadWindow::values(std::size_t row, const std::vector<std::int64_t>& keys,
                                const std::optional<RowsAlike>& alike) {
    if (const Value* held = cached(row))
        return held;
    fill(row, keys, alike);
    // readFrom() either puts `row` first or throws, so its values start the array.
    return m_values.data();
}

const Value* ReadWindow::cached(std::size_t row) const {
    const auto slot = slotOf(row);
    // With five fields, slot 2 starts at value 10.
    return slot ? m_values.data() + *slot * m_fields.size() : nullptr;
}

std::optional<std::size_t> ReadWindow::lastRow() const {
    if (m_rows.empty())
        return std::nullopt;
    return m_rows.back();
}

// Tries the two likely slots before a binary search. A remembered slot may be stale after a refill
// or clear(); the size and row tests catch that.
std::optional<std::size_t> ReadWindow::slotOf(std::size_t row) const {
    // A scan asks for the row it found last or the one after it.
    for (const std::size_t slot : {m_lastSlot, m_lastSlot + 1})
        if (slot < m_rows.size() && m_rows[slot] == row)
            return m_lastSlot = slot;
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    if (at == m_rows.end() || *at != row)
        return std::nullopt;
    return m_lastSlot = static_cast<std::size_t>(at - m_rows.begin());
}

void ReadWindow::fill(std::size_t row, const std::vector<std::int64_t>& keys,
                      const std::optional<RowsAlike>& alike) {
    // Alike rows have gaps between them, so any later row counts as forward; otherwise it must be
    // the very next one.
    const bool forward = !m_rows.empty() && (alike ? row > m_rows.back() : row == m_rows.back() + 1);
    // A steady run with a maximum of 256 reads 1, 2, 4 and so on up to 256 rows; a jump starts
    // again at 1.
    m_batch = forward ? std::min(m_batch * 2, m_maxRows) : 1;
    readFrom(row, keys, alike);
}

WindowRows ReadWindow::read(std::size_t row, std::size_t count, const std::vector<std::int64_t>& keys) {
    m_batch = count;
    readFrom(row, keys, std::nullopt);
    // The array was sized for the rows asked for; this cuts it to the rows found.
    m_values.resize(m_rows.size() * m_fields.size());
    WindowRows rows{std::move(m_rows), std::move(m_values)};
    // A moved-from vector has no guaranteed contents, so both are emptied explicitly.
    m_rows.clear();
    m_values.clear();
    return rows;
}

void ReadWindow::adopt(WindowRows rows) {
    m_rows = std::move(rows.rows);
    m_values = std::move(rows.values);
    m_lastSlot = 0;
}

// Reads m_batch rows from `row` on.
void ReadWindow::readFrom(std::size_t row, const std::vector<std::int64_t>& keys,
                          const std::optional<RowsAlike>& alike) {
    // Emptied first, so that an exception on the way leaves a window that holds nothing.
    m_rows.clear();
    const std::size_t width = m_fields.size();
    // `row` must be below the key count, or the subtraction wraps. With 1000 keys, row 990 and a
    // batch of 64 the limit is 10.
    const std::size_t limit = std::min(m_batch, keys.size() - row);
    m_values.resize(limit * width);
    sqlite3_stmt* stmt = alike ? alikeStatement(alike->field) : m_select.get();
    sqlite3_bind_int64(stmt, 1, keys[row]);
    sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(limit));
    if (alike) {
        bind(stmt, 3, alike->value);
        sqlite3_bind_int64(stmt, 4, keys[std::min(alike->last, keys.size() - 1)]);
    }
    std::size_t next = row; // the row of the next key found
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::int64_t key = sqlite3_column_int64(stmt, 0);
        // Alike rows skip keys, so the row number is searched for. With keys {10, 20, 30, 40},
        // finding 10 and then 30 moves `next` from 1 to 2. In a plain read the same 30 does not
        // match keys[1] = 20 and ends the window.
        if (alike)
            next = static_cast<std::size_t>(
                std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(next), keys.end(), key) -
                keys.begin());
        // A row added or deleted behind our back ends the window before it.
        if (next == keys.size() || keys[next] != key)
            break;
        // The values go into the slot after the last counted row; the row is counted once they are
        // complete.
        Value* out = m_values.data() + m_rows.size() * width;
        for (std::size_t i = 0; i < width; ++i)
            out[i] = columnValue(stmt, static_cast<int>(i + 1), m_types[i]);
        m_rows.push_back(next++);
    }
    // Ends the read on the file before the checks below can throw.
    sqlite3_reset(stmt);
    // SQLITE_ROW here means the loop was left at a key that did not match, which is no error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(m_db, m_label, "Tabelle kann nicht gelesen werden");
    if (!m_rows.empty() && m_rows.front() == row)
        return;
    m_rows.clear();
    // The row no longer has the value it was asked for with: read it as it is.
    if (alike) {
        // The repeated call passes no `alike`, so it cannot come back here.
        m_batch = 1;
        return readFrom(row, keys, std::nullopt);
    }
    throw TableError(m_label, "Datensatz " + std::to_string(keys[row]) + " kann nicht gelesen werden");
}

// Keeps one statement, for the field used last. IS also matches NULL, which = would not, so blank
// values can be alike. The field number is stored after prepare() succeeds, so it keeps matching
// the statement held.
sqlite3_stmt* ReadWindow::alikeStatement(int field) {
    if (field != m_alikeField) {
        m_selectAlike =
            prepare(m_db,
                    m_columns + " WHERE " + m_key + " >= ?1 AND " + m_key + " <= ?4 AND " +
                        m_names[static_cast<std::size_t>(field)] + " IS ?3 ORDER BY " + m_key + " LIMIT ?2",
                    m_label, true);
        m_alikeField = field;
    }
    return m_selectAlike.get();
}

// `values` is indexed by field number, the copy by position in the window. A row not held is
// ignored, and so is a field the window does not carry: in a window of field 5 alone, a write to
// fields {2, 5} changes copy[0] only.
void ReadWindow::patch(std::size_t row, const std::vector<int>& fields, const Record& values) {
    const auto slot = slotOf(row);
    if (!slot)
        return;
    Value* copy = m_values.data() + *slot * m_fields.size();
    for (int field : fields)
        if (const int at = m_position[static_cast<std::size_t>(field)]; at >= 0)
            copy[at] = values[static_cast<std::size_t>(field)];
}

} // namespace zam::sqlite
