/*
 * Keeps one Paradox table as a parsed image in memory and carries changes from there to the file.
 * Loading undoes an interrupted insert, checks the file and derives which fields are indexed;
 * reads are then answered from the image. Updates patch the image at once and leave record offsets
 * in a pending set, which goes to disk once it is large or old enough, or before an insert or
 * close. An insert works out its byte patches first, parses a patched copy to check them, and
 * writes under an undo record. Both kinds of change share one file handle, opened on first use.
 */
#include "platform/paradox/ParadoxStore.h"

#include "platform/files/Os.h"
#include "platform/table/Database.h"

#include "platform/files/FileSystem.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxUndo.h"
#include "platform/table/TableError.h"
#include "platform/table/WriteAhead.h"

#include <algorithm>

namespace zam {

namespace {

// The bounds of a group of updates written together.
constexpr std::size_t kMaxPendingRecords = 10000;
// Tested in update after a record has changed, so elapsed time alone does not start a write there.
constexpr std::chrono::milliseconds kMaxPendingAge{200};

// Refuses when the file on disk no longer matches what the store read: the
// table must not be written on the basis of a stale picture.
void expectUnchanged(const WritableFile& out, const ParadoxFile& file, std::size_t offset, std::size_t size) {
    const auto& bytes = file.bytes();
    const auto onDisk = out.readAt(offset, size);
    // The size test has to come first: a file that became shorter gives a short read, whose bytes
    // could all match the start of the expected range.
    if (onDisk.size() != size ||
        !std::equal(onDisk.begin(), onDisk.end(), bytes.begin() + std::ptrdiff_t(offset)))
        throw TableError(file.tableName(), "Tabelle wurde seit dem Öffnen von außen geändert");
}

} // namespace

// m_name is computed from m_path because dbFile has already been moved from, so m_path has to be
// initialised first.
ParadoxStore::ParadoxStore(std::filesystem::path dbFile)
    : m_path(std::move(dbFile))
    , m_name(m_path.filename().string()) {
    reload();
}

// Updates a caller posted are written also when the store is dropped without
// a close; a failure here has nobody left to report to.
ParadoxStore::~ParadoxStore() {
    // An exception leaving a destructor would end the program, so it stops here.
    try {
        writePendingUpdates();
    } catch (const std::exception&) {
    }
}

void ParadoxStore::reload() {
    // Pending updates must reach the file before it is read again, or the new image would lack
    // them. On construction nothing is pending, so m_file is not touched before it exists.
    close();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_path, ec))
        throw TableError(m_name, "Tabelle nicht gefunden");
    // Has to precede the load, which would otherwise take in a half-finished insert, and follow
    // the close, because the rollback opens the table itself.
    rollBackInterruptedChange(m_path);
    ParadoxFile file = ParadoxFile::load(m_path);
    const auto type = static_cast<ParadoxFileType>(file.header().fileType);
    if (type != ParadoxFileType::KeyedTable && type != ParadoxFileType::UnkeyedTable)
        throw TableError(m_name, "Datei ist keine Paradox-Tabelle");
    if (file.header().encrypted())
        throw TableError(m_name, "Tabelle ist verschlüsselt und kann nicht gelesen werden");
    TableSchema schema = file.schema();
    const auto onDisk = readSecondaryIndexes(m_path, schema);
    schema.secondaryIndexes = secondaryIndexesOf(m_path, schema);
    // One flag per table field: the leading key fields plus each field of a secondary index. With
    // five fields, two of them key fields, and an index on field 3, the flags are true, true,
    // false, true, false.
    std::vector<bool> indexed(schema.fields.size(), false);
    for (int i = 0; i < schema.keyFieldCount; ++i)
        indexed[static_cast<std::size_t>(i)] = true;
    for (const IndexDef& index : schema.secondaryIndexes)
        for (const int f : index.fields)
            if (f >= 0 && std::size_t(f) < indexed.size())
                indexed[static_cast<std::size_t>(f)] = true;
    // The steps above work on locals, so a failure in them leaves the earlier image, schema and
    // flags in place. insert relies on this when its reload after a rollback fails.
    m_file = std::move(file);
    m_schema = std::move(schema);
    m_indexed = std::move(indexed);
    m_hasIndexFiles = m_file->header().isKeyed() || !onDisk.empty();
    m_missingIndexFiles = indexFamilyOf(m_path).missingFiles();
}

void ParadoxStore::checkRow(std::size_t row) const {
    if (row >= recordCount())
        throw TableError(m_name, "Datensatz " + std::to_string(row) + " existiert nicht");
}

// Answered from the image, so an update shows here even while it is still waiting to be written.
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

