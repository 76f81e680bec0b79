/*
 * Gathers the problems of one Paradox table as German messages, going on after a finding where it
 * can. Run opens the store and reads the records first, then rebuilds the index images from the
 * table and compares them with the files on disk, and finally tests flags and write access unless
 * the table is only read. The steps share m_problems, which keeps the order of discovery. An
 * exception that escapes a step ends the run, and its cause is added after the problems found so
 * far.
 */
#include "platform/paradox/ParadoxCheck.h"

#include "platform/files/FileAccess.h"
#include "platform/paradox/IndexCatalog.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace zam {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The cause of a table layer error, with the file it names when that is not
// the checked file itself (an index file, say).
std::string causeOf(const std::exception& e, const std::string& checkedFile) {
    // Only a FileError carries a separate file name and cause; other exceptions have just their
    // what() text.
    const auto* error = dynamic_cast<const FileError*>(&e);
    if (!error)
        return e.what();
    if (error->name().empty() || equalsNoCase(error->name(), checkedFile))
        return error->cause();
    return error->name() + ": " + error->cause();
}

// An empty file gives an empty vector, not nullopt, so callers can tell it from a file that does
// not open.
std::optional<Bytes> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// The bytes that carry meaning: the space after the last record of each
// block is free, and the engine leaves there whatever earlier records left.
Bytes liveBytes(Bytes b) {
    // Too short for the fixed header fields read below, so the bytes are returned as they are.
    if (b.size() < pxoffset::FixedEnd)
        return b;
    const std::size_t recordSize = getLe16(&b[pxoffset::RecordSize]);
    const std::size_t headerSize = getLe16(&b[pxoffset::HeaderSize]);
    const std::size_t blockSize = std::size_t{b[pxoffset::BlockSizeKb]} * 1024u;
    if (recordSize == 0 || blockSize == 0)
        return b;
    // Blocks follow the header at fixed steps. The header itself is left untouched, so a
    // difference there still counts as a mismatch.
    for (std::size_t at = headerSize; at + BlockHeaderBytes <= b.size(); at += blockSize) {
        const auto addDataSize = static_cast<std::int16_t>(getLe16(&b[at + 4]));
        // The block header stores the data size less one record. With 20-byte records a value of
        // 40 means 3 records, so 6 + 60 = 66 bytes are kept and the rest of the block is zeroed. A
        // negative value marks an empty block, where only the 6 header bytes count.
        const std::size_t used =
            addDataSize < 0 ? BlockHeaderBytes
                            : BlockHeaderBytes + (std::size_t(addDataSize) / recordSize + 1) * recordSize;
        // Both ends are clamped to the buffer, since the last block may be cut short or claim more
        // data than there is.
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + used));
        const auto to = b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + blockSize));
        if (from < to)
            std::fill(from, to, 0);
    }
    return b;
}

// Serves one check: Run appends to m_problems and does not clear it, so a second call would repeat
// the earlier findings.
class ParadoxTableCheck {
public:
    ParadoxTableCheck(const fs::path& dbFile, FileUse use)
        : m_dbFile(dbFile)
        , m_name(dbFile.filename().string())
        , m_use(use) {}

