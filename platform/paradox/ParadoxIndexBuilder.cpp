#include "platform/paradox/ParadoxIndexBuilder.h"

#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace zam {

namespace {

constexpr std::size_t IndexHeaderBytes = 0x800;
constexpr int EntryTailBytes = 6;     // block number, record count, a zero word
constexpr int MaxEntryCount = 0x7FFF; // counts are stored as signed 16-bit numbers
const char* const BlockNumberFieldName = "Blk Num";

namespace ix = pxindex;

// What the engine writes into these counters of a new index file.
constexpr std::uint16_t FreshWriteCounter = 3;
constexpr std::uint32_t FreshEngineCounter = 1;
constexpr std::uint8_t XTableChangeMarker = 0xFF;
constexpr std::uint16_t FreshExtensionFlags = 0x0101;

using Bytes = std::vector<std::uint8_t>;

void putIndexShort(std::uint8_t* p, int value) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u);
    p[0] = static_cast<std::uint8_t>(u >> 8);
    p[1] = static_cast<std::uint8_t>(u);
}

struct Descriptor {
    std::uint8_t typeCode;
    std::uint8_t sizeByte;
    int size;
};

Descriptor descriptorOf(const ParadoxField& f) {
    return {f.typeCode, f.sizeByte, f.size};
}

int totalSize(const std::vector<Descriptor>& d) {
    return std::accumulate(d.begin(), d.end(), 0, [](int sum, const Descriptor& x) { return sum + x.size; });
}

// ---- index trees (.PX, .Y files) -------------------------------------------

struct TreeEntry {
    Bytes key;
    std::uint16_t block = 0;
    int count = 0;
};

struct Tree {
    std::vector<Bytes> blocks; // block 1 first
    int levels = 0;
    std::uint32_t entries = 0;
};

Bytes treeBlock(const std::vector<TreeEntry>& entries, std::size_t first, std::size_t n, int keySize,
                int blockSize, std::uint16_t number, std::uint16_t lastNumber, const std::string& table) {
    Bytes block(static_cast<std::size_t>(blockSize), 0);
    const int recordSize = keySize + EntryTailBytes;
    putLe16(block.data(), number == lastNumber ? 0 : static_cast<std::uint16_t>(number + 1));
    putLe16(block.data() + 2, static_cast<std::uint16_t>(number - 1));
    putLe16(block.data() + 4, static_cast<std::uint16_t>((static_cast<int>(n) - 1) * recordSize));
    std::uint8_t* out = block.data() + BlockHeaderBytes;
    for (std::size_t i = first; i < first + n; ++i, out += recordSize) {
        const TreeEntry& e = entries[i];
        if (e.count > MaxEntryCount)
            throw TableError(
                table, "Index kann nicht aufgebaut werden: zu viele Datensätze unter einem Indexeintrag");
        std::copy(e.key.begin(), e.key.end(), out);
        putIndexShort(out + keySize, e.block);
        putIndexShort(out + keySize + 2, e.count);
        putIndexShort(out + keySize + 4, 0);
    }
    return block;
}

