#pragma once

#include "platform/table/TableSchema.h"

#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The secondary indexes of the product's tables that this tool relies on by
// name. A table's index files on disk take precedence; the catalog stands in
// when a table was copied without them, and tells the demo generator which
// index files to write.
struct CatalogIndex {
    std::string table;               // file name, e.g. "STSTEUER.DB"
    std::string name;                // e.g. "-Prozent"
    std::vector<std::string> fields; // field names, in index order
};

const std::vector<CatalogIndex>& indexCatalog();

// The catalog's indexes of the table `tableFile` (matched without regard to
// case), with field numbers taken from `schema`; an index naming a field the
// table lacks is left out.
std::vector<IndexDef> catalogIndexesFor(std::string_view tableFile, const TableSchema& schema);

} // namespace zam
