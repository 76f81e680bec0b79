#include "platform/paradox/ParadoxCheck.h"

#include "platform/files/FileAccess.h"
#include "platform/files/FileSystem.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxIndexBuilder.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace zam {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The cause of a table layer error, with the file it names when that is not
// the checked file itself (an index file, say).
std::string causeOf(const std::exception& e, const std::string& checkedFile) {
    const auto* error = dynamic_cast<const FileError*>(&e);
    if (!error)
        return e.what();
    if (error->name().empty() || equalsNoCase(error->name(), checkedFile))
        return error->cause();
    return error->name() + ": " + error->cause();
}

std::optional<Bytes> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The bytes that carry meaning: the space after the last record of each
// block is free, and the engine leaves there whatever earlier records left.
Bytes liveBytes(Bytes b) {
    if (b.size() < pxoffset::FixedEnd)
        return b;
    const std::size_t recordSize = le16(b, pxoffset::RecordSize);
    const std::size_t headerSize = le16(b, pxoffset::HeaderSize);
    const std::size_t blockSize = std::size_t{b[pxoffset::BlockSizeKb]} * 1024u;
    if (recordSize == 0 || blockSize == 0)
        return b;
    for (std::size_t at = headerSize; at + BlockHeaderBytes <= b.size(); at += blockSize) {
        const auto addDataSize = static_cast<std::int16_t>(le16(b, at + 4));
        const std::size_t used =
            addDataSize < 0 ? BlockHeaderBytes
                            : BlockHeaderBytes + (std::size_t(addDataSize) / recordSize + 1) * recordSize;
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + used));
        const auto to = b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + blockSize));
        if (from < to)
            std::fill(from, to, 0);
    }
    return b;
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// ".X06" (one field) or ".XG0" (composite).
bool isSecondaryExtension(const std::string& ext) {
    const std::string e = upperCase(ext);
    return e.size() == 4 && e[1] == 'X' && ((e[2] == 'G' && isHex(e[3])) || (isHex(e[2]) && isHex(e[3])));
}

// The secondary index files beside the table in the order the table layer
// reads their definitions: one per extension, by upper-cased extension.
std::vector<fs::path> secondaryIndexFiles(const fs::path& dbFile) {
    std::map<std::string, fs::path> byExtension;
    std::error_code ec;
    const fs::path dir = dbFile.has_parent_path() ? dbFile.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!equalsNoCase(p.stem().string(), dbFile.stem().string()) ||
            !isSecondaryExtension(p.extension().string()) || !it->is_regular_file(ec))
            continue;
        const std::string key = upperCase(p.extension().string());
        const auto found = byExtension.find(key);
        if (found == byExtension.end() || p.filename().string() < found->second.filename().string())
            byExtension[key] = p;
    }
    std::vector<fs::path> files;
    for (const auto& entry : byExtension)
        files.push_back(entry.second);
    return files;
}

fs::path besideWithExtension(const fs::path& file, std::string ext) {
    const fs::path dir = file.parent_path();
    const std::string name = file.stem().string() + ext;
    return findEntryNoCase(dir, name).value_or(dir / name);
}

// The .Y file of an .X file: the X of the extension turned into a Y.
fs::path companionOf(const fs::path& x) {
    std::string ext = x.extension().string();
    ext[1] = ext[1] == 'x' ? 'y' : 'Y';
    return besideWithExtension(x, ext);
}

struct IndexImage {
    fs::path file;
    Bytes built;
};

class ParadoxTableCheck {
public:
    ParadoxTableCheck(const fs::path& dbFile, FileUse use)
        : m_dbFile(dbFile)
        , m_name(dbFile.filename().string())
        , m_use(use) {}

    std::vector<std::string> Run(const CheckProgress& progress) {
        try {
            const ParadoxStore store(m_dbFile);
            ReadAll(store, progress);
            CheckIndexes(store.file());
            if (m_use != FileUse::Read)
                CheckWritable(store.file());
        } catch (const std::exception& e) {
            m_problems.push_back(causeOf(e, m_name));
        }
        return m_problems;
    }

private:
    void ReadAll(const ParadoxStore& store, const CheckProgress& progress) {
        const int total = static_cast<int>(store.recordCount());
        for (int row = 0; row < total; ++row) {
            store.read(static_cast<std::size_t>(row));
            if (progress)
                progress(total, row + 1);
        }
    }

