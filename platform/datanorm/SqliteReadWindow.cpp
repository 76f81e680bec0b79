#include "platform/datanorm/SqliteReadWindow.h"

#include "platform/table/TableError.h"

#include <algorithm>

namespace zam::sqlite {

namespace {

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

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

ReadWindow::ReadWindow(sqlite3* db, const std::string& label, const std::string& table,
                       const TableSchema& schema, std::vector<int> fields, std::size_t maxRows)
    : m_db(db)
    , m_label(label)
    , m_fields(std::move(fields))
    , m_position(schema.fields.size(), -1)
    , m_maxRows(maxRows) {
    const std::string key = quoteIdentifier(schema.fields[0].name);
    std::string columns = key;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const auto& def = schema.fields[static_cast<std::size_t>(m_fields[i])];
        columns += ", " + quoteIdentifier(def.name);
        m_types.push_back(def.type);
        m_position[static_cast<std::size_t>(m_fields[i])] = static_cast<int>(i);
    }
    m_select = prepare(db,
                       "SELECT " + columns + " FROM " + quoteIdentifier(table) + " WHERE " + key +
                           " >= ?1 ORDER BY " + key + " LIMIT ?2",
                       label, true);
}

const Value* ReadWindow::values(std::size_t row, const std::vector<std::int64_t>& keys) {
    if (row < m_first || row >= m_first + m_count)
        fill(row, keys);
    return m_values.data() + (row - m_first) * m_fields.size();
}

void ReadWindow::fill(std::size_t row, const std::vector<std::int64_t>& keys) {
    const bool forward = m_count > 0 && row == m_first + m_count;
    m_batch = forward ? std::min(m_batch * 2, m_maxRows) : 1;
    m_count = 0;
    m_first = row;
    const std::size_t width = m_fields.size();
    m_values.resize(std::min(m_batch, keys.size() - row) * width);
    sqlite3_stmt* stmt = m_select.get();
    sqlite3_bind_int64(stmt, 1, keys[row]);
    sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(m_values.size() / width));
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // A row deleted behind our back ends the window before it.
        if (sqlite3_column_int64(stmt, 0) != keys[row + m_count])
            break;
        Value* out = m_values.data() + m_count * width;
        for (std::size_t i = 0; i < width; ++i)
            out[i] = columnValue(stmt, static_cast<int>(i + 1), m_types[i]);
        ++m_count;
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(m_db, m_label, "Tabelle kann nicht gelesen werden");
    if (m_count == 0)
        throw TableError(m_label, "Datensatz " + std::to_string(keys[row]) + " kann nicht gelesen werden");
}

void ReadWindow::patch(std::size_t row, const std::vector<int>& fields, const Record& values) {
    if (row < m_first || row >= m_first + m_count)
        return;
    Value* cached = m_values.data() + (row - m_first) * m_fields.size();
    for (int field : fields)
        if (const int at = m_position[static_cast<std::size_t>(field)]; at >= 0)
            cached[at] = values[static_cast<std::size_t>(field)];
}

} // namespace zam::sqlite
