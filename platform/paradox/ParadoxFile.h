#pragma once

#include "platform/files/CodePage.h"
#include "platform/table/RecordStore.h"
#include "platform/table/TableSchema.h"
#include "platform/table/Value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Byte offsets of the fixed part of a Paradox file header (little endian).
namespace pxoffset {
inline constexpr std::size_t RecordSize = 0x00;     // u16
inline constexpr std::size_t HeaderSize = 0x02;     // u16
inline constexpr std::size_t FileType = 0x04;       // u8
inline constexpr std::size_t BlockSizeKb = 0x05;    // u8
inline constexpr std::size_t RecordCount = 0x06;    // u32
inline constexpr std::size_t UsedBlocks = 0x0A;     // u16, blocks in use (next free block number - 1)
inline constexpr std::size_t FileBlocks = 0x0C;     // u16
inline constexpr std::size_t FirstBlock = 0x0E;     // u16
inline constexpr std::size_t LastBlock = 0x10;      // u16
inline constexpr std::size_t IndexRoot = 0x1E;      // u16, index files
inline constexpr std::size_t IndexLevels = 0x20;    // u8, index files
inline constexpr std::size_t FieldCount = 0x21;     // u16
inline constexpr std::size_t KeyFieldCount = 0x23;  // u16
inline constexpr std::size_t Encryption1 = 0x25;    // u32, 3.x tables
inline constexpr std::size_t SortOrder = 0x29;      // u8
inline constexpr std::size_t ChangeCount1 = 0x2D;   // u8
inline constexpr std::size_t ChangeCount2 = 0x2E;   // u8
inline constexpr std::size_t WriteProtected = 0x38; // u8
inline constexpr std::size_t FileVersion = 0x39;    // u8: 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10/11 = 5.x, 12 = 7.x
inline constexpr std::size_t MaxBlocks = 0x3A;      // u16
inline constexpr std::size_t AutoIncrement = 0x49;  // u32, last value handed out
inline constexpr std::size_t IndexUpdateRequired = 0x4F; // u8
inline constexpr std::size_t FixedEnd = 0x58;            // end of the part every file has
// 4.x extension of data-like files (types 0, 2, 3, 5, 6, 8 from version 5 on)
inline constexpr std::size_t FileVersionId3 = 0x58; // u16
inline constexpr std::size_t FileVersionId4 = 0x5A; // u16
inline constexpr std::size_t Encryption2 = 0x5C;    // u32
inline constexpr std::size_t FileUpdateTime = 0x60; // u32
inline constexpr std::size_t HiFieldId = 0x64;      // u16
inline constexpr std::size_t CodePage = 0x6A;       // u16
inline constexpr std::size_t ExtensionEnd = 0x78;
} // namespace pxoffset

enum class ParadoxFileType : std::uint8_t {
    KeyedTable = 0,
    PrimaryIndex = 1,
    UnkeyedTable = 2,
    SecondaryNonInc = 3,
    SecondaryIndex = 4, // .Ynn
    SecondaryInc = 5,   // .Xnn
    SecondaryNonIncG = 6,
    CompositeIndex = 7, // .YGn
    CompositeInc = 8,   // .XGn
};

// Field type codes of the descriptor table.
enum class PxTypeCode : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FmtMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

inline constexpr int BcdRecordBytes = 17; // whatever the decimals its descriptor gives
inline constexpr int BlobLinkBytes = 10;  // offset, length, modification number at the end of a blob field

// Bytes a field takes in the record where its type fixes them; 0 where the
// descriptor's size byte gives them (texts, bytes, memos and blobs).
int fixedFieldSize(FieldType type);

inline constexpr std::uint8_t FileVersion7 = 0x0C;

// Bytes of the table name in a header of this file version.
std::size_t tableNameBytes(std::uint8_t fileVersion);

struct ParadoxHeader {
    std::uint16_t recordSize = 0;
    std::uint16_t headerSize = 0;
    std::uint8_t fileType = 0;
    std::uint8_t blockSizeKb = 0;
    std::uint32_t recordCount = 0;
    std::uint16_t usedBlocks = 0;
    std::uint16_t fileBlocks = 0;
    std::uint16_t firstBlock = 0;
    std::uint16_t lastBlock = 0;
    std::uint16_t fieldCount = 0;
    std::uint16_t keyFieldCount = 0;
    std::uint32_t encryption1 = 0;
    std::uint8_t sortOrder = 0;
    std::uint8_t writeProtected = 0;
    std::uint8_t fileVersion = 0;
    std::uint32_t autoIncrement = 0;
    std::uint8_t indexUpdateRequired = 0;
    bool hasExtension = false;     // the 4.x part at 0x58..0x77 is present
    std::uint32_t encryption2 = 0; // 0 without extension
    std::uint16_t codePage = 0;    // 0 without extension
    std::string tableName;         // as stored (code page bytes)
    std::string sortOrderName;     // e.g. "ANSIINTL"; empty for 3.x files