    void CheckIndexes(const ParadoxFile& table) {
        if (table.header().isKeyed())
            CheckPrimaryIndex(table);
        const std::vector<fs::path> files = secondaryIndexFiles(m_dbFile);
        const std::vector<IndexDef> definitions = readSecondaryIndexes(m_dbFile, table.schema());
        if (files.size() != definitions.size())
            throw TableError(m_name, "Sekundärindizes können nicht zugeordnet werden");
        for (std::size_t i = 0; i < files.size(); ++i)
            CheckSecondaryIndex(table, files[i], definitions[i]);
    }

    void CheckPrimaryIndex(const ParadoxFile& table) {
        const fs::path px = besideWithExtension(m_dbFile, ".PX");
        const std::optional<Bytes> onDisk = readBytes(px);
        if (!onDisk) {
            m_problems.push_back("Primärindex " + px.filename().string() + " fehlt oder ist nicht lesbar");
            return;
        }
        Compare(px, *onDisk, [&] { return buildPrimaryIndex(table, {px.filename().string(), &*onDisk}); });
    }

    void CheckSecondaryIndex(const ParadoxFile& table, const fs::path& x, const IndexDef& definition) {
        const fs::path y = companionOf(x);
        const std::optional<Bytes> xBytes = readBytes(x);
        const std::optional<Bytes> yBytes = readBytes(y);
        if (!xBytes || !yBytes) {
            m_problems.push_back("Indexdatei " + (xBytes ? y : x).filename().string() +
                                 " fehlt oder ist nicht lesbar");
            return;
        }
        const auto type = static_cast<ParadoxFileType>((*xBytes)[pxoffset::FileType]);
        // The engine rebuilds a non-maintained index when it uses it: it may lag behind.
        const bool maintained =
            type == ParadoxFileType::CompositeInc || type == ParadoxFileType::SecondaryInc;
        if (!maintained)
            return;
        const bool composite = type == ParadoxFileType::CompositeInc;
        const SecondaryIndexLayout layout{definition.name, definition.fields, composite,
                                          definition.caseInsensitive, maintained};
        std::optional<SecondaryIndexImages> images;
        const auto build = [&] {
            if (!images)
                images = buildSecondaryIndex(table, layout, {x.filename().string(), &*xBytes},
                                             {y.filename().string(), &*yBytes});
        };
        Compare(x, *xBytes, [&] { return (build(), images->x); });
        if (images)
            Compare(y, *yBytes, [&] { return images->y; });
    }

    // A layout the builder does not know cannot be verified; that stops only
    // an append, which rebuilds the index files.
    template <typename Build> void Compare(const fs::path& file, const Bytes& onDisk, Build build) {
        Bytes built;
        try {
            built = build();
        } catch (const FileError& e) {
            if (m_use == FileUse::Append)
                m_problems.push_back("Indexdatei " + file.filename().string() +
                                     " kann nicht neu aufgebaut werden: " + e.cause());
            return;
        }
        if (liveBytes(built) != liveBytes(onDisk))
            m_problems.push_back("Indexdatei " + file.filename().string() +
                                 " passt nicht zu den Daten der Tabelle");
    }

    void CheckWritable(const ParadoxFile& table) {
        const ParadoxHeader& h = table.header();
        if (h.writeProtected)
            m_problems.push_back("Tabelle ist schreibgeschützt (Schreibschutz-Kennzeichen im Dateikopf)");
        if (h.indexUpdateRequired)
            m_problems.push_back("Tabelle ist für einen Neuaufbau der Indizes gekennzeichnet");
        std::vector<fs::path> written{m_dbFile};
        if (m_use == FileUse::Append) {
            if (h.isKeyed())
                written.push_back(besideWithExtension(m_dbFile, ".PX"));
            for (const fs::path& x : secondaryIndexFiles(m_dbFile)) {
                written.push_back(x);
                written.push_back(companionOf(x));
            }
            written.push_back(m_dbFile.parent_path());
        }
        for (const fs::path& file : written)
            if (const auto refusal = WriteRefusal(file))
                m_problems.push_back(file == m_dbFile ? *refusal
                                                      : file.filename().string() + ": " + *refusal);
    }

    fs::path m_dbFile;
    std::string m_name;
    FileUse m_use;
    std::vector<std::string> m_problems;
};

} // namespace

std::vector<std::string> CheckParadoxTable(const fs::path& dbFile, FileUse use,
                                           const CheckProgress& progress) {
    return ParadoxTableCheck(dbFile, use).Run(progress);
}

} // namespace zam
