#include "platform/paradox/ParadoxStore.h"

#include "platform/TableError.h"
#include "platform/paradox/ParadoxIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zam {

namespace {

// The store's own read-write handle on the table file.
class WritableFile {
public:
    WritableFile(const std::filesystem::path& path, const std::string& table)
        : m_table(table)
        , m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (m_fd < 0)
            fail("Tabelle kann nicht zum Schreiben geöffnet werden");
    }
    ~WritableFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    std::vector<std::uint8_t> read(std::size_t offset, std::size_t size) const {
        std::vector<std::uint8_t> out(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(m_fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("Tabelle kann nicht gelesen werden");
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
        return out;
    }

    void write(std::size_t offset, const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("Tabelle kann nicht geschrieben werden");
            done += static_cast<std::size_t>(n);
        }
    }

    void sync() const {
        if (::fsync(m_fd) != 0)
            fail("Tabelle kann nicht auf den Datenträger geschrieben werden");
    }

    std::size_t size() const {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            fail("Dateigröße der Tabelle nicht lesbar");
        return static_cast<std::size_t>(st.st_size);
    }

    void truncate(std::size_t size) const {
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            fail("Tabelle kann nicht gekürzt werden");
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw TableError(m_table, what + " (" + std::strerror(errno) + ")");
    }

    std::string m_table;
    int m_fd;
};

// Refuses when the file on disk no longer matches what the store read: the
// table must not be written on the basis of a stale picture.
void expectUnchanged(const WritableFile& out, const ParadoxFile& file, std::size_t offset, std::size_t size) {
    const auto& bytes = file.bytes();
    const auto onDisk = out.read(offset, size);
    if (onDisk.size() != size || !std::equal(onDisk.begin(), onDisk.end(), bytes.begin() + offset))
        throw TableError(file.tableName(), "Tabelle wurde seit dem Öffnen von außen geändert");
}

} // namespace

ParadoxStore::ParadoxStore(std::filesystem::path dbFile)
    : m_path(std::move(dbFile))
    , m_name(m_path.filename().string()) {
    reload();
}

void ParadoxStore::reload() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_path, ec))
        throw TableError(m_name, "Tabelle nicht gefunden");
    ParadoxFile file = ParadoxFile::load(m_path);
    const auto type = static_cast<ParadoxFileType>(file.header().fileType);
    if (type != ParadoxFileType::KeyedTable && type != ParadoxFileType::UnkeyedTable)
        throw TableError(m_name, "Datei ist keine Paradox-Tabelle");
    if (file.header().encrypted())
        throw TableError(m_name, "Tabelle ist verschlüsselt und kann nicht gelesen werden");
    TableSchema schema = file.schema();
    const auto onDisk = readSecondaryIndexes(m_path, schema);
    schema.secondaryIndexes = secondaryIndexesOf(m_path, schema);
    std::vector<bool> indexed(schema.fields.size(), false);
    for (int i = 0; i < schema.keyFieldCount; ++i)
        indexed[static_cast<std::size_t>(i)] = true;
    for (const IndexDef& index : schema.secondaryIndexes)
        for (const int f : index.fields)
            if (f >= 0 && std::size_t(f) < indexed.size())
                indexed[static_cast<std::size_t>(f)] = true;
    m_file = std::move(file);
    m_schema = std::move(schema);
    m_indexed = std::move(indexed);
    m_hasIndexFiles = m_file->header().isKeyed() || !onDisk.empty();
}

void ParadoxStore::checkRow(std::size_t row) const {
    if (row >= recordCount())
        throw TableError(m_name, "Datensatz " + std::to_string(row) + " existiert nicht");
}

Record ParadoxStore::read(std::size_t row) const {
    checkRow(row);
    return m_file->readRecord(row);
}

Value ParadoxStore::readField(std::size_t row, int field) const {
    checkRow(row);
    if (field < 0 || std::size_t(field) >= m_schema.fields.size())
        throw TableError(m_name, "Feldnummer " + std::to_string(field) + " existiert nicht");
    return m_file->readField(row, field);
}

bool ParadoxStore::isIndexedField(int field) const {
    return field >= 0 && std::size_t(field) < m_indexed.size() && m_indexed[std::size_t(field)];
}