Tree buildTree(std::vector<TreeEntry> leaves, int keySize, int blockSize, const std::string& table) {
    Tree tree;
    if (leaves.empty())
        return tree;
    const int perBlock = (blockSize - BlockHeaderBytes) / (keySize + EntryTailBytes) - 1;
    if (perBlock < 2)
        throw TableError(table, "Index kann nicht aufgebaut werden: Schlüssel zu lang für die Blockgröße");

    // Levels from the leaves up; each level's blocks hold perBlock entries.
    std::vector<std::vector<TreeEntry>> levels{std::move(leaves)};
    while (levels.back().size() > static_cast<std::size_t>(perBlock)) {
        const auto& below = levels.back();
        std::vector<TreeEntry> above;
        for (std::size_t i = 0; i < below.size(); i += perBlock) {
            const std::size_t end = std::min(below.size(), i + perBlock);
            int count = 0;
            for (std::size_t j = i; j < end; ++j)
                count += below[j].count;
            above.push_back({below[i].key, 0, count});
        }
        levels.push_back(std::move(above));
    }

    // Number the blocks from the root down; point each upper entry at its child.
    const auto blocksOf = [&](std::size_t level) { return (levels[level].size() + perBlock - 1) / perBlock; };
    std::vector<std::uint16_t> firstNumber(levels.size());
    std::size_t next = 1;
    for (std::size_t level = levels.size(); level-- > 0;) {
        firstNumber[level] = static_cast<std::uint16_t>(next);
        next += blocksOf(level);
    }
    if (next - 1 > 0xFFFF)
        throw TableError(table, "Index kann nicht aufgebaut werden: zu viele Indexblöcke");
    for (std::size_t level = 1; level < levels.size(); ++level) {
        for (std::size_t i = 0; i < levels[level].size(); ++i)
            levels[level][i].block = static_cast<std::uint16_t>(firstNumber[level - 1] + i);
    }

    const auto lastNumber = static_cast<std::uint16_t>(next - 1);
    for (std::size_t level = levels.size(); level-- > 0;) {
        const auto& entries = levels[level];
        for (std::size_t b = 0; b < blocksOf(level); ++b) {
            const std::size_t first = b * perBlock;
            const std::size_t n = std::min<std::size_t>(perBlock, entries.size() - first);
            tree.blocks.push_back(treeBlock(entries, first, n, keySize, blockSize,
                                            static_cast<std::uint16_t>(firstNumber[level] + b), lastNumber,
                                            table));
        }
        tree.entries += static_cast<std::uint32_t>(entries.size());
    }
    tree.levels = static_cast<int>(levels.size());
    return tree;
}

// Block counters shared by every file kind: record count, used/file blocks,
// first/last block, the largest block count.
void storeBlockCounters(std::uint8_t* h, std::uint32_t records, std::size_t blocks) {
    const auto n = static_cast<std::uint16_t>(blocks);
    putLe32(h + pxoffset::RecordCount, records);
    putLe16(h + pxoffset::UsedBlocks, n);
    putLe16(h + pxoffset::FileBlocks, n);
    putLe16(h + pxoffset::FirstBlock, n ? 1 : 0);
    putLe16(h + pxoffset::LastBlock, n);
    putLe16(h + pxoffset::MaxBlocks, n);
}

// The size of the previous file's header when that header describes a file of
// this kind and layout, so that it can be carried over; 0 otherwise.
std::size_t reusableHeader(const Bytes* previous, std::uint8_t type, int recordSize, std::size_t fieldCount) {
    if (!previous || previous->size() < IndexHeaderBytes)
        return 0;
    const std::uint8_t* h = previous->data();
    const std::size_t headerSize = getLe16(h + pxoffset::HeaderSize);
    const int blockSizeKb = h[pxoffset::BlockSizeKb];
    const bool fits = h[pxoffset::FileType] == type && getLe16(h + pxoffset::RecordSize) == recordSize &&
                      getLe16(h + pxoffset::FieldCount) == fieldCount && headerSize >= IndexHeaderBytes &&
                      headerSize % IndexHeaderBytes == 0 && previous->size() >= headerSize &&
                      blockSizeKb >= 1 && blockSizeKb <= 32;
    return fits ? headerSize : 0;
}

Bytes freshTreeHeader(const ParadoxFile& table, std::uint8_t type, const std::vector<Descriptor>& fields,
                      const IndexFileBasis& basis, int blockSizeKb) {
    const ParadoxHeader& t = table.header();
    Bytes h(IndexHeaderBytes, 0);
    putLe16(h.data() + pxoffset::RecordSize, static_cast<std::uint16_t>(totalSize(fields) + EntryTailBytes));
    putLe16(h.data() + pxoffset::HeaderSize, IndexHeaderBytes);
    h[pxoffset::FileType] = type;
    h[pxoffset::BlockSizeKb] = static_cast<std::uint8_t>(blockSizeKb);
    putLe16(h.data() + ix::WriteCounter, FreshWriteCounter);
    putLe16(h.data() + pxoffset::IndexRoot, 1);
    putLe16(h.data() + pxoffset::FieldCount, static_cast<std::uint16_t>(fields.size()));
    h[pxoffset::SortOrder] = t.sortOrder;
    h[pxoffset::FileVersion] = t.fileVersion;
    putLe32(h.data() + ix::EngineCounter, FreshEngineCounter);
    std::size_t pos = pxoffset::FixedEnd;
    for (const Descriptor& d : fields) {
        h[pos++] = d.typeCode;
        h[pos++] = d.sizeByte;
    }
    pos += 4; // the table name pointer the engine saves with the header
    const std::size_t nameBytes = tableNameBytes(t.fileVersion);
    std::memcpy(h.data() + pos, basis.fileName.data(), std::min(basis.fileName.size(), nameBytes - 1));
    putLe16(h.data() + ix::HeaderEnd, static_cast<std::uint16_t>(pos + nameBytes));
    return h;
}

