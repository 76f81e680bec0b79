/*
 * Parses a Paradox data file held in memory and builds the header area of a new one. load reads
 * the bytes and hands them to parse, which runs parseHeader, parseFields and parseBlocks in that
 * order, because each step relies on sizes the one before has validated. Records are kept as
 * offsets into m_bytes, so readField and readRecord decode on demand and see what patch has
 * changed. buildDataHeader lays out the same areas in the order parseFields reads them.
 */
#include "platform/paradox/ParadoxFile.h"

#include "platform/files/FileSystem.h"
#include "platform/table/TableError.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace zam {

namespace {

// The field names start right behind this area, so a wrong width would make parseFields read them
// from the wrong place.
constexpr std::size_t TableNameBytes3 = 79;  // before 7.x
constexpr std::size_t TableNameBytes7 = 261; // 7.x

// Primary index and .Y files are refused here, as is a byte outside the enumeration, which ends in
// the default branch.
bool isDataLike(std::uint8_t fileType) {
    switch (static_cast<ParadoxFileType>(fileType)) {
    case ParadoxFileType::KeyedTable:
    case ParadoxFileType::UnkeyedTable:
    case ParadoxFileType::SecondaryNonInc:
    case ParadoxFileType::SecondaryInc:
    case ParadoxFileType::SecondaryNonIncG:
    case ParadoxFileType::CompositeInc:
        return true;
    default:
        return false;
    }
}

// With 0 refused, the smallest block has 1024 - 6 = 1018 bytes for records.
bool validBlockSize(std::uint8_t kb) {
    return kb == 1 || kb == 2 || kb == 3 || kb == 4 || kb == 8 || kb == 16 || kb == 32;
}

// Where several codes share a field type, the first is the one written.
constexpr std::pair<PxTypeCode, FieldType> TypeCodes[] = {
    {PxTypeCode::Alpha, FieldType::Alpha},       {PxTypeCode::Date, FieldType::Date},
    {PxTypeCode::Short, FieldType::Short},       {PxTypeCode::Long, FieldType::Long},
    {PxTypeCode::Currency, FieldType::Currency}, {PxTypeCode::Number, FieldType::Number},
    {PxTypeCode::Logical, FieldType::Logical},   {PxTypeCode::Memo, FieldType::Memo},
    {PxTypeCode::FmtMemo, FieldType::Memo},      {PxTypeCode::Blob, FieldType::Blob},
    {PxTypeCode::Ole, FieldType::Blob},          {PxTypeCode::Graphic, FieldType::Blob},
    {PxTypeCode::Time, FieldType::Time},         {PxTypeCode::Timestamp, FieldType::Timestamp},
    {PxTypeCode::AutoInc, FieldType::AutoInc},   {PxTypeCode::Bcd, FieldType::Bcd},
    {PxTypeCode::Bytes, FieldType::Bytes},
};

} // namespace

int fixedFieldSize(FieldType type) {
    switch (type) {
    case FieldType::Logical:
        return 1;
    case FieldType::Short:
        return 2;
    case FieldType::Long:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time:
        return 4;
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp:
        return 8;
    case FieldType::Bcd:
        return BcdRecordBytes;
    default:
        return 0;
    }
}

std::size_t tableNameBytes(std::uint8_t fileVersion) {
    return fileVersion >= FileVersion7 ? TableNameBytes7 : TableNameBytes3;
}

FieldType fieldTypeOf(std::uint8_t typeCode) {
    for (const auto& [code, type] : TypeCodes)
        if (std::uint8_t(code) == typeCode)
            return type;
    throw std::invalid_argument("unknown Paradox field type");
}

// Not a full inverse of fieldTypeOf: code 0x0F reads as Blob, but Blob gives 0x0D back. A field
// that must keep its exact code has to carry its typeCode along.
std::uint8_t typeCodeOf(FieldType type) {
    for (const auto& [code, fieldType] : TypeCodes)
        if (fieldType == type)
            return std::uint8_t(code);
    throw std::invalid_argument("unknown field type");
}

ParadoxFile ParadoxFile::load(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::vector<std::uint8_t> bytes;
    // Only the reading is wrapped. parse runs outside the try block, so its more exact causes
    // reach the caller unchanged.
    try {
        bytes = readWholeFile(file);
    } catch (const FileError&) {
        throw TableError(name, "Tabelle nicht gefunden oder nicht lesbar");
    }
    return parse(std::move(bytes), name);
}

