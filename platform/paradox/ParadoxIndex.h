#pragma once

#include "platform/paradox/ParadoxIndexBuilder.h"
#include "platform/table/TableSchema.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zam {

// Index files of a Paradox table FILE.DB: the primary index FILE.PX and the
// secondary indexes, FILE.Xnn/.Ynn (one field, nn = field number in hex) and
// FILE.XGn/.YGn (composite or case-insensitive, name stored in the file).
// File names are matched without regard to letter case.

// The files of one secondary index: FILE.Xnn/.XGn holds its definition and
// its records, FILE.Ynn/.YGn the tree over them. A missing file has the name
// its companion's spelling gives it.
struct SecondaryIndexFiles {
    std::filesystem::path x;
    std::filesystem::path y;
    bool xFound = false;
    bool yFound = false;
};

// The index files beside `dbFile`: FILE.PX (found, or the name it would
// have) and every secondary index that has at least one of its two files,
// in the order of their upper-cased extensions.
struct IndexFamily {
    std::filesystem::path primary;
    std::vector<SecondaryIndexFiles> secondary;

    // The file names missing from a secondary index that has only one of its files.
    std::vector<std::string> missingFiles() const;
};
IndexFamily indexFamilyOf(const std::filesystem::path& dbFile);

// The secondary indexes of `family` whose .X file is present, each with the
// definition its header gives. Unreadable or damaged .X files raise
// TableError naming the file.
struct SecondaryIndex {
    SecondaryIndexFiles files;
    SecondaryIndexLayout layout;
};
std::vector<SecondaryIndex> secondaryIndexesOnDisk(const IndexFamily& family, const TableSchema& schema);

// The secondary indexes whose files lie next to `dbFile`, in the order of
// their file names. Field numbers count from 0 in the order of `schema.fields`.
// Unreadable index files raise TableError naming the file.
std::vector<IndexDef> readSecondaryIndexes(const std::filesystem::path& dbFile, const TableSchema& schema);

// What a store fills into schema.secondaryIndexes at open: the indexes on
// disk, plus the catalog's indexes of this table whose name no file holds.
std::vector<IndexDef> secondaryIndexesOf(const std::filesystem::path& dbFile, const TableSchema& schema);

// Rewrites FILE.PX (keyed tables) and every secondary index file that lies
// next to `dbFile` from the table's data, each file atomically (temporary
// file in the same directory, then rename; permissions kept). Refuses with
// TableError, writing nothing, a table that is encrypted, write-protected or
// flagged as needing an index rebuild, or whose index family is incomplete.
void rebuildIndexFiles(const std::filesystem::path& dbFile);

// The contents of every index file of `table`, whose file is `dbFile`, built
// from the table's data (FILE.PX of a keyed table and each secondary index
// pair on disk). Header bytes the engine keeps are carried over from the
// files being replaced. A secondary index with only one of its files raises
// TableError naming the missing one: it cannot be rebuilt.
struct IndexFileImage {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
};
std::vector<IndexFileImage> indexFileImages(const ParadoxFile& table, const std::filesystem::path& dbFile);

// Writes the index files of a freshly written table: FILE.PX when the table
// is keyed and one .XGn/.YGn pair per entry of `secondaryIndexes` (numbered
// in list order from 0). Files of earlier indexes with those names are
// replaced.
void writeIndexFiles(const std::filesystem::path& dbFile, const std::vector<IndexDef>& secondaryIndexes);

} // namespace zam
