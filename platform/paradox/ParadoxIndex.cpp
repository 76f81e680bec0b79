#include "platform/paradox/ParadoxIndex.h"

#include "platform/files/FileAccess.h"
#include "platform/files/FileSystem.h"
#include "platform/paradox/IndexCatalog.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxIndexBuilder.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace zam {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Secondary indexes of an unkeyed table end in a record number and an offset
// besides the block number.
constexpr int UnkeyedTrailingFields = 2;

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

fs::path directoryOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Which file of a secondary index an extension (without its dot) names:
// "XG0"/"YG0" (composite) or "X06"/"Y06" (one field), and the index's number.
struct SecondaryPart {
    bool isX = false;
    std::string number; // "G0", "06"
};

std::optional<SecondaryPart> secondaryPartOf(const std::string& ext) {
    const std::string e = upperCase(ext);
    if (e.size() != 3 || (e[0] != 'X' && e[0] != 'Y'))
        return std::nullopt;
    if (!(e[1] == 'G' || isHex(e[1])) || !isHex(e[2]))
        return std::nullopt;
    return SecondaryPart{e[0] == 'X', e.substr(1)};
}

// The other file of a secondary index: the X of the extension turned into a
// Y or back, in the same letter case.
fs::path companionName(const fs::path& file) {
    std::string name = file.filename().string();
    char& letter = name[name.size() - 3];
    const bool lower = std::islower(static_cast<unsigned char>(letter)) != 0;
    const char other = std::toupper(static_cast<unsigned char>(letter)) == 'X' ? 'Y' : 'X';
    letter = lower ? static_cast<char>(std::tolower(other)) : other;
    return directoryOf(file) / name;
}

// Of several spellings of one file name, the smallest in byte order.
void keepFirstSpelling(fs::path& kept, bool& found, const fs::path& file) {
    if (!found || file.filename().string() < kept.filename().string())
        kept = file;
    found = true;
}