    int blockSize() const { return blockSizeKb * 1024; }
    bool encrypted() const { return hasExtension ? encryption2 != 0 : encryption1 != 0; }
    bool isKeyed() const { return fileType == static_cast<std::uint8_t>(ParadoxFileType::KeyedTable); }
};

struct ParadoxField {
    std::string name;          // UTF-8
    std::uint8_t typeCode = 0; // PxTypeCode
    std::uint8_t sizeByte = 0; // descriptor size byte (decimals for BCD)
    int size = 0;              // bytes in the record
    int offset = 0;            // offset in the record
    FieldType type = FieldType::Alpha;
};

struct ParadoxBlockHeader {
    std::uint16_t next = 0;
    std::uint16_t prev = 0;
    std::int16_t addDataSize = 0; // (records in block - 1) * record size

    int records(int recordSize) const { return addDataSize / recordSize + 1; }
};
inline constexpr int BlockHeaderBytes = 6;

// Where one record lives.
struct ParadoxRecordRef {
    std::uint16_t block = 0; // 1-based block number
    std::uint16_t slot = 0;  // 0-based record slot in the block
    std::size_t offset = 0;  // file offset of the record's first byte
};

// A whole Paradox data file parsed in memory: header, fields and the records
// in block-chain order (primary-key order for a keyed table). Every
// inconsistency found while parsing raises TableError naming the table.
class ParadoxFile {
public:
    static ParadoxFile load(const std::filesystem::path& file);
    static ParadoxFile parse(std::vector<std::uint8_t> bytes, std::string tableName);

    const std::string& tableName() const { return m_tableName; }
    const ParadoxHeader& header() const { return m_header; }
    const std::vector<ParadoxField>& fields() const { return m_fields; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    const std::vector<ParadoxRecordRef>& records() const { return m_records; }
    const std::vector<std::uint16_t>& blockChain() const { return m_chain; }
    TableSchema schema() const; // fields and key field count; no secondary indexes

    std::size_t blockOffset(std::uint16_t block) const;
    ParadoxBlockHeader blockHeader(std::uint16_t block) const;
    const std::uint8_t* recordBytes(std::size_t row) const { return m_bytes.data() + m_records[row].offset; }
    Value readField(std::size_t row, int field) const;
    Record readRecord(std::size_t row) const;

    // Mirrors bytes written to the file in place (record fields only; the
    // block structure stays as parsed).
    void patch(std::size_t offset, const std::vector<std::uint8_t>& bytes);

private:
    void parseHeader();
    void parseFields();
    void parseBlocks();

    std::string m_tableName;
    std::vector<std::uint8_t> m_bytes;
    ParadoxHeader m_header;
    std::vector<ParadoxField> m_fields;
    std::vector<std::uint16_t> m_chain;
    std::vector<ParadoxRecordRef> m_records;
};

// Field values. decode reads field.size bytes; a blank field (all zero) is
// monostate. Memo and other blob kinds yield the leader text (memo kinds) or
// monostate (binary kinds); their blob file is never read.
Value decodeField(const ParadoxField& field, const std::uint8_t* data, int codePage);

// Writes field.size bytes for value; monostate writes a blank field. Throws
// TableError(table, cause) for a value the field cannot hold (range, length,
// a character missing in the code page, blob kinds).
void encodeField(const ParadoxField& field, const Value& value, std::uint8_t* out, int codePage,
                 const std::string& table);

// Orders two encoded values of a field as a plain byte order of the
// big-endian, sign-flipped encoding does (numbers, dates, logicals).
int compareEncoded(const ParadoxField& field, const std::uint8_t* a, const std::uint8_t* b);

FieldType fieldTypeOf(std::uint8_t typeCode); // throws std::invalid_argument for unknown codes
std::uint8_t typeCodeOf(FieldType type);

// Little-endian header access.
inline std::uint16_t getLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void putLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Builds the complete header area (header.headerSize bytes) of a 7.x
// data-like file: fixed part, extension, field descriptors, table name, field
// names, field numbers, sort order name. When header.headerSize is 0 it is set
// to the size needed, rounded up to whole 2 KB units.
std::vector<std::uint8_t> buildDataHeader(ParadoxHeader& header, const std::vector<ParadoxField>& fields);

// Writes the counters that change with the data (record count, used/file
// blocks, first/last block, autoincrement) into an existing header image.
void storeHeaderCounters(const ParadoxHeader& header, std::uint8_t* headerBytes);

} // namespace zam