// Judges by the header and index list as last loaded. Whether the disk still agrees is tested
// separately, through writer and expectUnchanged.
void ParadoxStore::ensureWritable() const {
    const ParadoxHeader& h = m_file->header();
    if (h.encrypted())
        throw TableError(m_name, "Tabelle ist verschlüsselt und wird nicht geschrieben");
    if (h.writeProtected)
        throw TableError(m_name,
                         "Die Tabelle " + m_name +
                             " ist als schreibgeschützt markiert (Schreibschutz im Dateikopf) und wird "
                             "nicht geändert.");
    if (h.indexUpdateRequired)
        throw TableError(m_name, "Die Tabelle " + m_name +
                                     " muss neu indiziert werden (Kennzeichen \"Index aktualisieren\" im "
                                     "Dateikopf) und wird nicht geändert.");
    // An index the store can neither rebuild nor keep in step would fall behind the data.
    if (!m_missingIndexFiles.empty())
        throw TableError(m_name, "Die Indexdatei " + m_missingIndexFiles.front() + " der Tabelle " + m_name +
                                     " fehlt; die Tabelle wird nicht geändert.");
}

void ParadoxStore::refuseWriteProtectedFile(const std::filesystem::path& file) const {
    if (isWriteProtected(file))
        throw TableError(m_name, "Die Datei " + os::displayPath(file) +
                                     " ist schreibgeschützt und kann nicht geändert werden.");
}

// The handle stays open until close (which a later write reopens); the permission bits and the header are
// checked once, when it opens, and each record before it is written.
WritableFile& ParadoxStore::writer() {
    if (!m_out) {
        refuseWriteProtectedFile(m_path);
        // Held in a local until the header comparison passes. If that throws, m_out stays null and
        // the next call opens and checks again.
        auto out = std::make_unique<WritableFile>(m_path, os::Open::ReadWriteAlone);
        expectUnchanged(*out, *m_file, 0, m_file->header().headerSize);
        m_out = std::move(out);
    }
    return *m_out;
}

void ParadoxStore::close() {
    // Comes first because flushing may itself open the handle and sets m_unsynced, which
    // closeWriter reads to decide on a sync.
    writePendingUpdates();
    closeWriter();
}

void ParadoxStore::closeWriter() {
    if (!m_out)
        return;
    // Taking the handle out of the member first means it is released on return even when sync
    // throws.
    const std::unique_ptr<WritableFile> out = std::move(m_out);
    if (m_unsynced) {
        m_unsynced = false;
        out->sync();
    }
}

// Encodes into a copy of the record, so an error in a later field leaves the image untouched.
// values is indexed by table field number, not by position in fields: for fields {2} the value
// used is values[2].
void ParadoxStore::update(std::size_t row, const std::vector<int>& fields, const Record& values) {
    checkRow(row);
    ensureWritable();
    const int codePage = m_file->header().codePage;
    const std::size_t recordSize = m_file->header().recordSize;
    const std::uint8_t* current = m_file->recordBytes(row);
    std::vector<std::uint8_t> bytes(current, current + recordSize);
    for (const int index : fields) {
        if (index < 0 || std::size_t(index) >= m_schema.fields.size() || std::size_t(index) >= values.size())
            throw TableError(m_name, "Feldnummer " + std::to_string(index) + " existiert nicht");
        const ParadoxField& f = m_file->fields()[std::size_t(index)];
        std::uint8_t* target = bytes.data() + f.offset;
        encodeField(f, values[std::size_t(index)], target, codePage, m_name);
        // Compares encoded bytes, so an indexed field may be passed along as long as its stored
        // form stays the same.
        if (isIndexedField(index) && !std::equal(target, target + f.size, current + f.offset))
            throw TableError(m_name,
                             "Feld '" + f.name + "' gehört zu einem Index und kann nicht geändert werden");
    }
    if (std::equal(bytes.begin(), bytes.end(), current))
        return;

    const std::size_t offset = m_file->records()[row].offset;
    WritableFile& out = writer();
    // A pending record already differs from the disk, so comparing it again would raise a false
    // alarm. It was compared when its offset first entered the set.
    if (!m_pending.contains(offset))
        expectUnchanged(out, *m_file, offset, recordSize);
    m_file->patch(offset, bytes);
    // Marks the first update of a group, so a steady trickle cannot postpone the write. With
    // updates at 0, 150 and 210 ms, the third finds 210 >= 200 and all three are written.
    if (m_pending.empty())
        m_pendingSince = std::chrono::steady_clock::now();
    m_pending.insert(offset);
    if (m_pending.size() >= kMaxPendingRecords ||
        std::chrono::steady_clock::now() - m_pendingSince >= kMaxPendingAge)
        writePendingUpdates();
}