void ParadoxStore::ensureWritable() const {
    const ParadoxHeader& h = m_file->header();
    if (h.encrypted())
        throw TableError(m_name, "Tabelle ist verschlüsselt und wird nicht geschrieben");
    if (h.writeProtected)
        throw TableError(m_name, "Tabelle ist schreibgeschützt");
    if (h.indexUpdateRequired)
        throw TableError(m_name, "Tabelle braucht eine Indexreparatur und wird nicht geschrieben");
}

void ParadoxStore::update(std::size_t row, const std::vector<int>& fields, const Record& values) {
    checkRow(row);
    ensureWritable();
    const int codePage = m_file->header().codePage;
    const std::uint8_t* current = m_file->recordBytes(row);
    std::vector<Patch> patches;
    for (const int index : fields) {
        if (index < 0 || std::size_t(index) >= m_schema.fields.size() || std::size_t(index) >= values.size())
            throw TableError(m_name, "Feldnummer " + std::to_string(index) + " existiert nicht");
        const ParadoxField& f = m_file->fields()[std::size_t(index)];
        std::vector<std::uint8_t> bytes(std::size_t(f.size));
        encodeField(f, values[std::size_t(index)], bytes.data(), codePage, m_name);
        if (isIndexedField(index) && !std::equal(bytes.begin(), bytes.end(), current + f.offset))
            throw TableError(m_name,
                             "Feld '" + f.name + "' gehört zu einem Index und kann nicht geändert werden");
        patches.push_back({m_file->records()[row].offset + std::size_t(f.offset), std::move(bytes)});
    }
    if (patches.empty())
        return;

    WritableFile out(m_path, m_name);
    expectUnchanged(out, *m_file, 0, m_file->header().headerSize);
    expectUnchanged(out, *m_file, m_file->records()[row].offset, m_file->header().recordSize);
    for (const Patch& p : patches)
        out.write(p.offset, p.bytes);
    for (const Patch& p : patches)
        m_file->patch(p.offset, p.bytes);
}

std::vector<std::uint8_t> ParadoxStore::encodeNewRecord(const Record& record, ParadoxHeader& header) const {
    if (record.size() != m_file->fields().size())
        throw TableError(m_name, "Datensatz hat nicht die Felder der Tabelle");
    std::vector<std::uint8_t> bytes(header.recordSize, 0);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const ParadoxField& f = m_file->fields()[i];
        Value value = record[i];
        if (f.type == FieldType::AutoInc) {
            if (isBlank(value))
                value = static_cast<std::int64_t>(header.autoIncrement) + 1;
            const auto* number = std::get_if<std::int64_t>(&value);
            if (number && *number > 0 && std::uint64_t(*number) > header.autoIncrement)
                header.autoIncrement = static_cast<std::uint32_t>(*number);
        }
        encodeField(f, value, bytes.data() + f.offset, header.codePage, m_name);
    }
    return bytes;
}

void ParadoxStore::checkAppendsAtEnd(const std::vector<std::uint8_t>& newRecord) const {
    if (!m_file->header().isKeyed() || m_file->records().empty())
        return;
    const std::uint8_t* last = m_file->recordBytes(m_file->records().size() - 1);
    for (int i = 0; i < m_schema.keyFieldCount; ++i) {
        const ParadoxField& f = m_file->fields()[std::size_t(i)];
        // Text keys follow the table's collation, which this writer does not order by.
        if (f.type == FieldType::Alpha)
            throw TableError(m_name, "Einfügen in Tabellen mit Textschlüssel wird nicht unterstützt");
        const int c = compareEncoded(f, newRecord.data() + f.offset, last + f.offset);
        if (c > 0)
            return;
        if (c < 0)
            throw TableError(m_name, "Datensätze können nur am Tabellenende eingefügt werden (Schlüssel ist "
                                     "kleiner als der höchste vorhandene)");
    }
    throw TableError(m_name, "Schlüsselverletzung: der Schlüssel ist schon vorhanden");
}