ParadoxFile ParadoxFile::parse(std::vector<std::uint8_t> bytes, std::string tableName) {
    ParadoxFile file;
    file.m_tableName = std::move(tableName);
    file.m_bytes = std::move(bytes);
    file.parseHeader();
    file.parseFields();
    file.parseBlocks();
    return file;
}

void ParadoxFile::parseHeader() {
    const auto corrupt = [this](const std::string& what) {
        return TableError(m_tableName, "Tabelle ist beschädigt: " + what);
    };
    const std::uint8_t* b = m_bytes.data();
    // The size is tested first, so a short file is refused before its type byte is read. From here
    // on the offsets below FixedEnd are within the buffer.
    if (m_bytes.size() < pxoffset::FixedEnd || !isDataLike(b[pxoffset::FileType]))
        throw TableError(m_tableName, "Datei ist keine Paradox-Tabelle");
    ParadoxHeader& h = m_header;
    h.recordSize = getLe16(b + pxoffset::RecordSize);
    h.headerSize = getLe16(b + pxoffset::HeaderSize);
    h.fileType = b[pxoffset::FileType];
    h.blockSizeKb = b[pxoffset::BlockSizeKb];
    h.recordCount = getLe32(b + pxoffset::RecordCount);
    h.usedBlocks = getLe16(b + pxoffset::UsedBlocks);
    h.fileBlocks = getLe16(b + pxoffset::FileBlocks);
    h.firstBlock = getLe16(b + pxoffset::FirstBlock);
    h.lastBlock = getLe16(b + pxoffset::LastBlock);
    h.fieldCount = getLe16(b + pxoffset::FieldCount);
    h.keyFieldCount = getLe16(b + pxoffset::KeyFieldCount);
    h.encryption1 = getLe32(b + pxoffset::Encryption1);
    h.sortOrder = b[pxoffset::SortOrder];
    h.writeProtected = b[pxoffset::WriteProtected];
    h.fileVersion = b[pxoffset::FileVersion];
    h.autoIncrement = getLe32(b + pxoffset::AutoIncrement);
    h.indexUpdateRequired = b[pxoffset::IndexUpdateRequired];
    if (h.fileVersion < 3 || h.fileVersion > FileVersion7)
        throw TableError(m_tableName, "Datei ist keine Paradox-Tabelle (unbekannte Version)");
    h.hasExtension = h.fileVersion >= 5;
    // A record size of 0 would later be a divisor in parseBlocks, and the key fields are a part of
    // the fields, so they cannot outnumber them.
    if (h.recordSize == 0 || h.fieldCount == 0 || h.keyFieldCount > h.fieldCount)
        throw corrupt("ungültiger Dateikopf");
    if (!validBlockSize(h.blockSizeKb))
        throw corrupt("ungültige Blockgröße");
    // This must come before the extension is read: it proves that the bytes up to ExtensionEnd
    // exist in a file of version 5 or later. It also lets parseFields use headerSize as its limit
    // without looking at the file size again.
    if (h.headerSize < (h.hasExtension ? pxoffset::ExtensionEnd : pxoffset::FixedEnd) ||
        h.headerSize > m_bytes.size())
        throw corrupt("ungültige Kopfgröße");
    // Guarantees that at least one record fits in a block, so the records-per-block figure in
    // parseBlocks is never 0.
    if (h.recordSize > h.blockSize() - BlockHeaderBytes)
        throw corrupt("Satzlänge größer als ein Block");
    if (h.hasExtension) {
        h.encryption2 = getLe32(b + pxoffset::Encryption2);
        h.codePage = getLe16(b + pxoffset::CodePage);
    }
}

