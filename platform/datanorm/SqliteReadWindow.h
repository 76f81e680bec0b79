#pragma once

#include "platform/datanorm/Sqlite.h"
#include "platform/table/RecordStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zam::sqlite {

// The value a field has in the row asked for: the window reads ahead only the
// next rows with that value up to row `last`, those a scan for it is going to ask for.
struct RowsAlike {
    int field;
    Value value;
    std::size_t last;
};

// The rows a window holds, ascending, and their values, field after field.
struct WindowRows {
    std::vector<std::size_t> rows;
    std::vector<Value> values;
};

// The numbers of all the fields of `schema`, for a window of whole rows.
std::vector<int> allFields(const TableSchema& schema);

// Some fields of a set of rows in ascending order, fetched by one statement
// that is reset at once, so that no read holds the log open across a commit
// or a checkpoint. The batch doubles while the reads run forward (row by row,
// or from one alike row to the next), up to `maxRows`, and shrinks to one row
// after a jump.
class ReadWindow {
public:
    ReadWindow(sqlite3* db, const std::string& label, const std::string& table, const TableSchema& schema,
               std::vector<int> fields, std::size_t maxRows);

    // The values of the window's fields in `row`, one after another (`keys`:
    // the primary keys by row); a fill reads the rows that follow it, or with
    // `alike` those of them that share its value. Valid until the next fill.
    const Value* values(std::size_t row, const std::vector<std::int64_t>& keys,
                        const std::optional<RowsAlike>& alike = std::nullopt);
    // The values of `row` when the window holds it, else null; never reads.
    const Value* cached(std::size_t row) const;
    // The last row the window holds; none when it is empty.
    std::optional<std::size_t> lastRow() const;
    // Mirrors a written row (values indexed by field number).
    void patch(std::size_t row, const std::vector<int>& fields, const Record& values);
    void clear() { m_rows.clear(); }
    // Reads `count` rows from `row` on and hands them over, holding none:
    // fewer when a row was added or deleted behind our back. TableError when
    // `row` cannot be read.
    WindowRows read(std::size_t row, std::size_t count, const std::vector<std::int64_t>& keys);
    // Holds `rows` instead, read by a window of the same fields.
    void adopt(WindowRows rows);

private:
    std::optional<std::size_t> slotOf(std::size_t row) const;
    void fill(std::size_t row, const std::vector<std::int64_t>& keys, const std::optional<RowsAlike>& alike);
    void readFrom(std::size_t row, const std::vector<std::int64_t>& keys,
                  const std::optional<RowsAlike>& alike);
    sqlite3_stmt* alikeStatement(int field);

    sqlite3* m_db;
    std::string m_label;
    std::string m_columns;            // "SELECT key, fields... FROM table"
    std::string m_key;                // the quoted primary key
    std::vector<std::string> m_names; // by field number, quoted
    std::vector<int> m_fields;
    std::vector<FieldType> m_types;
    std::vector<int> m_position; // by field number: index in m_fields, or -1
    Statement m_select;
    Statement m_selectAlike; // for the field m_alikeField
    int m_alikeField = -1;
    std::size_t m_maxRows;
    std::vector<std::size_t> m_rows; // ascending
    std::vector<Value> m_values;     // m_rows.size() rows of m_fields.size() values
    mutable std::size_t m_lastSlot = 0;
    std::size_t m_batch = 1;
};

} // namespace zam::sqlite
