#pragma once

#include "platform/table/Table.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zam::test {

// Shaped like the tax key table: key "Schlüssel", index "-Prozent" over
// ("Prozent", "Schlüssel").
inline TableSchema taxKeySchema() {
    TableSchema schema;
    schema.fields = {{"Schlüssel", FieldType::Long, 4},
                     {"Prozent", FieldType::Number, 8},
                     {"Bezeichnung", FieldType::Alpha, 40}};
    schema.keyFieldCount = 1;
    schema.secondaryIndexes = {{"-Prozent", {1, 0}, false}};
    return schema;
}

inline Record taxKey(std::int64_t key, double percent, std::string text) {
    return {key, percent, std::move(text)};
}

// Shaped like the customer price table: key ("Identnummer", "Kunden-Nr").
inline TableSchema priceSchema() {
    TableSchema schema;
    schema.fields = {{"Identnummer", FieldType::Long, 4},
                     {"Kunden-Nr", FieldType::Long, 4},
                     {"VKPreis Netto", FieldType::Number, 8},
                     {"VKPreis Brutto", FieldType::Number, 8}};
    schema.keyFieldCount = 2;
    return schema;
}

inline Record price(std::int64_t id, std::int64_t customer, double net) {
    return {id, customer, net, Value{}};
}

// Opens `table` over a new MemoryStore and returns the store (owned by the table).
inline MemoryStore& openMemory(TTable& table, TableSchema schema, std::vector<Record> records,
                               const std::string& name = "TEST.DB") {
    auto store = std::make_unique<MemoryStore>(std::move(schema), std::move(records), name);
    MemoryStore& ref = *store;
    table.TableName = name;
    table.OpenWith(std::move(store));
    return ref;
}

// The values of one field over the table's current order and range.
inline std::vector<std::int64_t> column(TTable& table, const std::string& field) {
    std::vector<std::int64_t> values;
    for (table.First(); !table.Eof(); table.Next())
        values.push_back(table.FieldByName(field).AsInteger());
    return values;
}

} // namespace zam::test