void ParadoxFile::parseFields() {
    const auto corrupt = [this](const std::string& what) {
        return TableError(m_tableName, "Tabelle ist beschädigt: " + what);
    };
    const ParadoxHeader& h = m_header;
    const std::uint8_t* b = m_bytes.data();
    const std::size_t end = h.headerSize;
    // The areas follow one another without gaps. In a 7.x file with 10 fields the descriptors take
    // bytes 120 to 139, the 44 pointer bytes end at 183, the table name fills the next 261, and
    // the field names start at 445.
    std::size_t pos = h.hasExtension ? pxoffset::ExtensionEnd : pxoffset::FixedEnd;
    if (pos + 2u * h.fieldCount > end)
        throw corrupt("Feldbeschreibungen außerhalb des Dateikopfs");
    int offset = 0;
    for (int i = 0; i < h.fieldCount; ++i, pos += 2) {
        ParadoxField f;
        f.typeCode = b[pos];
        f.sizeByte = b[pos + 1];
        try {
            f.type = fieldTypeOf(f.typeCode);
        } catch (const std::invalid_argument&) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", f.typeCode);
            throw TableError(m_tableName, std::string("Feldtyp ") + code + " wird nicht unterstützt");
        }
        // A BCD field's size byte holds its decimals.
        const int fixed = fixedFieldSize(f.type);
        // For BCD the fixed 17 bytes are used, so the length test below cannot fail for it. Other
        // types take the size byte, and a Long whose byte says 2 is refused there.
        f.size = f.type == FieldType::Bcd ? fixed : f.sizeByte;
        if (f.size == 0)
            throw corrupt("Feld mit Länge 0");
        if (fixed != 0 && f.size != fixed)
            throw corrupt("Feldlänge passt nicht zum Feldtyp");
        // Fields lie back to back in the record, so an offset is the sum of the sizes before it.
        f.offset = offset;
        offset += f.size;
        m_fields.push_back(std::move(f));
    }
    // Once the sum matches, no field reaches beyond its record, which the decoding relies on when
    // it adds f.offset to a record's start.
    if (offset != h.recordSize)
        throw corrupt("Satzlänge passt nicht zu den Feldern");

    pos += 4 + 4u * h.fieldCount; // table name pointer, field name pointers (run-time values)
    const std::size_t nameBytes = tableNameBytes(h.fileVersion);
    if (pos + nameBytes > end)
        throw corrupt("Feldnamen außerhalb des Dateikopfs");
    // The search stops at the end of the header, not of the file, so a string without a terminator
    // is reported instead of running into the data blocks. A start at the very end fails in the
    // same way.
    const auto readString = [&](std::size_t from) {
        const auto* first = b + from;
        const auto* last = std::find(first, b + end, std::uint8_t{0});
        if (last == b + end)
            throw corrupt("Feldnamen außerhalb des Dateikopfs");
        return std::string(first, last);
    };
    m_header.tableName = readString(pos);
    pos += nameBytes;
    for (ParadoxField& f : m_fields) {
        const std::string raw = readString(pos);
        // Advances by the stored bytes, not by the UTF-8 name, which can be longer. The next name
        // can only be found this way, as the header gives no usable positions.
        pos += raw.size() + 1;
        f.name = codePageToUtf8(raw, h.codePage);
    }
    // A header that ends before or right after the field numbers leaves the sort order name empty,
    // which is not an error.
    if (h.hasExtension && pos + 2u * h.fieldCount < end) {
        pos += 2u * h.fieldCount; // field numbers
        m_header.sortOrderName = readString(pos);
    }
}

// Block numbers start at 1, and 0 only marks the end of the chain, so it must not be passed. With
// a 2048-byte header and 4 KB blocks, block 3 starts at 2048 + 2 * 4096 = 10240.
std::size_t ParadoxFile::blockOffset(std::uint16_t block) const {
    return m_header.headerSize + std::size_t(block - 1) * m_header.blockSize();
}

// Reads without a bounds test; parseBlocks checks the number and the offset before it calls this.
ParadoxBlockHeader ParadoxFile::blockHeader(std::uint16_t block) const {
    const std::uint8_t* p = m_bytes.data() + blockOffset(block);
    return {getLe16(p), getLe16(p + 2), static_cast<std::int16_t>(getLe16(p + 4))};
}

