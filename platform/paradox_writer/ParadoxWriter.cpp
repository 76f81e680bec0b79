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

constexpr int WriterCodePage = 1252;

int fixedSize(FieldType type) {
    switch (type) {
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
    case FieldType::Logical:
        return 1;
    case FieldType::Bcd:
        return BcdRecordBytes;
    default:
        return 0;
    }
}

std::vector<ParadoxField> describeFields(const TableSchema& schema, const ParadoxTableOptions& opts,
                                         const std::string& table) {
    std::vector<ParadoxField> fields;
    int offset = 0;
    for (const FieldDef& def : schema.fields) {
        ParadoxField f;
        f.name = def.name;
        f.type = def.type;
        f.typeCode = typeCodeOf(def.type);
        const int fixed = fixedSize(def.type);
        if (fixed != 0 && def.size != 0 && def.size != fixed)
            throw TableError(table, "Feld '" + def.name + "' hat eine ungültige Länge");
        f.size = fixed != 0 ? fixed : def.size;
        if (f.size < 1 || f.size > 255 ||
            (def.type != FieldType::Alpha && def.type != FieldType::Bytes && fixed == 0 &&
             f.size <= BlobLinkBytes))
            throw TableError(table, "Feld '" + def.name + "' hat eine ungültige Länge");
        f.sizeByte = static_cast<std::uint8_t>(def.type == FieldType::Bcd ? opts.bcdDecimals : f.size);
        f.offset = offset;
        offset += f.size;
        fields.push_back(std::move(f));
    }
    if (fields.empty() || offset > 0xFFFF)
        throw TableError(table, "ungültige Feldliste");
    return fields;
}

// Primary-key order: numbers by value, texts without regard to case first.
int compareKeys(const std::vector<ParadoxField>& fields, int keyFields, const std::uint8_t* a,
                const std::uint8_t* b) {
    for (int i = 0; i < keyFields; ++i) {
        const ParadoxField& f = fields[std::size_t(i)];
        int c = 0;
        if (f.type == FieldType::Alpha) {
            const std::string_view ta(
                reinterpret_cast<const char*>(a + f.offset),
                strnlen(reinterpret_cast<const char*>(a + f.offset), std::size_t(f.size)));
            const std::string_view tb(
                reinterpret_cast<const char*>(b + f.offset),
                strnlen(reinterpret_cast<const char*>(b + f.offset), std::size_t(f.size)));
            c = compareNoCase(codePageToUtf8(ta, WriterCodePage), codePageToUtf8(tb, WriterCodePage));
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

} // namespace

void writeParadoxTable(const std::filesystem::path& dbFile, const TableSchema& schema,
                       std::vector<Record> records, const ParadoxTableOptions& opts) {
    const std::string table = dbFile.filename().string();
    if (opts.blockSizeKb != 2 && opts.blockSizeKb != 4)
        throw TableError(table, "Blockgröße muss 2 oder 4 KB sein");
    if (schema.keyFieldCount < 0 || std::size_t(schema.keyFieldCount) > schema.fields.size())
        throw TableError(table, "ungültige Anzahl Schlüsselfelder");
    const std::vector<ParadoxField> fields = describeFields(schema, opts, table);

    ParadoxHeader h;
    h.tableName = table;
    h.fileType = static_cast<std::uint8_t>(schema.keyFieldCount > 0 ? ParadoxFileType::KeyedTable
                                                                    : ParadoxFileType::UnkeyedTable);
    h.recordSize = static_cast<std::uint16_t>(fields.back().offset + fields.back().size);
    h.blockSizeKb = static_cast<std::uint8_t>(opts.blockSizeKb);
    h.keyFieldCount = static_cast<std::uint16_t>(schema.keyFieldCount);
    h.sortOrder = opts.sortOrder;
    h.sortOrderName = opts.sortOrderName;
    h.codePage = WriterCodePage;
    const std::size_t recordSize = h.recordSize;
    const std::size_t perBlock = std::size_t(h.blockSize() - BlockHeaderBytes) / recordSize;
    if (perBlock == 0)
        throw TableError(table, "Datensatz ist größer als ein Block");

    // Encode every record once; autoincrement fields get the next numbers.
    std::vector<std::uint8_t> encoded(records.size() * recordSize, 0);
    std::int64_t autoIncrement = 0;
    for (const Record& record : records) {
        if (record.size() != fields.size())
            throw TableError(table, "Datensatz hat nicht die Felder der Tabelle");
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (const auto* v = std::get_if<std::int64_t>(&record[i]);
                v && fields[i].type == FieldType::AutoInc)
                autoIncrement = std::max(autoIncrement, *v);
    }
    for (std::size_t r = 0; r < records.size(); ++r) {
        Record& record = records[r];
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].type == FieldType::AutoInc && isBlank(record[i]))
                record[i] = static_cast<std::int64_t>(++autoIncrement);
            encodeField(fields[i], record[i], encoded.data() + r * recordSize + std::size_t(fields[i].offset),
                        WriterCodePage, table);
        }
    }
    h.autoIncrement = static_cast<std::uint32_t>(autoIncrement);

    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    if (schema.keyFieldCount > 0) {
        const auto at = [&](std::size_t r) { return encoded.data() + r * recordSize; };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return compareKeys(fields, schema.keyFieldCount, at(a), at(b)) < 0;
        });
        for (std::size_t i = 1; i < order.size(); ++i)
            if (compareKeys(fields, schema.keyFieldCount, at(order[i - 1]), at(order[i])) == 0)
                throw TableError(table, "Schlüsselverletzung: ein Schlüssel kommt mehrfach vor");
    }

    const std::size_t blocks = (records.size() + perBlock - 1) / perBlock;
    if (blocks > 0xFFFF)
        throw TableError(table, "zu viele Datensätze für eine Tabelle");
    h.recordCount = static_cast<std::uint32_t>(records.size());
    h.fileBlocks = h.usedBlocks = static_cast<std::uint16_t>(blocks);
    h.firstBlock = blocks ? 1 : 0;
    h.lastBlock = static_cast<std::uint16_t>(blocks);
    std::vector<std::uint8_t> image = buildDataHeader(h, fields);
    const std::size_t dataStart = image.size();
    image.resize(dataStart + blocks * std::size_t(h.blockSize()), 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t* block = image.data() + dataStart + b * std::size_t(h.blockSize());
        const std::size_t first = b * perBlock;
        const std::size_t count = std::min(perBlock, records.size() - first);
        putLe16(block, static_cast<std::uint16_t>(b + 1 < blocks ? b + 2 : 0));
        putLe16(block + 2, static_cast<std::uint16_t>(b));
        putLe16(block + 4, static_cast<std::uint16_t>((count - 1) * recordSize));
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(block + BlockHeaderBytes + i * recordSize,
                        encoded.data() + order[first + i] * recordSize, recordSize);
    }

    replaceFileAtomically(dbFile, image, 0644);
    makeDirectoryDurable(dbFile.has_parent_path() ? dbFile.parent_path() : std::filesystem::path("."));
    if (opts.writeIndexes && (schema.keyFieldCount > 0 || !schema.secondaryIndexes.empty()))
        writeIndexFiles(dbFile, schema.secondaryIndexes);
}

} // namespace zam