// A .PX or .Y file: header (fresh, or the previous one with its block
// counters and tree shape updated) and the tree's blocks.
Bytes treeFile(const ParadoxFile& table, std::uint8_t type, const std::vector<Descriptor>& keyFields,
               std::vector<TreeEntry> leaves, const IndexFileBasis& basis) {
    const int keySize = totalSize(keyFields);
    const std::size_t reuse =
        reusableHeader(basis.previous, type, keySize + EntryTailBytes, keyFields.size());
    const int blockSizeKb = reuse ? (*basis.previous)[pxoffset::BlockSizeKb] : basis.blockSizeKb;
    const Tree tree = buildTree(std::move(leaves), keySize, blockSizeKb * 1024, table.tableName());

    Bytes file =
        reuse ? Bytes(basis.previous->begin(), basis.previous->begin() + static_cast<std::ptrdiff_t>(reuse))
              : freshTreeHeader(table, type, keyFields, basis, blockSizeKb);
    storeBlockCounters(file.data(), tree.entries, tree.blocks.size());
    putLe16(file.data() + pxoffset::IndexRoot, 1);
    file[pxoffset::IndexLevels] = static_cast<std::uint8_t>(tree.levels);
    for (const Bytes& block : tree.blocks)
        file.insert(file.end(), block.begin(), block.end());
    return file;
}

// ---- secondary index data (.X files) ----------------------------------------

// Sort orders other than the binary "ascii" one are the engine's language
// collations, which this builder does not carry. Alpha keys are accepted
// where every such collation agrees with a comparison of the upper-cased
// ASCII bytes: no characters above 0x7F, none of [\]^_` (which fall between
// the upper- and the lower-case letters), and - for a case-sensitive index -
// no two keys that differ in case only. Anything else is refused rather than
// written in an order the engine might not share.
class KeyOrder {
public:
    KeyOrder(const ParadoxFile& table, const SecondaryIndexLayout& definition)
        : m_table(table)
        , m_definition(definition) {
        const ParadoxHeader& h = table.header();
        m_binary = h.sortOrderName.empty() ? h.sortOrder == 0 : equalsNoCase(h.sortOrderName, "ascii");
        m_fold = definition.caseInsensitive || !m_binary;
    }

