#pragma once

#include "platform/datanorm/Sqlite.h"
#include "platform/table/RecordStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zam::sqlite {

// Consecutive rows of some fields of a table, fetched by one statement that is
// reset at once, so that no read holds the log open across a commit or a
// checkpoint. The batch doubles while the reads run forward row by row, up to
// `maxRows`, and shrinks to one row after a jump.
class ReadWindow {
public:
    ReadWindow(sqlite3* db, const std::string& label, const std::string& table, const TableSchema& schema,
               std::vector<int> fields, std::size_t maxRows);

    // The values of the window's fields in `row`, one after another (`keys`:
    // the primary keys by row). Valid until the window is filled again.
    const Value* values(std::size_t row, const std::vector<std::int64_t>& keys);
    // Mirrors a written row (values indexed by field number).
    void patch(std::size_t row, const std::vector<int>& fields, const Record& values);
    void clear() { m_count = 0; }

private:
    void fill(std::size_t row, const std::vector<std::int64_t>& keys);

    sqlite3* m_db;
    std::string m_label;
    std::vector<int> m_fields;
    std::vector<FieldType> m_types;
    std::vector<int> m_position; // by field number: index in m_fields, or -1
    Statement m_select;
    std::size_t m_maxRows;
    std::vector<Value> m_values; // m_count rows of m_fields.size() values
    std::size_t m_count = 0;
    std::size_t m_first = 0;
    std::size_t m_batch = 1;
};

} // namespace zam::sqlite
