#pragma once

#include "platform/table/RecordStore.h"
#include "platform/table/TableSchema.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zam {

struct ParadoxTableOptions {
    int blockSizeKb = 2; // 2 or 4
    // The sort order German installations use for code page 1252 tables.
    std::uint8_t sortOrder = 0x62;
    std::string sortOrderName = "ANSIINTL";
    int bcdDecimals = 2;      // decimals of BCD fields (the schema gives only their record size)
    bool writeIndexes = true; // .PX and the schema's secondary indexes
};

// Creates (or replaces, atomically) a 7.x table with code page 1252 holding
// `records`, sorted by the primary key when the schema has one; blank
// autoincrement fields get the next numbers. Then writes its index files.
// Raises TableError for duplicate keys and values the fields cannot hold
// before anything is written; a failure while writing leaves no partial file.
void writeParadoxTable(const std::filesystem::path& dbFile, const TableSchema& schema,
                       const std::vector<Record>& records, const ParadoxTableOptions& opts = {});

} // namespace zam
