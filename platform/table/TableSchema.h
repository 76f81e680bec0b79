#pragma once

#include "platform/table/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct FieldDef {
    std::string name; // UTF-8, verbatim (blanks, hyphens, umlauts)
    FieldType type = FieldType::Alpha;
    int size = 0; // bytes in the record
};

struct IndexDef {
    std::string name;        // e.g. "-Prozent"; empty for the primary index
    std::vector<int> fields; // field numbers, in index order
    bool caseInsensitive = false;
};

struct TableSchema {
    std::vector<FieldDef> fields;
    int keyFieldCount = 0; // leading fields forming the primary index; 0: unkeyed
    std::vector<IndexDef> secondaryIndexes;

    // Field number by name (exact match first, then without regard to case); -1 when absent.
    int fieldIndex(std::string_view name) const;
    const IndexDef* findIndex(std::string_view name) const; // secondary index by name, case-insensitive
};

// The names of a ";"-separated list of fields, each without surrounding blanks;
// empty names are left out.
std::vector<std::string> splitFieldNames(const std::string& names);

} // namespace zam