    std::vector<std::string> Run(const CheckProgress& progress) {
        // The order matters: the index checks build from the parsed table, so a table that does
        // not open or a record that cannot be read skips them and leaves that one cause as the
        // last entry.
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
            // The record is dropped; the call is made for the exception it throws when the record
            // cannot be read.
            store.read(static_cast<std::size_t>(row));
            // The callback is optional, and calling an empty std::function would throw. An empty
            // table gets no call at all; otherwise the last one reports (total, total).
            if (progress)
                progress(total, row + 1);
        }
    }

    void CheckIndexes(const ParadoxFile& table) {
        const IndexFamily family = indexFamilyOf(m_dbFile);
        if (table.header().isKeyed())
            CheckPrimaryIndex(table, family.primary);
        const std::vector<std::string> missingFiles = family.missingFiles();
        for (const std::string& missing : missingFiles)
            m_problems.push_back("Indexdatei " + missing + " fehlt");
        const std::vector<SecondaryIndex> indexes = secondaryIndexesOnDisk(family, table.schema());
        // Without its .Y file an index has no complete pair to compare, so it is left out here.
        for (const SecondaryIndex& index : indexes)
            if (index.files.yFound)
                CheckSecondaryIndex(table, index);
        // A missing .X file may be the one that names a required index: it is reported already.
        if (missingFiles.empty())
            CheckRequiredIndexes(table.schema(), indexes);
    }

    void CheckPrimaryIndex(const ParadoxFile& table, const fs::path& px) {
        const std::optional<Bytes> onDisk = readBytes(px);
        if (!onDisk) {
            m_problems.push_back("Primärindex " + px.filename().string() + " fehlt oder ist nicht lesbar");
            return;
        }
        // The build is passed as a callable so that it runs inside Built, where a FileError from
        // the builder is caught. The builder also receives the bytes now on disk.
        Compare(px, *onDisk, [&] { return buildPrimaryIndex(table, {px.filename().string(), &*onDisk}); });
    }

    void CheckSecondaryIndex(const ParadoxFile& table, const SecondaryIndex& index) {
        const fs::path& x = index.files.x;
        const fs::path& y = index.files.y;
        const std::optional<Bytes> xBytes = readBytes(x);
        const std::optional<Bytes> yBytes = readBytes(y);
        if (!xBytes || !yBytes) {
            m_problems.push_back("Indexdatei " + (xBytes ? y : x).filename().string() +
                                 " fehlt oder ist nicht lesbar");
            return;
        }
        // One build yields both images. It runs on the first call of the lambda and is kept here,
        // so the .Y comparison below does not build again.
        std::optional<SecondaryIndexImages> images;
        const auto build = [&] {
            if (!images)
                images = buildSecondaryIndex(table, index.layout, {x.filename().string(), &*xBytes},
                                             {y.filename().string(), &*yBytes});
            return images->x;
        };
        // The engine rebuilds a non-maintained index when it uses it: it may
        // lag behind, but an append must be able to rebuild it.
        if (!index.layout.maintained) {
            // The built image is ignored; the call only serves to record a problem if the builder
            // refuses.
            if (m_use == FileUse::Append)
                Built(x, build);
            return;
        }
        Compare(x, *xBytes, build);
        // Still empty when the build for the .X file failed. The .Y file is then skipped, so that
        // one failure is not reported twice.
        if (images)
            Compare(y, *yBytes, [&] { return images->y; });
    }

    // The catalog's indexes stand in for missing files only in this tool's
    // memory; the product orders by them, so their files must be there.
    void CheckRequiredIndexes(const TableSchema& schema, const std::vector<SecondaryIndex>& onDisk) {
        for (const IndexDef& required : catalogIndexesFor(m_name, schema)) {
            // Names are compared without regard to case; the fields of an index found under the
            // required name are not compared.
            const bool found = std::any_of(onDisk.begin(), onDisk.end(), [&](const SecondaryIndex& index) {
                return equalsNoCase(index.layout.name, required.name);
            });
            if (!found)
                m_problems.push_back("Sekundärindex \"" + required.name +
                                     "\" fehlt (keine Indexdatei der Tabelle enthält ihn)");
        }
    }

    // The file as the index builder makes it. A layout the builder does not
    // know cannot be verified; that stops only an append, which rebuilds the
    // index files.
    template <typename Build> std::optional<Bytes> Built(const fs::path& file, Build build) {
        // Only FileError is handled here. Any other exception passes through to Run and ends the
        // whole check.
        try {
            return build();
        } catch (const FileError& e) {
            if (m_use == FileUse::Append)
                m_problems.push_back("Indexdatei " + file.filename().string() +
                                     " kann nicht neu aufgebaut werden: " + e.cause());
            return std::nullopt;
        }
    }

    template <typename Build> void Compare(const fs::path& file, const Bytes& onDisk, Build build) {
        const std::optional<Bytes> built = Built(file, build);
        // No image means the file could not be verified, which is not a mismatch. Both sides go
        // through liveBytes, because leftovers in free block space would otherwise make equal
        // indexes differ.
        if (built && liveBytes(*built) != liveBytes(onDisk))
            m_problems.push_back("Indexdatei " + file.filename().string() +
                                 " passt nicht zu den Daten der Tabelle");
    }

    void CheckWritable(const ParadoxFile& table) {
        const ParadoxHeader& h = table.header();
        if (h.writeProtected)
            m_problems.push_back("Tabelle ist schreibgeschützt (Schreibschutz-Kennzeichen im Dateikopf)");
        if (h.indexUpdateRequired)
            m_problems.push_back("Tabelle ist für einen Neuaufbau der Indizes gekennzeichnet");
        // An update touches the table file alone. An append to a keyed table with one secondary
        // index tests five paths: the table, its primary index, the .X and .Y files and the
        // directory.
        std::vector<fs::path> written{m_dbFile};
        if (m_use == FileUse::Append) {
            const IndexFamily family = indexFamilyOf(m_dbFile);
            if (h.isKeyed())
                written.push_back(family.primary);
            for (const SecondaryIndexFiles& files : family.secondary) {
                written.push_back(files.x);
                written.push_back(files.y);
            }
            written.push_back(m_dbFile.parent_path());
        }
        // A refusal is a message and an empty result means the path may be written. The checked
        // table's own message goes out bare, while other paths are prefixed with their name.
        for (const fs::path& file : written)
            if (const auto refusal = WriteRefusal(file))
                m_problems.push_back(file == m_dbFile ? *refusal
                                                      : file.filename().string() + ": " + *refusal);
    }

    fs::path m_dbFile;
    // File name without its directory; it is matched against the names in errors and against the
    // catalog's table names.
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
