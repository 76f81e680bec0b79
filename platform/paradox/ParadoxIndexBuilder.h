#pragma once

#include "platform/paradox/ParadoxFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// Header offsets that index files use besides those of ParadoxFile.h.
namespace pxindex {
inline constexpr std::size_t WriteCounter = 0x12; // u16, an engine counter
inline constexpr std::size_t FirstIndexField =
    0x15; // u8, .X files: table field number (from 1) of the first index field
inline constexpr std::size_t TableChangeCount =
    0x2C;                                          // u8: .PX/.Y files the table's change count; .X files 0xFF
inline constexpr std::size_t TableCounters = 0x2E; // 2 bytes, .X files: the table's change counts, swapped
inline constexpr std::size_t EngineCounter = 0x49; // u32
inline constexpr std::size_t HeaderEnd = 0x51;     // u16, end of the header bytes in use
inline constexpr std::size_t IndexFlags = 0x55;    // u8, .X files: bit 0 case-insensitive
inline constexpr std::size_t HiFieldId = 0x64;     // u16, .X files
inline constexpr std::size_t FieldNumbersAt = 0x66;  // u16 from VariablePartBase, .X files
inline constexpr std::size_t IndexNameAt = 0x68;     // u16 from VariablePartBase; 0 without a name
inline constexpr std::size_t ExtensionFlags = 0x6C;  // u16, .X files
inline constexpr std::size_t SortOrderNameAt = 0x6E; // u16 from VariablePartBase, .X files
inline constexpr std::size_t VariablePartBase = 0x58;
inline constexpr std::uint8_t CaseInsensitive = 0x01; // in IndexFlags
inline constexpr std::uint16_t Descending = 0x8000;   // in a field number of the field number list
} // namespace pxindex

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
    std::string fileName;                                // stored in a fresh header
    const std::vector<std::uint8_t>* previous = nullptr; // the file being replaced, or null
    int blockSizeKb = 2;                                 // .PX/.Y files without a previous file
};

struct SecondaryIndexLayout {
    std::string name;        // stored in .XGn files; an .Xnn index is named after its field
    std::vector<int> fields; // field numbers of the table, from 0
    bool composite = true;   // .XGn/.YGn; false: .Xnn/.Ynn (one field, case-sensitive)
    bool caseInsensitive = false;
    bool maintained = true; // kept up to date by the engine (incremental)
};

struct SecondaryIndexImages {
    std::vector<std::uint8_t> x;
    std::vector<std::uint8_t> y;
};

// Both raise TableError naming the table for data they cannot index safely
// (see the sort order notes in the implementation) or a layout they do not know.
std::vector<std::uint8_t> buildPrimaryIndex(const ParadoxFile& table, const IndexFileBasis& px);
SecondaryIndexImages buildSecondaryIndex(const ParadoxFile& table, const SecondaryIndexLayout& definition,
                                         const IndexFileBasis& x, const IndexFileBasis& y);

} // namespace zam