// Index file extensions follow the spelling of the table's own extension.
std::string extensionLike(const fs::path& dbFile, const std::string& upperExt) {
    const std::string ext = dbFile.extension().string();
    const bool lower = std::any_of(ext.begin(), ext.end(),
                                   [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    std::string result = upperExt;
    if (lower)
        std::transform(result.begin(), result.end(), result.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

fs::path primaryIndexPath(const fs::path& dbFile) {
    const std::string name = dbFile.stem().string() + extensionLike(dbFile, ".PX");
    return findEntryNoCase(directoryOf(dbFile), name).value_or(directoryOf(dbFile) / name);
}

Bytes readFile(const fs::path& file) {
    try {
        return readWholeFile(file);
    } catch (const FileError&) {
        throw TableError(file.filename().string(), "Indexdatei kann nicht gelesen werden");
    }
}

// The file's bytes when it is a regular file; other entries of that name are
// replaced, not read.
std::optional<Bytes> readIfFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    return readFile(file);
}

SecondaryIndexLayout parseIndexFile(const fs::path& file, const Bytes& b, const TableSchema& schema) {
    const std::string name = file.filename().string();
    const auto corrupt = [&name](const std::string& what) {
        return TableError(name, "Indexdatei ist beschädigt: " + what);
    };
    if (b.size() < pxoffset::ExtensionEnd)
        throw corrupt("Dateikopf fehlt");
    const auto type = static_cast<ParadoxFileType>(b[pxoffset::FileType]);
    const bool composite = type == ParadoxFileType::CompositeInc || type == ParadoxFileType::SecondaryNonIncG;
    const bool single = type == ParadoxFileType::SecondaryInc || type == ParadoxFileType::SecondaryNonInc;
    if (!composite && !single)
        throw corrupt("kein Sekundärindex");
    const std::size_t headerSize = getLe16(&b[pxoffset::HeaderSize]);
    const int nf = getLe16(&b[pxoffset::FieldCount]);
    const int keys = getLe16(&b[pxoffset::KeyFieldCount]);
    const int trailing = schema.keyFieldCount > 0 ? schema.keyFieldCount : UnkeyedTrailingFields;
    const int indexFields = keys - trailing;
    if (headerSize > b.size() || nf > 255 || indexFields < 1 || keys >= nf || (single && indexFields != 1))
        throw corrupt("Feldanzahl");

    const std::size_t numbersAt = pxindex::VariablePartBase + getLe16(&b[pxindex::FieldNumbersAt]);
    if (numbersAt + 2 * static_cast<std::size_t>(indexFields) > headerSize)
        throw corrupt("Feldliste");
    SecondaryIndexLayout definition;
    definition.composite = composite;
    definition.maintained = type == ParadoxFileType::CompositeInc || type == ParadoxFileType::SecondaryInc;
    definition.caseInsensitive = composite && (b[pxindex::IndexFlags] & pxindex::CaseInsensitive) != 0;
    for (int i = 0; i < indexFields; ++i) {
        const int number = getLe16(&b[numbersAt + 2 * static_cast<std::size_t>(i)]) & ~pxindex::Descending;
        if (number < 1 || number > static_cast<int>(schema.fields.size()))
            throw corrupt("Feldnummer");
        definition.fields.push_back(number - 1);
    }
    if (single && definition.fields.front() + 1 != b[pxindex::FirstIndexField])
        throw corrupt("Feldnummer");

    if (composite) {
        const std::size_t nameAt = pxindex::VariablePartBase + getLe16(&b[pxindex::IndexNameAt]);
        const auto* begin = b.data() + std::min(nameAt, headerSize);
        const auto* end = std::find(begin, b.data() + headerSize, std::uint8_t{0});
        if (nameAt >= headerSize || end == begin || end == b.data() + headerSize)
            throw corrupt("Indexname");
        definition.name = codePageToUtf8(std::string(begin, end), getLe16(&b[pxoffset::CodePage]));
    } else {
        definition.name = schema.fields[static_cast<std::size_t>(definition.fields.front())].name;
    }
    return definition;
}

// The first bytes of a file, enough for any header (its size is a u16).
Bytes readHeader(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw TableError(file.filename().string(), "Indexdatei kann nicht gelesen werden");
    Bytes bytes(0x10000);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void checkWritable(const ParadoxFile& table) {
    const ParadoxHeader& h = table.header();
    if (h.encrypted())
        throw TableError(table.tableName(),
                         "Tabelle ist verschlüsselt, ihre Indexdateien werden nicht geschrieben");
    if (h.writeProtected)
        throw TableError(table.tableName(), "Tabelle ist schreibgeschützt");
    if (h.indexUpdateRequired)
        throw TableError(table.tableName(),
                         "Tabelle muss neu aufgebaut werden, ihre Indexdateien werden nicht geschrieben");
}

void checkReplaceable(const IndexFileImage& file) {
    if (WriteRefusal(file.path))
        throw TableError(file.path.filename().string(), "Indexdatei ist schreibgeschützt");
}

// Replaces the files one by one; when one cannot be written, the ones
// already replaced get their old contents back (or are removed when they are
// new), so that the table's index files stay of one generation.
void replaceAll(const std::vector<IndexFileImage>& files, const fs::path& dbFile) {
    struct Original {
        std::optional<Bytes> bytes;
        unsigned mode;
    };
    std::vector<Original> originals;
    for (const IndexFileImage& f : files) {
        checkReplaceable(f);
        originals.push_back({readIfFile(f.path), fileModeOr(f.path, fileModeOr(dbFile, 0644))});
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            replaceFileAtomically(files[i].path, files[i].bytes, originals[i].mode);
        } catch (const FileError&) {
            for (std::size_t j = 0; j < i; ++j) {
                try {
                    if (originals[j].bytes)
                        replaceFileAtomically(files[j].path, *originals[j].bytes, originals[j].mode);
                    else
                        removeFile(files[j].path);
                } catch (const FileError&) {
                    // the first failure is the one to report
                }
            }
            throw;
        }
    }
    makeDirectoryDurable(directoryOf(dbFile));
}

IndexFileImage primaryIndexFile(const ParadoxFile& table, const fs::path& px, bool keepPrevious) {
    const std::optional<Bytes> previous = keepPrevious ? readIfFile(px) : std::nullopt;
    IndexFileBasis basis{px.filename().string(), previous ? &*previous : nullptr};
    return {px, buildPrimaryIndex(table, basis)};
}

void addSecondary(std::vector<IndexFileImage>& out, const ParadoxFile& table,
                  const SecondaryIndexLayout& definition, const fs::path& x, const fs::path& y,
                  bool keepPrevious) {
    const std::optional<Bytes> previousX = keepPrevious ? readIfFile(x) : std::nullopt;
    const std::optional<Bytes> previousY = keepPrevious ? readIfFile(y) : std::nullopt;
    IndexFileBasis xBasis{x.filename().string(), previousX ? &*previousX : nullptr};
    IndexFileBasis yBasis{y.filename().string(), previousY ? &*previousY : nullptr};
    SecondaryIndexImages images = buildSecondaryIndex(table, definition, xBasis, yBasis);
    out.push_back({x, std::move(images.x)});
    out.push_back({y, std::move(images.y)});
}

} // namespace

std::vector<std::string> IndexFamily::missingFiles() const {
    std::vector<std::string> names;
    for (const SecondaryIndexFiles& files : secondary) {
        if (!files.xFound)
            names.push_back(files.x.filename().string());
        if (!files.yFound)
            names.push_back(files.y.filename().string());
    }
    return names;
}

IndexFamily indexFamilyOf(const fs::path& dbFile) {
    std::map<std::string, SecondaryIndexFiles> byNumber;
    std::error_code ec;
    for (fs::directory_iterator it(directoryOf(dbFile), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if (ext.size() < 2 || !equalsNoCase(p.stem().string(), dbFile.stem().string()))
            continue;
        const auto part = secondaryPartOf(ext.substr(1));
        std::error_code typeError;
        if (!part || !it->is_regular_file(typeError))
            continue;
        SecondaryIndexFiles& files = byNumber[part->number];
        if (part->isX)
            keepFirstSpelling(files.x, files.xFound, p);
        else
            keepFirstSpelling(files.y, files.yFound, p);
    }
    IndexFamily family{primaryIndexPath(dbFile), {}};
    for (auto& [number, files] : byNumber) {
        if (!files.xFound)
            files.x = companionName(files.y);
        if (!files.yFound)
            files.y = companionName(files.x);
        family.secondary.push_back(std::move(files));
    }
    return family;
}

std::vector<SecondaryIndex> secondaryIndexesOnDisk(const IndexFamily& family, const TableSchema& schema) {
    std::vector<SecondaryIndex> result;
    for (const SecondaryIndexFiles& files : family.secondary)
        if (files.xFound)
            result.push_back({files, parseIndexFile(files.x, readHeader(files.x), schema)});
    return result;
}

std::vector<IndexDef> readSecondaryIndexes(const fs::path& dbFile, const TableSchema& schema) {
    std::vector<IndexDef> result;
    for (const SecondaryIndex& index : secondaryIndexesOnDisk(indexFamilyOf(dbFile), schema))
        result.push_back({index.layout.name, index.layout.fields, index.layout.caseInsensitive});
    return result;
}

std::vector<IndexDef> secondaryIndexesOf(const fs::path& dbFile, const TableSchema& schema) {
    std::vector<IndexDef> result = readSecondaryIndexes(dbFile, schema);
    for (IndexDef& def : catalogIndexesFor(dbFile.filename().string(), schema)) {
        const bool onDisk = std::any_of(result.begin(), result.end(),
                                        [&def](const IndexDef& d) { return equalsNoCase(d.name, def.name); });
        if (!onDisk)
            result.push_back(std::move(def));
    }
    return result;
}

std::vector<IndexFileImage> indexFileImages(const ParadoxFile& table, const fs::path& dbFile) {
    const IndexFamily family = indexFamilyOf(dbFile);
    if (const auto missing = family.missingFiles(); !missing.empty())
        throw TableError(table.tableName(),
                         "Indexdatei " + missing.front() +
                             " fehlt, die Indexdateien der Tabelle werden nicht neu geschrieben");
    std::vector<IndexFileImage> files;
    if (table.header().isKeyed())
        files.push_back(primaryIndexFile(table, family.primary, true));
    for (const SecondaryIndex& index : secondaryIndexesOnDisk(family, table.schema()))
        addSecondary(files, table, index.layout, index.files.x, index.files.y, true);
    return files;
}

void rebuildIndexFiles(const fs::path& dbFile) {
    const ParadoxFile table = ParadoxFile::load(dbFile);
    checkWritable(table);
    replaceAll(indexFileImages(table, dbFile), dbFile);
}

void writeIndexFiles(const fs::path& dbFile, const std::vector<IndexDef>& secondaryIndexes) {
    const ParadoxFile table = ParadoxFile::load(dbFile);
    checkWritable(table);
    std::vector<IndexFileImage> files;
    if (table.header().isKeyed())
        files.push_back(primaryIndexFile(table, primaryIndexPath(dbFile), false));
    const std::string digits = "0123456789ABCDEF";
    if (secondaryIndexes.size() > digits.size())
        throw TableError(table.tableName(), "Zu viele Sekundärindizes");
    for (std::size_t i = 0; i < secondaryIndexes.size(); ++i) {
        const IndexDef& def = secondaryIndexes[i];
        const SecondaryIndexLayout definition{def.name, def.fields, true, def.caseInsensitive, true};
        const std::string stem = dbFile.stem().string();
        const fs::path x =
            directoryOf(dbFile) / (stem + extensionLike(dbFile, std::string(".XG") + digits[i]));
        const fs::path y =
            directoryOf(dbFile) / (stem + extensionLike(dbFile, std::string(".YG") + digits[i]));
        addSecondary(files, table, definition, x, y, false);
    }
    replaceAll(files, dbFile);
}

} // namespace zam
