/*
 * Packs an UndoRecord into one checksummed block of little-endian bytes, stores it beside the
 * table, and later plays it back. A change must call writeUndoRecord() before it touches the first
 * byte of the table and dropUndoRecord() once everything is durable. rollBackInterruptedChange()
 * uses what lies there afterwards: parse() decides whether the record is complete, apply()
 * restores from a complete one, and an incomplete one is only deleted. serialize() and parse()
 * must agree field by field, since the format carries no tags.
 */
#include "platform/paradox/ParadoxUndo.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/table/TableError.h"

#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace zam {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char Magic[8] = {'Z', 'A', 'M', 'U', 'N', 'D', 'O', '1'};
constexpr std::size_t ChecksumBytes = 8;

std::uint64_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

class Writer {
public:
    // Lowest byte first: put(0x0102, 2) appends 02 01.
    void put(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // The 8-byte length in front is what getBytes() reads to know where the data ends.
    void put(const Bytes& bytes) {
        put(bytes.size(), 8);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    Bytes out;
};

// Reads what Writer wrote; a read past the end clears ok().
class Reader {
public:
    Reader(const Bytes& bytes, std::size_t end)
        : m_bytes(bytes)
        , m_end(end) {}

    std::uint64_t get(int bytes) {
        if (!has(std::size_t(bytes)))
            return 0;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(m_bytes[m_pos + std::size_t(i)]) << (8 * i);
        m_pos += std::size_t(bytes);
        return value;
    }
    Bytes getBytes() {
        const std::uint64_t size = get(8);
        if (!has(size))
            return {};
        Bytes bytes(m_bytes.begin() + std::ptrdiff_t(m_pos), m_bytes.begin() + std::ptrdiff_t(m_pos + size));
        m_pos += size;
        return bytes;
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_end; }

private:
    bool has(std::uint64_t size) {
        // m_pos stays at or below m_end, so the subtraction cannot wrap, while m_pos + size could
        // with a huge length. Once false, m_ok stays false and later reads yield zeros or empty
        // data.
        m_ok = m_ok && size <= m_end - m_pos;
        return m_ok;
    }

    const Bytes& m_bytes;
    std::size_t m_end;
    // Starts behind the magic, which parse() has compared by then.
    std::size_t m_pos = sizeof Magic;
    bool m_ok = true;
};

// Layout: magic, table length, counted regions, counted files, checksum. A record with no regions
// and no files takes 8 + 8 + 4 + 4 + 8 = 32 bytes.
Bytes serialize(const UndoRecord& record) {
    Writer w;
    w.out.assign(std::begin(Magic), std::end(Magic));
    w.put(record.tableLength, 8);
    w.put(record.regions.size(), 4);
    for (const UndoRecord::Region& region : record.regions) {
        w.put(region.offset, 8);
        w.put(region.bytes);
    }
    w.put(record.files.size(), 4);
    for (const UndoRecord::SavedFile& file : record.files) {
        w.put(Bytes(file.name.begin(), file.name.end()));
        w.put(file.existed ? 1 : 0, 1);
        w.put(file.mode, 4);
        w.put(file.bytes);
    }
    // Computed before its own 8 bytes are appended, so it covers everything from the magic on;
    // parse() checks the same range.
    w.put(checksum(w.out.data(), w.out.size()), 8);
    return w.out;
}

// nullopt: the record is incomplete (cut short while it was written).
std::optional<UndoRecord> parse(const Bytes& bytes) {
    // The size test comes first because the comparison and the subtraction below both rely on it.
    if (bytes.size() < sizeof Magic + ChecksumBytes || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return std::nullopt;
    const std::size_t end = bytes.size() - ChecksumBytes;
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < ChecksumBytes; ++i)
        stored |= std::uint64_t(bytes[end + i]) << (8 * i);
    if (stored != checksum(bytes.data(), end))
        return std::nullopt;

    Reader r(bytes, end);
    UndoRecord record;
    record.tableLength = r.get(8);
    for (std::uint64_t n = r.get(4); r.ok() && n > 0; --n) {
        UndoRecord::Region region;
        region.offset = r.get(8);
        region.bytes = r.getBytes();
        record.regions.push_back(std::move(region));
    }
    for (std::uint64_t n = r.get(4); r.ok() && n > 0; --n) {
        UndoRecord::SavedFile file;
        const Bytes name = r.getBytes();
        file.name.assign(name.begin(), name.end());
        file.existed = r.get(1) != 0;
        file.mode = static_cast<std::uint32_t>(r.get(4));
        file.bytes = r.getBytes();
        record.files.push_back(std::move(file));
    }
    // Bytes left over between the last file and the checksum also make the record invalid.
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return record;
}

// A bare file name has an empty parent path; "." gives the directory calls something to open.
fs::path directoryOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Names from the record are joined to the table's directory and then replaced or deleted, so a
// name must not lead out of it.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// All names are checked before the first write, so a refused record changes nothing. The steps can
// be repeated from the start: the record is removed only after this returns, and a crash in
// between leads to the same restore at the next open.
void apply(const fs::path& dbFile, const UndoRecord& record) {
    const std::string table = dbFile.filename().string();
    for (const UndoRecord::SavedFile& file : record.files)
        if (!isPlainName(file.name))
            throw TableError(table, "Die Wiederherstellungsdatei " + os::displayPath(undoRecordPath(dbFile)) +
                                        " ist ungültig; die Tabelle wird nicht geöffnet.");
    {
        WritableFile data(dbFile, os::Open::ReadWriteAlone);
        for (const UndoRecord::Region& region : record.regions)
            data.writeAt(region.offset, region.bytes);
        // Cuts off blocks the change appended: a table grown from 6144 to 8192 bytes goes back to
        // 6144.
        data.truncate(record.tableLength);
        data.sync();
    }
    const fs::path dir = directoryOf(dbFile);
    for (const UndoRecord::SavedFile& file : record.files) {
        if (file.existed)
            replaceFileAtomically(dir / file.name, file.bytes, file.mode);
        else
            removeFile(dir / file.name);
    }
    removeTemporaryFilesOf(dbFile);
    makeDirectoryDurable(dir);
}

} // namespace

fs::path undoRecordPath(const fs::path& dbFile) {
    return directoryOf(dbFile) / (dbFile.filename().string() + "-undo");
}

void writeUndoRecord(const fs::path& dbFile, const UndoRecord& record) {
    const fs::path path = undoRecordPath(dbFile);
    const auto out = [&] {
        try {
            return std::make_unique<WritableFile>(path, os::Open::CreateOrTruncate, 0644);
        } catch (const FileError& e) {
            throw TableError(dbFile.filename().string(), "Die Wiederherstellungsdatei " + path.string() +
                                                             " kann nicht angelegt werden (" + e.reason() +
                                                             ")");
        }
    }();
    // The contents are synced before the directory entry. A crash on the way leaves a record that
    // fails its checksum, at a time when the table is still unchanged.
    out->writeAt(0, serialize(record));
    out->sync();
    makeDirectoryDurable(directoryOf(dbFile));
}

void dropUndoRecord(const fs::path& dbFile) {
    removeFile(undoRecordPath(dbFile));
    // Without this sync a crash could bring the name back, and the next open would undo a finished
    // change.
    makeDirectoryDurable(directoryOf(dbFile));
}

bool rollBackInterruptedChange(const fs::path& dbFile) {
    const fs::path path = undoRecordPath(dbFile);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present too.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return false;
    const std::optional<UndoRecord> record = parse(readWholeFile(path));
    if (record)
        apply(dbFile, *record);
    // Reached for incomplete records as well. If apply() throws, the record stays for the next
    // attempt.
    dropUndoRecord(dbFile);
    return true;
}

} // namespace zam