// Each record whole in one write: a crash leaves it wholly old or wholly new.
void ParadoxStore::writePendingUpdates() {
    // Must come before writer(), or closing a store without changes would open the file for
    // writing.
    if (m_pending.empty())
        return;
    writeAheadBarrier();
    const std::size_t recordSize = m_file->header().recordSize;
    const auto& image = m_file->bytes();
    WritableFile& out = writer();
    for (const std::size_t offset : m_pending) {
        out.writeAt(offset, image.data() + offset, recordSize);
        m_unsynced = true;
    }
    // Cleared only after the whole loop. If a write throws, the offsets all stay pending and the
    // next flush repeats them with the current image bytes.
    m_pending.clear();
}

// header is the caller's working copy. Its counter is advanced here, and appendPatches later puts
// it into the header patch, so a failed insert does not use up a number in m_file.
std::vector<std::uint8_t> ParadoxStore::encodeNewRecord(const Record& record, ParadoxHeader& header) const {
    if (record.size() != m_file->fields().size())
        throw TableError(m_name, "Datensatz hat nicht die Felder der Tabelle");
    std::vector<std::uint8_t> bytes(header.recordSize, 0);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const ParadoxField& f = m_file->fields()[i];
        Value value = record[i];
        // With the counter at 41, a blank value becomes 42 and moves the counter to 42; a given 50
        // moves it to 50; a given 7 is stored as it is and leaves the counter at 41.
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

// The first key field that differs from the last record decides. With a last key of (5, 3), (5, 4)
// passes at the second field, (4, 9) is refused at the first, and (5, 3) runs through the loop as
// a duplicate. Unkeyed and empty tables have nothing to compare.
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

// Only computes the changes: the patches describe bytes to write, and h is advanced to the
// counters after the insert. Nothing reaches the image or the disk here.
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
        // The field holds the offset of the block's last record from the start of its data, not
        // the bytes in use. With 100-byte records and three present, the fourth starts at 300, and
        // 300 is stored.
        putLe16(addDataSize.data(), static_cast<std::uint16_t>(inLast * recordSize));
        patches.push_back({block + 4, std::move(addDataSize)});
    } else {
        // Block numbers have 16 bits and 0 means no block, so one more would wrap round to 0.
        if (h.fileBlocks == 0xFFFF)
            throw TableError(m_name, "Tabelle ist voll");
        const auto fresh = static_cast<std::uint16_t>(h.fileBlocks + 1);
        // The zeros carry meaning: next block 0 ends the chain, and a last-record offset of 0
        // stands for one record at the start of the data.
        std::vector<std::uint8_t> block(std::size_t(h.blockSize()), 0);
        putLe16(block.data() + 2, last);
        std::copy(newRecord.begin(), newRecord.end(), block.begin() + BlockHeaderBytes);
        patches.push_back({m_file->blockOffset(fresh), std::move(block)});
        // Links the former last block to the new one through the first two bytes of its header. An
        // empty table has no such block, and firstBlock is set below instead.
        if (last) {
            std::vector<std::uint8_t> next(2);
            putLe16(next.data(), fresh);
            patches.push_back({m_file->blockOffset(last), std::move(next)});
        }
        h.fileBlocks = fresh;
        // Never below the new block's number: with 3 used of 5 blocks, the new block is 6 and the
        // result is max(4, 6) = 6.
        h.usedBlocks = std::max<std::uint16_t>(static_cast<std::uint16_t>(h.usedBlocks + 1), fresh);
        h.lastBlock = fresh;
        if (h.firstBlock == 0)
            h.firstBlock = fresh;
    }
    h.recordCount += 1;
    // Starts from the present header bytes, so whatever storeHeaderCounters does not set keeps its
    // value.
    std::vector<std::uint8_t> header(m_file->bytes().begin(), m_file->bytes().begin() + pxoffset::FixedEnd);
    storeHeaderCounters(h, header.data());
    patches.push_back({0, std::move(header)});
    return patches;
}

// The table as it will be after the patches, parsed (and so checked) in memory.
ParadoxFile ParadoxStore::patchedImage(const std::vector<Patch>& patches) const {
    // A copy, so m_file stays as it is if parsing fails. A patch for a new block reaches past the
    // end, and the copy grows to hold it.
    std::vector<std::uint8_t> image = m_file->bytes();
    for (const Patch& p : patches) {
        if (p.offset + p.bytes.size() > image.size())
            image.resize(p.offset + p.bytes.size(), 0);
        std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + std::ptrdiff_t(p.offset));
    }
    return ParadoxFile::parse(std::move(image), m_name);
}

