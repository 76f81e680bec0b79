#pragma once

// The file operations of a run as the kill hook records them (ZAM_TRACE), and
// the disk states a power loss during the run may leave behind.

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zam::test {

struct DiskOperation {
    enum class Kind {
        Write,
        Truncate,
        SyncFile,
        SyncFolder,
        Create,
        Rename,
        Link,
        Unlink,
        MakeFolder,
        RemoveFolder
    };
    Kind kind = Kind::Write;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0; // Write: where the data goes; Truncate: the new size
    std::string data;         // Write
    std::string path;         // Rename, Link: the source
    std::string target;       // Rename, Link

    bool changesFolder() const;
};

// Reads a trace; std::runtime_error when it is damaged.
std::vector<DiskOperation> ReadDiskTrace(const std::filesystem::path& file);

// The files below a folder in memory: the folders, each file's inode by path
// and the bytes by inode (inodes tell files apart across renames).
struct DiskImage {
    std::set<std::string> folders;
    std::map<std::string, std::uint64_t> names;
    std::map<std::uint64_t, std::string> contents;
};

DiskImage ReadDiskImage(const std::filesystem::path& root);
// Replaces `at` by the image of the folder `root`. A file whose folder is
// missing is left out, and so are SQLite's "-shm" files, which live in memory.
void WriteDiskImage(const DiskImage& image, const std::filesystem::path& root,
                    const std::filesystem::path& at);

// The operations of a trace on files below `root`, with a Create before the
// first operation on a file the image does not hold and no Create names.
std::vector<DiskOperation> OperationsBelow(const std::vector<DiskOperation>& trace, const DiskImage& start,
                                           const std::filesystem::path& root);

// The disk after every operation reached it.
DiskImage DiskAfter(const DiskImage& start, const std::vector<DiskOperation>& operations);

// How the disk treats writes that were not synced when the power went:
//   InOrder    it kept them up to some point and lost the rest;
//   AnySubset  it kept any of them, in any order.
// Either way a write call is kept whole or not at all, what was synced is
// kept, and folder entries not followed by a sync of their folder are lost.
enum class PowerLossModel { InOrder, AnySubset };

// The disk after `operations` ran from `start` and the power went before
// operation number `lostFrom` (0-based); `random` picks what survived.
DiskImage DiskAfterPowerLoss(const DiskImage& start, const std::vector<DiskOperation>& operations,
                             std::size_t lostFrom, PowerLossModel model, std::mt19937_64& random);

} // namespace zam::test
