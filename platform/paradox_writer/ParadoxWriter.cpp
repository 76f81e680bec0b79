/*
 * Builds a whole Paradox table in memory from a schema and records, puts it in place with one
 * atomic replacement and then has the index files written. Field descriptions come first, since
 * the header and the encoding depend on their offsets. Each record is encoded once into a flat
 * buffer; sorting moves only record numbers, and the bytes are copied into blocks at the end. Bad
 * input is refused along the way, before the target file is touched.
 */
#include "platform/paradox_writer/ParadoxWriter.h"

#include "platform/files/FileSystem.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace zam {

namespace {

// Encoding, key comparison and the header must use the same code page, or stored text would be
// read back or sorted differently.
constexpr int WriterCodePage = 1252;

// Lays the fields out without gaps, each starting where the one before ends: two Alpha fields of
// 10 and 20 start at 0 and 10 and make a 30-byte record.
std::vector<ParadoxField> describeFields(const TableSchema& schema, const ParadoxTableOptions& opts,
                                         const std::string& table) {
    std::vector<ParadoxField> fields;
    int offset = 0;
    for (const FieldDef& def : schema.fields) {
        ParadoxField f;
        f.name = def.name;
        f.type = def.type;
        f.typeCode = typeCodeOf(def.type);
        const int fixed = fixedFieldSize(def.type);
        // For a type of fixed size the schema may leave the size at 0 or repeat the right one;
        // anything else is refused.
        if (fixed != 0 && def.size != 0 && def.size != fixed)
            throw TableError(table, "Feld '" + def.name + "' hat eine ungültige Länge");
        f.size = fixed != 0 ? fixed : def.size;
        // The size has to fit the single sizeByte. Types that end in a blob link need at least one
        // byte in front of it.
        if (f.size < 1 || f.size > 255 ||
            (def.type != FieldType::Alpha && def.type != FieldType::Bytes && fixed == 0 &&
             f.size <= BlobLinkBytes))
            throw TableError(table, "Feld '" + def.name + "' hat eine ungültige Länge");
        // For BCD this byte carries the number of decimals, which encodeBcd() reads, and not the
        // length.
        f.sizeByte = static_cast<std::uint8_t>(def.type == FieldType::Bcd ? opts.bcdDecimals : f.size);
        f.offset = offset;
        offset += f.size;
        fields.push_back(std::move(f));
    }
    // The header keeps the record size in 16 bits, and headerFor() takes the last field, so the
    // list must not be empty.
    if (fields.empty() || offset > 0xFFFF)
        throw TableError(table, "ungültige Feldliste");
    return fields;
}

// Primary-key order: numbers by value, texts without regard to case first.
int compareKeys(const std::vector<ParadoxField>& fields, int keyFields, const std::uint8_t* a,
                const std::uint8_t* b) {
    // The key is the first keyFields fields of the record; the first one that differs decides.
    for (int i = 0; i < keyFields; ++i) {
        const ParadoxField& f = fields[std::size_t(i)];
        int c = 0;
        if (f.type == FieldType::Alpha) {
            // Text that fills its field has no terminating zero, hence the bounded length.
            const std::string_view ta(
                reinterpret_cast<const char*>(a + f.offset),
                strnlen(reinterpret_cast<const char*>(a + f.offset), std::size_t(f.size)));
            const std::string_view tb(
                reinterpret_cast<const char*>(b + f.offset),
                strnlen(reinterpret_cast<const char*>(b + f.offset), std::size_t(f.size)));
            c = compareNoCase(codePageToUtf8(ta, WriterCodePage), codePageToUtf8(tb, WriterCodePage));
            // Keys that differ only in case are different keys. Raw bytes settle their order,
            // "ABC" before "abc", so keyOrder() does not report them as duplicates.
            if (c == 0)
                c = ta.compare(tb) < 0 ? -1 : ta.compare(tb) > 0 ? 1 : 0;
        } else {
            c = compareEncoded(f, a + f.offset, b + f.offset);
        }
        if (c != 0)
            return c;
    }
    return 0;
}

void checkShape(const TableSchema& schema, const ParadoxTableOptions& opts, const std::string& table) {
    if (opts.blockSizeKb != 2 && opts.blockSizeKb != 4)
        throw TableError(table, "Blockgröße muss 2 oder 4 KB sein");
    // compareKeys() indexes the field list up to this count, so it may not exceed the number of
    // fields.
    if (schema.keyFieldCount < 0 || std::size_t(schema.keyFieldCount) > schema.fields.size())
        throw TableError(table, "ungültige Anzahl Schlüsselfelder");
}

// The header of the new table, without the counters of its data.
ParadoxHeader headerFor(const TableSchema& schema, const std::vector<ParadoxField>& fields,
                        const ParadoxTableOptions& opts, const std::string& table) {
    ParadoxHeader h;
    h.tableName = table;
    h.fileType = static_cast<std::uint8_t>(schema.keyFieldCount > 0 ? ParadoxFileType::KeyedTable
                                                                    : ParadoxFileType::UnkeyedTable);
    // The end of the last field is the record length; describeFields() has made sure that it fits.
    h.recordSize = static_cast<std::uint16_t>(fields.back().offset + fields.back().size);
    h.blockSizeKb = static_cast<std::uint8_t>(opts.blockSizeKb);
    h.keyFieldCount = static_cast<std::uint16_t>(schema.keyFieldCount);
    h.sortOrder = opts.sortOrder;
    h.sortOrderName = opts.sortOrderName;
    h.codePage = WriterCodePage;
    // A record does not span blocks. This check also guarantees at least one record per block, so
    // tableImage() does not divide by zero.
    if (h.blockSize() - BlockHeaderBytes < h.recordSize)
        throw TableError(table, "Datensatz ist größer als ein Block");
    return h;
}

// The encoded records in the order they were given, with the highest autoincrement number for the
// table header.
struct EncodedRecords {
    std::vector<std::uint8_t> bytes; // one record after the other
    std::uint32_t lastAutoIncrement = 0;
};

// Every record encoded once; blank autoincrement fields get the numbers
// after the highest one given.
EncodedRecords encodeRecords(const std::vector<Record>& records, const std::vector<ParadoxField>& fields,
                             std::size_t recordSize, const std::string& table) {
    // The highest given number has to be known before the first blank is filled, hence two passes.
    // 5, blank, 9, blank becomes 5, 10, 9, 11 and leaves 11 as the last number. Without given
    // numbers, counting starts at 1. Several autoincrement fields would share this one counter.
    std::int64_t autoIncrement = 0;
    for (const Record& record : records) {
        if (record.size() != fields.size())
            throw TableError(table, "Datensatz hat nicht die Felder der Tabelle");
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (const auto* v = std::get_if<std::int64_t>(&record[i]);
                v && fields[i].type == FieldType::AutoInc)
                autoIncrement = std::max(autoIncrement, *v);
    }
    // Record r starts at r * recordSize; keyOrder() and tableImage() find it by the same rule.
    std::vector<std::uint8_t> bytes(records.size() * recordSize, 0);
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            Value value = records[r][i];
            if (fields[i].type == FieldType::AutoInc && isBlank(value))
                value = static_cast<std::int64_t>(++autoIncrement);
            encodeField(fields[i], value, bytes.data() + r * recordSize + std::size_t(fields[i].offset),
                        WriterCodePage, table);
        }
    }
    return {std::move(bytes), static_cast<std::uint32_t>(autoIncrement)};
}