// Follows the next links from the first block and lists the records in that order, which can
// differ from their order in the file. Blocks outside the chain are not looked at.
void ParadoxFile::parseBlocks() {
    const auto corrupt = [this](const std::string& what) {
        return TableError(m_tableName, "Tabelle ist beschädigt: " + what);
    };
    const ParadoxHeader& h = m_header;
    const int recordSize = h.recordSize;
    const int perBlock = (h.blockSize() - BlockHeaderBytes) / recordSize;
    // One entry more than there are blocks, because the numbers start at 1.
    std::vector<bool> seen(std::size_t(h.fileBlocks) + 1, false);
    std::uint16_t previous = 0;
    for (std::uint16_t block = h.firstBlock; block != 0;) {
        // Has to precede the lookup in seen and the reading of the block header, as both use the
        // number unchecked.
        if (block > h.fileBlocks || blockOffset(block) + BlockHeaderBytes > m_bytes.size())
            throw corrupt("Blockverweis außerhalb der Datei");
        // Without this test a link back to an earlier block could keep the loop running forever.
        if (seen[block])
            throw corrupt("Blockkette enthält eine Schleife");
        seen[block] = true;
        const ParadoxBlockHeader bh = blockHeader(block);
        // The back link must name the block just left; for the first block that is 0.
        if (bh.prev != previous)
            throw corrupt("Blockkette ist inkonsistent");
        // Division truncates toward zero, so only exact multiples give a true count. With 20-byte
        // records, 40 means 3 records and -20 means none, but -5 would come out as 1 and is
        // refused here.
        if (bh.addDataSize % recordSize != 0)
            throw corrupt("ungültige Satzanzahl in einem Block");
        const int count = bh.records(recordSize);
        if (count < 0 || count > perBlock)
            throw corrupt("ungültige Satzanzahl in einem Block");
        const std::size_t first = blockOffset(block) + BlockHeaderBytes;
        // Only the records have to be inside the file; the last block may end early in its free
        // space.
        if (first + std::size_t(count) * recordSize > m_bytes.size())
            throw corrupt("Datei ist unvollständig");
        for (int slot = 0; slot < count; ++slot)
            m_records.push_back(
                {block, static_cast<std::uint16_t>(slot), first + std::size_t(slot) * recordSize});
        m_chain.push_back(block);
        previous = block;
        block = bh.next;
    }
    if (m_records.size() != h.recordCount)
        throw corrupt("Satzanzahl im Dateikopf passt nicht zu den Datenblöcken");
    // In a table without data blocks there is nothing to compare, so the stored last block is not
    // tested.
    if (!m_chain.empty() && m_chain.back() != h.lastBlock)
        throw corrupt("letzter Block im Dateikopf passt nicht zur Blockkette");
}

TableSchema ParadoxFile::schema() const {
    TableSchema schema;
    for (const ParadoxField& f : m_fields)
        schema.fields.push_back({f.name, f.type, f.size});
    schema.keyFieldCount = m_header.keyFieldCount;
    return schema;
}

Value ParadoxFile::readField(std::size_t row, int field) const {
    // A wrong field number throws std::out_of_range. The row is not checked, so it must be below
    // the size of records().
    const ParadoxField& f = m_fields.at(static_cast<std::size_t>(field));
    return decodeField(f, recordBytes(row) + f.offset, m_header.codePage);
}

Record ParadoxFile::readRecord(std::size_t row) const {
    Record record;
    record.reserve(m_fields.size());
    const std::uint8_t* data = recordBytes(row);
    for (const ParadoxField& f : m_fields)
        record.push_back(decodeField(f, data + f.offset, m_header.codePage));
    return record;
}