    // Orders rows by the index fields; equal keys keep the primary key order.
    std::vector<std::size_t> sortedRows() const {
        const std::size_t n = m_table.records().size();
        std::vector<std::size_t> rows(n);
        std::iota(rows.begin(), rows.end(), 0);
        if (m_fold)
            checkFoldable(rows);
        std::stable_sort(rows.begin(), rows.end(),
                         [this](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
        if (m_fold && !m_definition.caseInsensitive)
            checkNoCaseOnlyDifferences(rows);
        return rows;
    }

    // A case-insensitive index stores its alpha keys upper-cased.
    static std::uint8_t fold(std::uint8_t c) {
        return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c;
    }

private:
    int compareField(const ParadoxField& f, const std::uint8_t* a, const std::uint8_t* b, bool folded) const {
        if (f.type != FieldType::Alpha || !folded)
            return std::memcmp(a, b, static_cast<std::size_t>(f.size));
        for (int i = 0; i < f.size; ++i) {
            const int d = fold(a[i]) - fold(b[i]);
            if (d != 0)
                return d;
        }
        return 0;
    }

    int compare(std::size_t rowA, std::size_t rowB, bool folded) const {
        for (int field : m_definition.fields) {
            const ParadoxField& f = m_table.fields()[static_cast<std::size_t>(field)];
            const int d = compareField(f, m_table.recordBytes(rowA) + f.offset,
                                       m_table.recordBytes(rowB) + f.offset, folded);
            if (d != 0)
                return d;
        }
        return 0;
    }

    int compare(std::size_t a, std::size_t b) const { return compare(a, b, m_fold); }

    [[noreturn]] void refuse(const std::string& why) const {
        throw TableError(m_table.tableName(),
                         "Index '" + m_definition.name + "' kann nicht aufgebaut werden: " + why);
    }

    void checkFoldable(const std::vector<std::size_t>& rows) const {
        for (std::size_t row : rows) {
            for (int field : m_definition.fields) {
                const ParadoxField& f = m_table.fields()[static_cast<std::size_t>(field)];
                if (f.type != FieldType::Alpha)
                    continue;
                const std::uint8_t* p = m_table.recordBytes(row) + f.offset;
                for (int i = 0; i < f.size; ++i) {
                    if (p[i] >= 0x80 || (p[i] >= '[' && p[i] <= '`'))
                        refuse("Sortierfolge für Zeichen im Feld '" + f.name + "' nicht bekannt");
                }
            }
        }
    }

    void checkNoCaseOnlyDifferences(const std::vector<std::size_t>& rows) const {
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (compare(rows[i - 1], rows[i], true) == 0 && compare(rows[i - 1], rows[i], false) != 0)
                refuse("Werte, die sich nur in Groß-/Kleinschreibung unterscheiden");
        }
    }

    const ParadoxFile& m_table;
    const SecondaryIndexLayout& m_definition;
    bool m_binary = true;
    bool m_fold = false;
};

struct XLayout {
    std::vector<int> fields;           // table fields of an .X record: index fields, then primary key
    std::vector<Descriptor> keyFields; // their descriptors (the .Y key)
    std::vector<Descriptor> allFields; // plus "Blk Num"
    int recordSize = 0;
};

XLayout layoutOf(const ParadoxFile& table, const SecondaryIndexLayout& definition) {
    XLayout l;
    l.fields = definition.fields;
    for (int k = 0; k < table.header().keyFieldCount; ++k)
        l.fields.push_back(k);
    for (int f : l.fields)
        l.keyFields.push_back(descriptorOf(table.fields()[static_cast<std::size_t>(f)]));
    l.allFields = l.keyFields;
    l.allFields.push_back({static_cast<std::uint8_t>(PxTypeCode::Short), 2, 2});
    l.recordSize = totalSize(l.allFields);
    return l;
}

std::string codePageName(const std::string& utf8, const ParadoxFile& table) {
    const auto bytes = utf8ToCodePage(utf8, table.header().codePage);
    if (!bytes)
        throw TableError(table.tableName(), "Feldname '" + utf8 + "' ist in der Codeseite nicht darstellbar");
    return *bytes;
}

// Where the pieces of a fresh .X header's variable part lie, and its size.
struct XHeaderPlan {
    Bytes fieldNames;      // the record's field names, each ending in a zero byte
    std::string indexName; // composite indexes only
    std::size_t fileNameBytes = 0;
    std::size_t fieldNumbersAt = 0;
    std::size_t sortNameAt = 0;
    std::size_t indexNameAt = 0;
    std::size_t end = 0;  // of the bytes in use
    std::size_t size = 0; // whole header units
};

Bytes xFieldNames(const ParadoxFile& table, const XLayout& l) {
    Bytes names;
    const auto append = [&names](const std::string& s) {
        names.insert(names.end(), s.begin(), s.end());
        names.push_back(0);
    };
    for (int f : l.fields)
        append(codePageName(table.fields()[static_cast<std::size_t>(f)].name, table));
    append(BlockNumberFieldName);
    return names;
}

XHeaderPlan planXHeader(const ParadoxFile& table, const SecondaryIndexLayout& definition, const XLayout& l) {
    const ParadoxHeader& t = table.header();
    const std::size_t nf = l.allFields.size();
    XHeaderPlan plan;
    plan.fieldNames = xFieldNames(table, l);
    plan.indexName = definition.composite ? codePageName(definition.name, table) : std::string();
    plan.fileNameBytes = tableNameBytes(t.fileVersion);
    plan.fieldNumbersAt =
        pxoffset::ExtensionEnd + 2 * nf + 4 + 4 * nf + plan.fileNameBytes + plan.fieldNames.size();
    plan.sortNameAt = plan.fieldNumbersAt + 2 * nf;
    plan.indexNameAt = plan.sortNameAt + t.sortOrderName.size() + 1;
    plan.end = plan.indexNameAt + (definition.composite ? plan.indexName.size() + 1 : 0);
    plan.size = (plan.end + IndexHeaderBytes - 1) / IndexHeaderBytes * IndexHeaderBytes;
    return plan;
}

// The file's own shape: sizes, type, field counts and the counters of a new file.
void putXShape(std::uint8_t* p, const ParadoxFile& table, const SecondaryIndexLayout& definition,
               const XLayout& l, const XHeaderPlan& plan, std::uint8_t type) {
    const std::size_t nf = l.allFields.size();
    putLe16(p + pxoffset::RecordSize, static_cast<std::uint16_t>(l.recordSize));
    putLe16(p + pxoffset::HeaderSize, static_cast<std::uint16_t>(plan.size));
    p[pxoffset::FileType] = type;
    p[pxoffset::BlockSizeKb] = table.header().blockSizeKb;
    putLe16(p + ix::WriteCounter, FreshWriteCounter);
    p[ix::FirstIndexField] = static_cast<std::uint8_t>(definition.fields.front() + 1);
    putLe16(p + pxoffset::FieldCount, static_cast<std::uint16_t>(nf));
    putLe16(p + pxoffset::KeyFieldCount, static_cast<std::uint16_t>(nf - 1));
    p[pxoffset::FileVersion] = table.header().fileVersion;
    putLe32(p + ix::EngineCounter, FreshEngineCounter);
    p[ix::IndexFlags] = definition.caseInsensitive ? ix::CaseInsensitive : 0;
    putLe16(p + ix::HiFieldId, static_cast<std::uint16_t>(nf + 1));
    putLe16(p + pxoffset::CodePage, table.header().codePage);
    putLe16(p + ix::ExtensionFlags, FreshExtensionFlags);
}

// The words around the sort order, the change counts, the extension's
// version words and the file time are the table's own.
void copyTableHeaderBytes(std::uint8_t* p, const ParadoxFile& table) {
    const std::uint8_t* tableHeader = table.bytes().data();
    std::copy(tableHeader + 0x24, tableHeader + 0x2C, p + 0x24);
    p[ix::TableChangeCount] = XTableChangeMarker;
    p[ix::TableCounters] = tableHeader[pxoffset::ChangeCount2];
    p[ix::TableCounters + 1] = tableHeader[pxoffset::ChangeCount1];
    std::copy(tableHeader + 0x3C, tableHeader + 0x40, p + 0x3C);
    std::copy(tableHeader + 0x56, tableHeader + 0x5C, p + 0x56);
    std::copy(tableHeader + pxoffset::FileUpdateTime, tableHeader + pxoffset::FileUpdateTime + 4,
              p + pxoffset::FileUpdateTime);
}

void putXPointers(std::uint8_t* p, const SecondaryIndexLayout& definition, const XHeaderPlan& plan) {
    putLe16(p + ix::HeaderEnd, static_cast<std::uint16_t>(plan.end));
    putLe16(p + ix::FieldNumbersAt, static_cast<std::uint16_t>(plan.fieldNumbersAt - ix::VariablePartBase));
    putLe16(p + ix::IndexNameAt, definition.composite
                                     ? static_cast<std::uint16_t>(plan.indexNameAt - ix::VariablePartBase)
                                     : std::uint16_t{0});
    putLe16(p + ix::SortOrderNameAt, static_cast<std::uint16_t>(plan.sortNameAt - ix::VariablePartBase));
}

// Field descriptors, the file name, field names, field numbers, sort order and index name.
void putXVariablePart(std::uint8_t* p, const ParadoxFile& table, const SecondaryIndexLayout& definition,
                      const XLayout& l, const XHeaderPlan& plan, const IndexFileBasis& basis) {
    std::size_t pos = pxoffset::ExtensionEnd;
    for (const Descriptor& d : l.allFields) {
        p[pos++] = d.typeCode;
        p[pos++] = d.sizeByte;
    }
    pos += 4 + 4 * l.allFields.size(); // pointers the engine saves with the header
    std::memcpy(p + pos, basis.fileName.data(), std::min(basis.fileName.size(), plan.fileNameBytes - 1));
    pos += plan.fileNameBytes;
    std::copy(plan.fieldNames.begin(), plan.fieldNames.end(), p + pos);
    pos = plan.fieldNumbersAt;
    for (std::size_t i = 0; i < l.allFields.size(); ++i, pos += 2) {
        // Index fields by their table field number, the rest by position here.
        const std::size_t number =
            i < definition.fields.size() ? static_cast<std::size_t>(definition.fields[i] + 1) : i + 1;
        putLe16(p + pos, static_cast<std::uint16_t>(number));
    }
    const std::string& sortOrderName = table.header().sortOrderName;
    std::copy(sortOrderName.begin(), sortOrderName.end(), p + plan.sortNameAt);
    std::copy(plan.indexName.begin(), plan.indexName.end(), p + plan.indexNameAt);
}

Bytes freshXHeader(const ParadoxFile& table, const SecondaryIndexLayout& definition, const XLayout& l,
                   const IndexFileBasis& basis, std::uint8_t type) {
    const XHeaderPlan plan = planXHeader(table, definition, l);
    Bytes h(plan.size, 0);
    putXShape(h.data(), table, definition, l, plan, type);
    copyTableHeaderBytes(h.data(), table);
    putXPointers(h.data(), definition, plan);
    putXVariablePart(h.data(), table, definition, l, plan, basis);
    return h;
}

std::uint8_t xFileType(const SecondaryIndexLayout& definition) {
    if (definition.composite)
        return static_cast<std::uint8_t>(definition.maintained ? ParadoxFileType::CompositeInc
                                                               : ParadoxFileType::SecondaryNonIncG);
    return static_cast<std::uint8_t>(definition.maintained ? ParadoxFileType::SecondaryInc
                                                           : ParadoxFileType::SecondaryNonInc);
}

void checkLayout(const ParadoxFile& table, const SecondaryIndexLayout& definition) {
    const auto& fields = table.fields();
    if (!table.header().isKeyed())
        throw TableError(table.tableName(), "Sekundärindex '" + definition.name +
                                                "' einer Tabelle ohne Schlüssel wird nicht unterstützt");
    if (definition.fields.empty() || (!definition.composite && definition.fields.size() != 1))
        throw TableError(table.tableName(),
                         "Sekundärindex '" + definition.name + "' hat keine gültige Feldliste");
    for (int f : definition.fields) {
        if (f < 0 || static_cast<std::size_t>(f) >= fields.size())
            throw TableError(table.tableName(),
                             "Sekundärindex '" + definition.name + "' nennt ein unbekanntes Feld");
        const FieldType type = fields[static_cast<std::size_t>(f)].type;
        if (type == FieldType::Memo || type == FieldType::Blob || type == FieldType::Bytes)
            throw TableError(table.tableName(), "Feld '" + fields[static_cast<std::size_t>(f)].name +
                                                    "' kann nicht indiziert werden");
    }
}

} // namespace