// The records' order in the file: by primary key, which must be unique.
std::vector<std::size_t> keyOrder(const std::vector<std::uint8_t>& encoded, std::size_t recordSize,
                                  const std::vector<ParadoxField>& fields, int keyFields,
                                  const std::string& table) {
    std::vector<std::size_t> order(encoded.size() / recordSize);
    std::iota(order.begin(), order.end(), 0);
    // A table without a key keeps the order in which the records were given.
    if (keyFields == 0)
        return order;
    const auto at = [&](std::size_t r) { return encoded.data() + r * recordSize; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compareKeys(fields, keyFields, at(a), at(b)) < 0;
    });
    // Equal keys are neighbours after sorting, so comparing each record with the one before finds
    // every duplicate.
    for (std::size_t i = 1; i < order.size(); ++i)
        if (compareKeys(fields, keyFields, at(order[i - 1]), at(order[i])) == 0)
            throw TableError(table, "Schlüsselverletzung: ein Schlüssel kommt mehrfach vor");
    return order;
}

// Header and data blocks: the records in `order`, blocks filled up and chained in file order.
std::vector<std::uint8_t> tableImage(ParadoxHeader& h, const std::vector<ParadoxField>& fields,
                                     const std::vector<std::uint8_t>& encoded,
                                     const std::vector<std::size_t>& order) {
    const std::size_t recordSize = h.recordSize;
    const std::size_t blockSize = std::size_t(h.blockSize());
    const std::size_t perBlock = (blockSize - BlockHeaderBytes) / recordSize;
    // Rounded up: 25 records at 10 per block need (25 + 9) / 10 = 3 blocks, holding 10, 10 and 5.
    // No records give no blocks.
    const std::size_t blocks = (order.size() + perBlock - 1) / perBlock;
    // Block numbers and counts are 16 bits wide.
    if (blocks > 0xFFFF)
        throw TableError(h.tableName, "zu viele Datensätze für eine Tabelle");
    // The counters go into h before buildDataHeader() turns it into bytes; set later, they would
    // be missing from the image.
    h.recordCount = static_cast<std::uint32_t>(order.size());
    h.fileBlocks = h.usedBlocks = static_cast<std::uint16_t>(blocks);
    // Blocks are numbered from 1, and 0 means none, so an empty table has 0 as both first and last
    // block.
    h.firstBlock = blocks ? 1 : 0;
    h.lastBlock = static_cast<std::uint16_t>(blocks);
    std::vector<std::uint8_t> image = buildDataHeader(h, fields);
    const std::size_t dataStart = image.size();
    // Filled with zeros, so the space behind a block's last record is zero.
    image.resize(dataStart + blocks * blockSize, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t* block = image.data() + dataStart + b * blockSize;
        const std::size_t first = b * perBlock;
        const std::size_t count = std::min(perBlock, order.size() - first);
        // Next and previous block, by number. With three blocks, the first holds 2 and 0, the
        // second 3 and 1, the third 0 and 2.
        putLe16(block, static_cast<std::uint16_t>(b + 1 < blocks ? b + 2 : 0));
        putLe16(block + 2, static_cast<std::uint16_t>(b));
        // Offset of the last record within the block's data, not a count: five records of 30 bytes
        // give 120. Every block holds at least one record, so count - 1 does not wrap.
        putLe16(block + 4, static_cast<std::uint16_t>((count - 1) * recordSize));
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(block + BlockHeaderBytes + i * recordSize,
                        encoded.data() + order[first + i] * recordSize, recordSize);
    }
    return image;
}

} // namespace