// The length of the image never changes, so the record offsets stay valid. The parsed header is
// not refreshed: patching header bytes would leave header() with the old values. On a throw
// nothing has been written.
void ParadoxFile::patch(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    if (offset + bytes.size() > m_bytes.size())
        throw std::out_of_range("patch outside the file image");
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The other header bytes keep their contents. The buffer must reach past the autoincrement value,
// that is at least 0x4D bytes.
void storeHeaderCounters(const ParadoxHeader& h, std::uint8_t* b) {
    putLe32(b + pxoffset::RecordCount, h.recordCount);
    putLe16(b + pxoffset::UsedBlocks, h.usedBlocks);
    putLe16(b + pxoffset::FileBlocks, h.fileBlocks);
    putLe16(b + pxoffset::FirstBlock, h.firstBlock);
    putLe16(b + pxoffset::LastBlock, h.lastBlock);
    putLe32(b + pxoffset::AutoIncrement, h.autoIncrement);
}

std::vector<std::uint8_t> buildDataHeader(ParadoxHeader& h, const std::vector<ParadoxField>& fields) {
    const int codePage = h.codePage ? h.codePage : 1252;
    // Names are encoded before anything is laid out, because the size depends on their length in
    // the code page. A character that it lacks stops the build here.
    std::vector<std::uint8_t> names;
    for (const ParadoxField& f : fields) {
        const auto raw = utf8ToCodePage(f.name, codePage);
        if (!raw)
            throw TableError(h.tableName, "Feldname '" + f.name + "' ist in der Codeseite nicht darstellbar");
        names.insert(names.end(), raw->begin(), raw->end());
        names.push_back(0);
    }
    // Terms in file order: fixed part and extension, descriptors, pointers, table name, field
    // names, field numbers, sort order name with its terminator. Ten fields with 80 bytes of names
    // and an 8-character sort order name need 554 bytes, rounded up to 2048 below.
    const std::size_t used = pxoffset::ExtensionEnd + 2 * fields.size() + 4 + 4 * fields.size() +
                             TableNameBytes7 + names.size() + 2 * fields.size() + h.sortOrderName.size() + 1;
    if (h.headerSize == 0)
        h.headerSize = static_cast<std::uint16_t>((used + 2047) / 2048 * 2048);
    // A size set by the caller is kept, not enlarged. After this test the writes below stay inside
    // the buffer.
    if (used > h.headerSize)
        throw TableError(h.tableName, "Dateikopf ist zu klein für die Felder");

    // The zero fill does real work: it supplies the pointer area, the second encryption value and
    // the terminators of the table name and the sort order name, none of which are written later.
    std::vector<std::uint8_t> out(h.headerSize, 0);
    std::uint8_t* b = out.data();
    putLe16(b + pxoffset::RecordSize, h.recordSize);
    putLe16(b + pxoffset::HeaderSize, h.headerSize);
    b[pxoffset::FileType] = h.fileType;
    b[pxoffset::BlockSizeKb] = h.blockSizeKb;
    storeHeaderCounters(h, b);
    putLe16(b + pxoffset::FieldCount, static_cast<std::uint16_t>(fields.size()));
    putLe16(b + pxoffset::KeyFieldCount, h.keyFieldCount);
    // Does not make the table count as encrypted: with the extension present, encrypted() looks at
    // the second value, which stays 0.
    putLe32(b + pxoffset::Encryption1, 0xFF00FF00u); // what 4.x+ engines store when unencrypted
    b[pxoffset::SortOrder] = h.sortOrder;
    b[pxoffset::WriteProtected] = 0;
    b[pxoffset::FileVersion] = FileVersion7;
    putLe16(b + pxoffset::MaxBlocks, 1);
    b[0x3E] = 0x1F; // constant in every engine-written 7.x header
    b[0x3F] = 0x0F;
    b[pxoffset::IndexUpdateRequired] = 0;
    b[0x56] = 0x20;
    putLe16(b + pxoffset::FileVersionId3, 0x010C);
    putLe16(b + pxoffset::FileVersionId4, 0x010C);
    // One above the highest field number written below, so 10 fields give 11.
    putLe16(b + pxoffset::HiFieldId, static_cast<std::uint16_t>(fields.size() + 1));
    putLe16(b + pxoffset::CodePage, static_cast<std::uint16_t>(codePage));
    b[0x6C] = 0x01;
    b[0x6D] = 0x01;
    b[0x70] = 0x01;

    std::size_t pos = pxoffset::ExtensionEnd;
    for (const ParadoxField& f : fields) {
        // The field's own code is written instead of one derived from its type, so kinds that
        // share a type stay distinct.
        b[pos++] = f.typeCode;
        b[pos++] = f.sizeByte;
    }
    // Steps over the pointers, which parseFields skips as well.
    pos += 4 + 4 * fields.size();
    // Cut to 260 bytes so that at least one zero remains in the 261-byte area to end the name.
    const std::string tableName = h.tableName.substr(0, TableNameBytes7 - 1);
    std::copy(tableName.begin(), tableName.end(), b + pos);
    pos += TableNameBytes7;
    std::copy(names.begin(), names.end(), b + pos);
    pos += names.size();
    // Field numbers count from 1, unlike the 0-based positions in the vector.
    for (std::size_t i = 0; i < fields.size(); ++i, pos += 2)
        putLe16(b + pos, static_cast<std::uint16_t>(i + 1));
    std::copy(h.sortOrderName.begin(), h.sortOrderName.end(), b + pos);
    // Brings the caller's header in line with the bytes just built, whatever version, code page or
    // field count it held before.
    h.fieldCount = static_cast<std::uint16_t>(fields.size());
    h.fileVersion = FileVersion7;
    h.hasExtension = true;
    h.codePage = static_cast<std::uint16_t>(codePage);
    return out;
}

} // namespace zam