std::vector<std::uint8_t> buildPrimaryIndex(const ParadoxFile& table, const IndexFileBasis& px) {
    const ParadoxHeader& h = table.header();
    if (!h.isKeyed() || h.keyFieldCount == 0)
        throw TableError(table.tableName(), "Tabelle hat keinen Primärschlüssel");
    std::vector<Descriptor> keyFields;
    for (int k = 0; k < h.keyFieldCount; ++k)
        keyFields.push_back(descriptorOf(table.fields()[static_cast<std::size_t>(k)]));
    const int keySize = totalSize(keyFields);

    std::vector<TreeEntry> leaves;
    for (std::uint16_t block : table.blockChain()) {
        const ParadoxBlockHeader bh = table.blockHeader(block);
        if (bh.addDataSize < 0)
            continue; // an emptied block holds no key
        const std::uint8_t* first = table.bytes().data() + table.blockOffset(block) + BlockHeaderBytes;
        leaves.push_back({Bytes(first, first + keySize), block, bh.records(h.recordSize)});
    }
    return treeFile(table, static_cast<std::uint8_t>(ParadoxFileType::PrimaryIndex), keyFields,
                    std::move(leaves), px);
}

SecondaryIndexImages buildSecondaryIndex(const ParadoxFile& table, const SecondaryIndexLayout& definition,
                                         const IndexFileBasis& x, const IndexFileBasis& y) {
    checkLayout(table, definition);
    const XLayout l = layoutOf(table, definition);
    const std::uint8_t type = xFileType(definition);
    const std::size_t reuse = reusableHeader(x.previous, type, l.recordSize, l.allFields.size());
    Bytes header = reuse
                       ? Bytes(x.previous->begin(), x.previous->begin() + static_cast<std::ptrdiff_t>(reuse))
                       : freshXHeader(table, definition, l, x, type);
    const int blockSize = header[pxoffset::BlockSizeKb] * 1024;
    const std::size_t perBlock = static_cast<std::size_t>((blockSize - BlockHeaderBytes) / l.recordSize);
    if (perBlock == 0)
        throw TableError(table.tableName(),
                         "Index '" + definition.name + "' kann nicht aufgebaut werden: Datensatz zu lang");

    const std::vector<std::size_t> rows = KeyOrder(table, definition).sortedRows();
    const std::size_t blocks = (rows.size() + perBlock - 1) / perBlock;
    if (blocks > 0xFFFF)
        throw TableError(table.tableName(),
                         "Index '" + definition.name + "' kann nicht aufgebaut werden: zu viele Blöcke");
    storeBlockCounters(header.data(), static_cast<std::uint32_t>(rows.size()), blocks);

    const int keySize = l.recordSize - 2;
    Bytes file = std::move(header);
    std::vector<TreeEntry> leaves;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * perBlock;
        const std::size_t n = std::min(perBlock, rows.size() - first);
        const auto number = static_cast<std::uint16_t>(b + 1);
        Bytes block(static_cast<std::size_t>(blockSize), 0);
        putLe16(block.data(), b + 1 == blocks ? 0 : static_cast<std::uint16_t>(number + 1));
        putLe16(block.data() + 2, static_cast<std::uint16_t>(b));
        putLe16(block.data() + 4,
                static_cast<std::uint16_t>((n - 1) * static_cast<std::size_t>(l.recordSize)));
        std::uint8_t* out = block.data() + BlockHeaderBytes;
        for (std::size_t i = first; i < first + n; ++i) {
            const std::size_t row = rows[i];
            for (std::size_t i = 0; i < l.fields.size(); ++i) {
                const ParadoxField& field = table.fields()[static_cast<std::size_t>(l.fields[i])];
                std::memcpy(out, table.recordBytes(row) + field.offset, static_cast<std::size_t>(field.size));
                if (definition.caseInsensitive && field.type == FieldType::Alpha &&
                    i < definition.fields.size())
                    std::transform(out, out + field.size, out, KeyOrder::fold);
                out += field.size;
            }
            putIndexShort(out, table.records()[row].block);
            out += 2;
        }
        const std::uint8_t* firstRecord = block.data() + BlockHeaderBytes;
        leaves.push_back({Bytes(firstRecord, firstRecord + keySize), number, static_cast<int>(n)});
        file.insert(file.end(), block.begin(), block.end());
    }

    const auto yType = static_cast<std::uint8_t>(definition.composite ? ParadoxFileType::CompositeIndex
                                                                      : ParadoxFileType::SecondaryIndex);
    return {std::move(file), treeFile(table, yType, l.keyFields, std::move(leaves), y)};
}

} // namespace zam