std::vector<ParadoxStore::Patch> ParadoxStore::appendPatches(const std::vector<std::uint8_t>& newRecord,
                                                             ParadoxHeader& h) const {
    const int recordSize = h.recordSize;
    const int perBlock = (h.blockSize() - BlockHeaderBytes) / recordSize;
    std::vector<Patch> patches;
    const std::uint16_t last = h.lastBlock;
    const int inLast = last ? m_file->blockHeader(last).records(recordSize) : 0;
    if (last && inLast < perBlock) {
        const std::size_t block = m_file->blockOffset(last);
        patches.push_back({block + BlockHeaderBytes + std::size_t(inLast) * recordSize, newRecord});
        std::vector<std::uint8_t> addDataSize(2);
        putLe16(addDataSize.data(), static_cast<std::uint16_t>(inLast * recordSize));
        patches.push_back({block + 4, std::move(addDataSize)});
    } else {
        if (h.fileBlocks == 0xFFFF)
            throw TableError(m_name, "Tabelle ist voll");
        const auto fresh = static_cast<std::uint16_t>(h.fileBlocks + 1);
        std::vector<std::uint8_t> block(std::size_t(h.blockSize()), 0);
        putLe16(block.data() + 2, last);
        std::copy(newRecord.begin(), newRecord.end(), block.begin() + BlockHeaderBytes);
        patches.push_back({m_file->blockOffset(fresh), std::move(block)});
        if (last) {
            std::vector<std::uint8_t> next(2);
            putLe16(next.data(), fresh);
            patches.push_back({m_file->blockOffset(last), std::move(next)});
        }
        h.fileBlocks = fresh;
        h.usedBlocks = std::max<std::uint16_t>(static_cast<std::uint16_t>(h.usedBlocks + 1), fresh);
        h.lastBlock = fresh;
        if (h.firstBlock == 0)
            h.firstBlock = fresh;
    }
    h.recordCount += 1;
    std::vector<std::uint8_t> header(m_file->bytes().begin(), m_file->bytes().begin() + pxoffset::FixedEnd);
    storeHeaderCounters(h, header.data());
    patches.push_back({0, std::move(header)});
    return patches;
}

std::size_t ParadoxStore::insert(const Record& record) {
    ensureWritable();
    ParadoxHeader header = m_file->header();
    const auto newRecord = encodeNewRecord(record, header);
    checkAppendsAtEnd(newRecord);
    const auto patches = appendPatches(newRecord, header);

    WritableFile out(m_path, m_name);
    expectUnchanged(out, *m_file, 0, m_file->header().headerSize);
    const std::size_t oldSize = out.size();
    std::vector<Patch> undo;
    for (const Patch& p : patches)
        undo.push_back({p.offset, out.read(p.offset, p.bytes.size())});
    bool rebuilding = false;
    const auto rollBack = [&](const std::string& cause) {
        try {
            for (auto it = undo.rbegin(); it != undo.rend(); ++it)
                out.write(it->offset, it->bytes);
            out.truncate(oldSize);
            out.sync();
        } catch (const std::exception& e) {
            throw TableError(m_name, "Datensatz nicht eingefügt (" + cause +
                                         "); die Tabelle konnte nicht zurückgesetzt werden: " + e.what());
        }
        try {
            // Index files that a failed rebuild may have replaced follow the restored data again.
            if (rebuilding)
                rebuildIndexFiles(m_path);
        } catch (const std::exception&) {
            // The rebuild failed before; the original error is the one to report.
        }
        try {
            reload();
        } catch (const TableError&) {
            // The store keeps the picture it had, which the file shows again.
        }
    };
    // Data first, the link that makes it visible next, the header's counts last:
    // a crash in between never leaves a header counting records that are not there.
    try {
        for (std::size_t i = 0; i < patches.size(); ++i) {
            out.write(patches[i].offset, patches[i].bytes);
            if (i == 0 || i + 2 == patches.size())
                out.sync();
        }
        out.sync();
        rebuilding = m_hasIndexFiles;
        if (rebuilding)
            rebuildIndexFiles(m_path);
    } catch (const std::exception& e) {
        rollBack(e.what());
        throw TableError(m_name, std::string("Datensatz nicht eingefügt: ") + e.what());
    }
    reload();
    return recordCount() - 1;
}

std::unique_ptr<RecordStore> openParadoxStore(const std::filesystem::path& dbFile) {
    return std::make_unique<ParadoxStore>(dbFile);
}

} // namespace zam
