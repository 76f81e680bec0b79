#pragma once

#include "platform/files/FileSystem.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxUndo.h"
#include "platform/table/RecordStore.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zam {

// A Paradox table file as a RecordStore. The file is read once into memory;
// rows follow the block chain (primary-key order for a keyed table). Writes go
// through one handle of the store's own, kept open until close, and touch only
// the bytes they must. Opening first rolls back a change that a crash cut
// short (see ParadoxUndo.h).
//
// Updates are written in groups: an update changes the picture in memory at
// once, and its record is written (one pwrite per record, whole or not at all)
// with the others of its group when the group is full or old, before an
// insert and at close. Each group passes writeAheadBarrier() first, so a
// run's journal describes every record before the record can reach the disk.
class ParadoxStore final : public RecordStore {
public:
    explicit ParadoxStore(std::filesystem::path dbFile);
    ~ParadoxStore() override;

    const TableSchema& schema() const override { return m_schema; }
    std::size_t recordCount() const override { return m_file->records().size(); }
    Record read(std::size_t row) const override;
    Value readField(std::size_t row, int field) const override;
    void update(std::size_t row, const std::vector<int>& fields, const Record& values) override;
    std::size_t insert(const Record& record) override;
    bool isIndexedField(int field) const override;
    void reload() override;
    void close() override;

    const ParadoxFile& file() const { return *m_file; }

private:
    struct Patch {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };

    void checkRow(std::size_t row) const;
    void writePendingUpdates();
    void ensureWritable() const;
    void refuseWriteProtectedFile(const std::filesystem::path& file) const;
    WritableFile& writer();
    // Syncs what the writer wrote and closes it.
    void closeWriter();
    std::vector<std::uint8_t> encodeNewRecord(const Record& record, ParadoxHeader& header) const;
    void checkAppendsAtEnd(const std::vector<std::uint8_t>& newRecord) const;
    std::vector<Patch> appendPatches(const std::vector<std::uint8_t>& newRecord, ParadoxHeader& header) const;
    ParadoxFile patchedImage(const std::vector<Patch>& patches) const;
    UndoRecord undoRecordFor(const WritableFile& out, const std::vector<Patch>& patches,
                             const std::vector<IndexFileImage>& indexFiles) const;

    std::filesystem::path m_path;
    std::string m_name;
    std::optional<ParadoxFile> m_file;
    TableSchema m_schema;
    std::vector<bool> m_indexed;
    bool m_hasIndexFiles = false;
    std::vector<std::string> m_missingIndexFiles; // of secondary indexes with one file only
    std::unique_ptr<WritableFile> m_out;
    bool m_unsynced = false;         // written through m_out since the last sync
    std::set<std::size_t> m_pending; // offsets of updated records not yet written
    std::chrono::steady_clock::time_point m_pendingSince;
};

// Opens a Paradox table (.DB). Raises TableError naming the table when the
// file is missing, is no Paradox table, is damaged or cannot be read.
std::unique_ptr<RecordStore> openParadoxStore(const std::filesystem::path& dbFile);

// Makes Paradox tables the session's "Standard" driver: databases of that
// driver and tables opened by directory open their files with openParadoxStore.
void registerParadoxDriver();

} // namespace zam
