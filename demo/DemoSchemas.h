#pragma once

#include "platform/table/TableSchema.h"

#include <string>
#include <vector>

namespace zam {

// The layouts of the product's tables as the demo installation writes them
// (field names, types and sizes, key fields first).
struct DemoTableLayout {
    std::string file; // e.g. "ARTIKEL.DB"
    TableSchema schema;
};

const TableSchema& tenantListSchema(); // System/STMAND.DB

// Every table of a tenant directory, in a fixed order.
const std::vector<DemoTableLayout>& tenantTableLayouts();
const TableSchema& tenantTableSchema(const std::string& file);

} // namespace zam
