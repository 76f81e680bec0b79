#pragma once

#include "platform/table/RecordStore.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zam {

// A table held in memory, for tests of every layer: records kept in
// primary-key order, secondary indexes as the schema declares them. Values are
// stored as given (TTable converts them into the field types first). Counts the
// reads so that tests can check what a search costs.
class MemoryStore : public RecordStore {
public:
    explicit MemoryStore(TableSchema schema, std::vector<Record> records = {},
                         std::string name = "Speichertabelle");

    const TableSchema& schema() const override { return m_schema; }
    std::size_t recordCount() const override { return m_records.size(); }
    Record read(std::size_t row) const override;
    Value readField(std::size_t row, int field) const override;
    void update(std::size_t row, const std::vector<int>& fields, const Record& values) override;
    std::size_t insert(const Record& record) override;
    bool isIndexedField(int field) const override;
    void reload() override {}

    const std::string& name() const { return m_name; }
    std::size_t reads() const { return m_reads; } // read() and readField() calls
    void resetReads() { m_reads = 0; }

private:
    void checkRow(std::size_t row) const;
    void checkShape(const Record& record) const;
    int compareKeys(const Record& a, const Record& b) const;

    TableSchema m_schema;
    std::vector<Record> m_records;
    std::string m_name;
    mutable std::size_t m_reads = 0;
};

} // namespace zam
