#pragma once

#include "platform/paradox/ParadoxFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// Builds the bytes of a table's index files from its data, laid out as the
// engine lays out a freshly built index:
//  - .PX: one entry per data block in chain order (key of the block's first
//    record, block number, records in the block); .Ynn/.YGn likewise over the
//    blocks of the .Xnn/.XGn file. Leaf and upper-level blocks hold one entry
//    less than fits; upper levels carry the first key of each child block and
//    the records below it; the root is block 1, then each level in turn, all
//    blocks chained in file order.
//  - .Xnn/.XGn: a data file of (index fields, primary key fields, "Blk Num")
//    records sorted by index fields, then primary key; blocks filled up.
//
// Header bytes the engine keeps for itself (change counters, memory pointers
// saved with the header, the name the file was created under, the block size
// of .PX/.Y files) cannot be derived from the table: they are carried over
// from `previous`, the file being replaced, when there is one.
struct IndexFileBasis {
    std::string fileName;                              // stored in a fresh header
    const std::vector<std::uint8_t>* previous = nullptr; // the file being replaced, or null
    int blockSizeKb = 2;                               // .PX/.Y files without a previous file
};

struct SecondaryIndexSpec {
    std::string name;        // stored in .XGn files; an .Xnn index is named after its field
    std::vector<int> fields; // field numbers of the table, from 0
    bool composite = true;   // .XGn/.YGn; false: .Xnn/.Ynn (one field, case-sensitive)
    bool caseInsensitive = false;
    bool maintained = true;  // kept up to date by the engine (incremental)
};

struct SecondaryIndexImages {
    std::vector<std::uint8_t> x;
    std::vector<std::uint8_t> y;
};

// Both raise TableError naming the table for data they cannot index safely
// (see the sort order notes in the implementation) or a layout they do not know.
std::vector<std::uint8_t> buildPrimaryIndex(const ParadoxFile& table, const IndexFileBasis& px);
SecondaryIndexImages buildSecondaryIndex(const ParadoxFile& table, const SecondaryIndexSpec& spec,
                                         const IndexFileBasis& x, const IndexFileBasis& y);

} // namespace zam
