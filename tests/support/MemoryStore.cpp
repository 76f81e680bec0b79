#include "support/MemoryStore.h"

#include "platform/table/TableError.h"

#include <algorithm>
#include <utility>

namespace zam {

MemoryStore::MemoryStore(TableSchema schema, std::vector<Record> records, std::string name)
    : m_schema(std::move(schema))
    , m_records(std::move(records))
    , m_name(std::move(name)) {
    for (const auto& record : m_records)
        checkShape(record);
    std::stable_sort(m_records.begin(), m_records.end(),
                     [this](const Record& a, const Record& b) { return compareKeys(a, b) < 0; });
    const auto duplicate =
        std::adjacent_find(m_records.begin(), m_records.end(), [this](const Record& a, const Record& b) {
            return m_schema.keyFieldCount > 0 && compareKeys(a, b) == 0;
        });
    if (duplicate != m_records.end())
        throw TableError(m_name, "Schlüsselverletzung");
}

Record MemoryStore::read(std::size_t row) const {
    checkRow(row);
    ++m_reads;
    return m_records[row];
}

Value MemoryStore::readField(std::size_t row, int field) const {
    checkRow(row);
    if (field < 0 || field >= static_cast<int>(m_schema.fields.size()))
        throw TableError(m_name, "Feldnummer " + std::to_string(field) + " ungültig");
    ++m_reads;
    return m_records[row][static_cast<std::size_t>(field)];
}

void MemoryStore::update(std::size_t row, const std::vector<int>& fields, const Record& values) {
    checkRow(row);
    checkShape(values);
    for (int field : fields) {
        if (field < 0 || field >= static_cast<int>(m_schema.fields.size()))
            throw TableError(m_name, "Feldnummer " + std::to_string(field) + " ungültig");
    }
    for (int field : fields)
        m_records[row][static_cast<std::size_t>(field)] = values[static_cast<std::size_t>(field)];
}

std::size_t MemoryStore::insert(const Record& record) {
    checkShape(record);
    auto pos = m_records.end();
    if (m_schema.keyFieldCount > 0) {
        pos = std::lower_bound(m_records.begin(), m_records.end(), record,
                               [this](const Record& a, const Record& b) { return compareKeys(a, b) < 0; });
        if (pos != m_records.end() && compareKeys(*pos, record) == 0)
            throw TableError(m_name, "Schlüsselverletzung");
    }
    const auto row = static_cast<std::size_t>(pos - m_records.begin());
    m_records.insert(pos, record);
    return row;
}

bool MemoryStore::isIndexedField(int field) const {
    if (RecordStore::isIndexedField(field))
        return true;
    return std::any_of(
        m_schema.secondaryIndexes.begin(), m_schema.secondaryIndexes.end(), [field](const IndexDef& index) {
            return std::find(index.fields.begin(), index.fields.end(), field) != index.fields.end();
        });
}

void MemoryStore::checkRow(std::size_t row) const {
    if (row >= m_records.size())
        throw TableError(m_name, "Datensatz " + std::to_string(row + 1) + " existiert nicht");
}

void MemoryStore::checkShape(const Record& record) const {
    if (record.size() != m_schema.fields.size())
        throw TableError(m_name, "Datensatz hat " + std::to_string(record.size()) + " statt " +
                                     std::to_string(m_schema.fields.size()) + " Felder");
}

int MemoryStore::compareKeys(const Record& a, const Record& b) const {
    for (int f = 0; f < m_schema.keyFieldCount; ++f) {
        const auto i = static_cast<std::size_t>(f);
        if (const int c = compare(f, a[i], b[i]); c != 0)
            return c;
    }
    return 0;
}

} // namespace zam
