#pragma once

#include "platform/table/Table.h"
#include "support/MemoryStore.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zam::test {

// A store that forwards to a MemoryStore the test keeps, so that the data
// outlive the table closing it.
class SharedStore : public RecordStore {
public:
    explicit SharedStore(std::shared_ptr<MemoryStore> store)
        : m_store(std::move(store)) {}
    const TableSchema& schema() const override { return m_store->schema(); }
    std::size_t recordCount() const override { return m_store->recordCount(); }
    Record read(std::size_t row) const override { return m_store->read(row); }
    Value readField(std::size_t row, int field) const override { return m_store->readField(row, field); }
    void update(std::size_t row, const std::vector<int>& fields, const Record& values) override {
        m_store->update(row, fields, values);
    }
    std::size_t insert(const Record& record) override { return m_store->insert(record); }
    bool isIndexedField(int field) const override { return m_store->isIndexedField(field); }
    int compare(int field, const Value& a, const Value& b) const override {
        return m_store->compare(field, a, b);
    }
    void reload() override {}

private:
    std::shared_ptr<MemoryStore> m_store;
};

inline void OpenShared(TTable& table, const std::shared_ptr<MemoryStore>& store) {
    table.Close();
    table.OpenWith(std::make_unique<SharedStore>(store));
}

inline FieldDef Def(std::string name, FieldType type) {
    const int size = type == FieldType::Alpha   ? 40
                     : type == FieldType::Short ? 2
                     : type == FieldType::Long  ? 4
                                                : 8;
    return {std::move(name), type, size};
}

inline std::shared_ptr<MemoryStore> MakeStore(std::vector<FieldDef> fields, int keyFieldCount,
                                              std::vector<Record> records = {},
                                              std::vector<IndexDef> indexes = {}) {
    TableSchema schema;
    schema.fields = std::move(fields);
    schema.keyFieldCount = keyFieldCount;
    schema.secondaryIndexes = std::move(indexes);
    return std::make_shared<MemoryStore>(std::move(schema), std::move(records));
}

inline Value Int(std::int64_t v) {
    return Value{v};
}
inline Value Num(double v) {
    return Value{v};
}
inline Value Text(std::string v) {
    return Value{std::move(v)};
}

inline Value ValueAt(const MemoryStore& store, std::size_t row, const std::string& field) {
    return store.read(row)[static_cast<std::size_t>(store.schema().fieldIndex(field))];
}

inline double NumAt(const MemoryStore& store, std::size_t row, const std::string& field) {
    return std::get<double>(ValueAt(store, row, field));
}

inline std::int64_t IntAt(const MemoryStore& store, std::size_t row, const std::string& field) {
    return std::get<std::int64_t>(ValueAt(store, row, field));
}

// The gross price of a net price in cents, computed in whole cents and
// rounded half away from zero: the expectation, independent of the code under test.
inline std::int64_t GrossCents(std::int64_t netCents, std::int64_t percent) {
    const std::int64_t scaled = netCents * (100 + percent);
    const std::int64_t magnitude = (std::llabs(scaled) + 50) / 100;
    return scaled < 0 ? -magnitude : magnitude;
}

// n / d (d > 0) rounded to a whole number, halves away from zero.
inline std::int64_t DivideRounded(std::int64_t n, std::int64_t d) {
    const std::int64_t magnitude = (std::llabs(n) * 2 + d) / (2 * d);
    return n < 0 ? -magnitude : magnitude;
}

// Prices at a rate given in hundredths of a percent (750 for 7,5 %), exactly.
inline std::int64_t GrossCentsAt(std::int64_t netCents, std::int64_t hundredths) {
    return DivideRounded(netCents * (10000 + hundredths), 10000);
}
inline std::int64_t NetCentsAt(std::int64_t grossCents, std::int64_t hundredths) {
    return DivideRounded(grossCents * 10000, 10000 + hundredths);
}

inline std::int64_t Cents(double amount) {
    return std::llround(amount * 100.0);
}

} // namespace zam::test