UndoRecord ParadoxStore::undoRecordFor(const WritableFile& out, const std::vector<Patch>& patches,
                                       const std::vector<IndexFileImage>& indexFiles) const {
    UndoRecord undo;
    // The length before the insert, against which each patch is measured; the saved bytes are read
    // from the disk, not from the image.
    undo.tableLength = out.size();
    for (const Patch& p : patches) {
        if (p.offset >= undo.tableLength)
            continue; // beyond the original end: the truncation takes it back
        // Clips a patch that crosses the old end: 2048 bytes at offset 4096 of a 5000-byte table
        // save only 904.
        const std::size_t size = std::min<std::uint64_t>(p.bytes.size(), undo.tableLength - p.offset);
        undo.regions.push_back({p.offset, out.readAt(p.offset, size)});
    }
    for (const IndexFileImage& index : indexFiles) {
        UndoRecord::SavedFile saved;
        saved.name = index.path.filename().string();
        std::error_code ec;
        saved.existed = std::filesystem::is_regular_file(index.path, ec);
        saved.mode = fileModeOr(index.path, fileModeOr(m_path, 0644));
        if (saved.existed)
            saved.bytes = readWholeFile(index.path);
        undo.files.push_back(std::move(saved));
    }
    return undo;
}

// A recovery record beside the table holds the original bytes of everything
// the insert touches; it is durable before the first byte changes and removed
// after the last change is durable. Whatever cuts the insert short (an error
// here, a crash before the next open), the table returns to what it was.
std::size_t ParadoxStore::insert(const Record& record) {
    ensureWritable();
    // Brings the disk level with the image, so the patches and the saved original bytes start from
    // the same state.
    writePendingUpdates();
    writeAheadBarrier();
    ParadoxHeader header = m_file->header();
    const auto newRecord = encodeNewRecord(record, header);
    checkAppendsAtEnd(newRecord);
    const auto patches = appendPatches(newRecord, header);
    const ParadoxFile updated = patchedImage(patches);
    std::vector<IndexFileImage> indexFiles;
    if (m_hasIndexFiles)
        indexFiles = indexFileImages(updated, m_path);
    // All protection checks run before the undo record is written, so a protected index file stops
    // the insert with nothing changed.
    refuseWriteProtectedFile(m_path);
    for (const IndexFileImage& index : indexFiles)
        refuseWriteProtectedFile(index.path);

    WritableFile& out = writer();
    // writer compares the header only when it opens the handle, which may have been open since an
    // earlier update.
    expectUnchanged(out, *m_file, 0, m_file->header().headerSize);
    const UndoRecord undo = undoRecordFor(out, patches, indexFiles);
    try {
        writeUndoRecord(m_path, undo);
        for (const Patch& p : patches)
            out.writeAt(p.offset, p.bytes);
        out.sync();
        for (const IndexFileImage& index : indexFiles)
            replaceFileAtomically(index.path, index.bytes, fileModeOr(index.path, fileModeOr(m_path, 0644)));
        // The replaced files' directory entries must be durable before the undo record goes. A
        // bare file name has an empty parent path, hence the current directory.
        if (!indexFiles.empty())
            makeDirectoryDurable(m_path.has_parent_path() ? m_path.parent_path()
                                                          : std::filesystem::path("."));
        dropUndoRecord(m_path);
    } catch (const std::exception& e) {
        try {
            closeWriter(); // the table's only writer: the rollback opens it itself
            rollBackInterruptedChange(m_path);
        } catch (const std::exception& rollBackError) {
            throw TableError(m_name, std::string("Datensatz nicht eingefügt (") + e.what() +
                                         "); die Tabelle wird beim nächsten Öffnen zurückgesetzt: " +
                                         rollBackError.what());
        }
        try {
            reload();
        } catch (const FileError&) {
            // The store keeps the picture it had, which the file shows again.
        }
        throw TableError(m_name, std::string("Datensatz nicht eingefügt: ") + e.what());
    }
    // The table was synced above, so the close inside reload has nothing left to sync.
    m_unsynced = false;
    reload();
    // The record was placed behind the last one of the last block, so its row is the highest after
    // the reload.
    return recordCount() - 1;
}

// The constructor already loads the table, so a missing, encrypted or foreign file throws here
// instead of giving a null pointer.
std::unique_ptr<RecordStore> openParadoxStore(const std::filesystem::path& dbFile) {
    return std::make_unique<ParadoxStore>(dbFile);
}

void registerParadoxDriver() {
    Session().RegisterDriver(StandardDriver, &openParadoxStore);
}

} // namespace zam