void writeParadoxTable(const std::filesystem::path& dbFile, const TableSchema& schema,
                       const std::vector<Record>& records, const ParadoxTableOptions& opts) {
    const std::string table = dbFile.filename().string();
    checkShape(schema, opts, table);
    const std::vector<ParadoxField> fields = describeFields(schema, opts, table);
    ParadoxHeader h = headerFor(schema, fields, opts, table);
    const EncodedRecords encoded = encodeRecords(records, fields, h.recordSize, table);
    // Has to be set before tableImage() builds the header from h.
    h.autoIncrement = encoded.lastAutoIncrement;
    const auto order = keyOrder(encoded.bytes, h.recordSize, fields, schema.keyFieldCount, table);
    const std::vector<std::uint8_t> image = tableImage(h, fields, encoded.bytes, order);

    replaceFileAtomically(dbFile, image, 0644);
    // Syncs the directory so that the new entry survives a crash.
    makeDirectoryDurable(dbFile.has_parent_path() ? dbFile.parent_path() : std::filesystem::path("."));
    // writeIndexFiles() is handed the path and the index definitions but no records, so the table
    // must already be in place. Without a key or secondary indexes there is nothing to write.
    if (opts.writeIndexes && (schema.keyFieldCount > 0 || !schema.secondaryIndexes.empty()))
        writeIndexFiles(dbFile, schema.secondaryIndexes);
}

} // namespace zam
