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

struct IndexFiles {
    fs::path x;
    SecondaryIndexLayout definition;
};

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "X06" (one field), "XG0" (composite); the extension without its dot.
bool isSecondaryExtension(const std::string& ext) {
    const std::string e = upperCase(ext);
    if (e.size() != 3 || e[0] != 'X')
        return false;
    return (e[1] == 'G' && isHex(e[2])) || (isHex(e[1]) && isHex(e[2]));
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

// The secondary index files next to dbFile, one per extension spelled in any
// case (the smallest spelling in byte order when several exist).
fs::path directoryOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::vector<fs::path> secondaryIndexFiles(const fs::path& dbFile) {
    const fs::path dir = directoryOf(dbFile);
    const std::string stem = dbFile.stem().string();
    std::map<std::string, fs::path> byExtension;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if (ext.size() < 2 || !equalsNoCase(p.stem().string(), stem) || !isSecondaryExtension(ext.substr(1)))
            continue;
        if (!it->is_regular_file(ec))
            continue;
        const std::string key = upperCase(ext);
        auto found = byExtension.find(key);
        if (found == byExtension.end() || p.filename().string() < found->second.filename().string())
            byExtension[key] = p;
    }
    std::vector<fs::path> files;
    for (auto& [ext, path] : byExtension)
        files.push_back(path);
    return files;
}

IndexFiles parseIndexFile(const fs::path& file, const Bytes& b, const TableSchema& schema) {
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
    IndexFiles result{file, {}};
    SecondaryIndexLayout& definition = result.definition;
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
    return result;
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

std::vector<IndexFiles> indexFilesOf(const fs::path& dbFile, const TableSchema& schema) {
    std::vector<IndexFiles> result;
    for (const fs::path& x : secondaryIndexFiles(dbFile))
        result.push_back(parseIndexFile(x, readHeader(x), schema));
    return result;
}

// The .Y file beside an .X file: the same name with the X turned into a Y.
fs::path companionOf(const fs::path& x) {
    std::string ext = x.extension().string();
    ext[1] = ext[1] == 'x' ? 'y' : 'Y';
    const std::string name = x.stem().string() + ext;
    return findEntryNoCase(directoryOf(x), name).value_or(directoryOf(x) / name);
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

IndexFileImage primaryIndexFile(const ParadoxFile& table, const fs::path& dbFile, bool keepPrevious) {
    const fs::path px = primaryIndexPath(dbFile);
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

std::vector<IndexDef> readSecondaryIndexes(const fs::path& dbFile, const TableSchema& schema) {
    std::vector<IndexDef> result;
    for (const IndexFiles& files : indexFilesOf(dbFile, schema))
        result.push_back({files.definition.name, files.definition.fields, files.definition.caseInsensitive});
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
    std::vector<IndexFileImage> files;
    if (table.header().isKeyed())
        files.push_back(primaryIndexFile(table, dbFile, true));
    for (const IndexFiles& index : indexFilesOf(dbFile, table.schema()))
        addSecondary(files, table, index.definition, index.x, companionOf(index.x), true);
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
        files.push_back(primaryIndexFile(table, dbFile, false));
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
