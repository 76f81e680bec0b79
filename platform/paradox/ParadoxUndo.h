#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zam {

// The recovery record of a change that rewrites several files of a table (an
// insert: header, data blocks and the rebuilt index files). It holds the
// original bytes of everything the change touches and lies beside the table
// as FILE.DB-undo from before the first byte changes until the change is
// durable. One found at open means the change was cut short: applying it puts
// every file back as it was, so the caller can make the change again.
struct UndoRecord {
    struct Region {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct SavedFile {
        std::string name; // in the table's directory
        bool existed = false;
        std::uint32_t mode = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::uint64_t tableLength = 0; // of the .DB before the change
    std::vector<Region> regions;   // original bytes of the .DB
    std::vector<SavedFile> files;  // the other files the change replaces
};

std::filesystem::path undoRecordPath(const std::filesystem::path& dbFile);

// Writes the record and makes it and its directory entry durable.
void writeUndoRecord(const std::filesystem::path& dbFile, const UndoRecord& record);

// Removes the record once the change is durable (the directory is synced).
void dropUndoRecord(const std::filesystem::path& dbFile);

// Applies a record left by an interrupted change: the .DB gets its original
// bytes and length, every saved file its original contents (or is removed
// when it was new), temporary files of the table are deleted, and then the
// record. A record cut short while it was written (nothing was changed yet)
// is only removed. Returns false when there is no record. Raises TableError
// naming the table when the record cannot be applied.
bool rollBackInterruptedChange(const std::filesystem::path& dbFile);

} // namespace zam
