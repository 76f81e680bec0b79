#pragma once

#include "platform/files/Os.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zam {

// The product's platform does not distinguish letter case in file names, and
// installations get copied between file systems: these helpers find a path
// whatever case its components have on disk.

// The entry of `dir` named `name` without regard to case (exact match first).
std::optional<std::filesystem::path> findEntryNoCase(const std::filesystem::path& dir,
                                                     const std::string& name);

// Resolves every component of `path` without regard to case; nullopt when a
// component does not exist.
std::optional<std::filesystem::path> resolveNoCase(const std::filesystem::path& path);

// A path on a server's share ("\\server\share\…", also with '/'); Windows only.
// This libstdc++ reads "\\server" as a folder: std::filesystem::absolute()
// puts such a path on the current drive and lexically_normal() drops one of
// its leading separators. The two below keep the share in front.
bool isNetworkPath(const std::filesystem::path& path);
std::filesystem::path absolutePath(const std::filesystem::path& path);
std::filesystem::path normalPath(const std::filesystem::path& path); // lexically_normal()

bool directoryExistsNoCase(const std::filesystem::path& path);
bool fileExistsNoCase(const std::filesystem::path& path);

// Every change the tool makes to a file on disk passes one of the calls
// below: they write every byte (retrying interrupted and short transfers),
// tell the observer before each call that changes a file, and raise
// FileError naming the file, with the system's error code.

enum class FileWrite { Write, Truncate, Sync, Rename, Remove };

// Called before each of those calls (fault injection in tests); empty: none.
using FileWriteObserver = std::function<void(FileWrite, const std::filesystem::path&)>;
void setFileWriteObserver(FileWriteObserver observer);

// A file opened for writing, and reading, through the operating-system layer.
class WritableFile {
public:
    // `how`: ReadWrite (in place), CreateNew or CreateOrTruncate; `mode` as
    // os::File::open takes it.
    explicit WritableFile(std::filesystem::path path, os::Open how = os::Open::ReadWrite,
                          unsigned mode = 0666);
    WritableFile(std::filesystem::path path, os::File opened);
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::vector<std::uint8_t> readAt(std::uint64_t offset, std::size_t size) const; // shorter at the end
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    void writeAt(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        writeAt(offset, bytes.data(), bytes.size());
    }
    void truncate(std::uint64_t size);
    void sync();
    std::uint64_t size() const;
    os::FileIdentity identity() const;
    void setMode(unsigned mode);
    // The permissions and, where this process may set it, the owner of `original`.
    void takeAccessOf(const std::filesystem::path& original);
    // The run lock of os::File::tryLock; false when another handle holds it.
    bool tryLock();
    // Closes now, so that a failing close is seen.
    void close();

private:
    [[noreturn]] void fail(const std::string& what, std::error_code ec) const;

    std::filesystem::path m_path;
    os::File m_file;
};

// The whole file in one read; FileError when it cannot be read.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file);

// Reads `file` from its start to its end, handing `consume` one chunk after
// the other. `fromDisk`: the system's cached pages of the file are dropped
// first, so that a faulty write cannot hide in the cache.
void readFileInChunks(const std::filesystem::path& file,
                      const std::function<void(const std::uint8_t* data, std::size_t size)>& consume,
                      bool fromDisk = false);

// How replaceFileAtomically names its temporary file and what permissions the
// new file gets.
struct ReplaceOptions {
    // The new file's permission bits; nullopt: those of the file replaced and,
    // where this process may set it, its owner (a new file: 0666 less the mask).
    std::optional<unsigned> mode;
    enum class Temporary {
        Unique,   // "." + name + ".XXXXXX", found again by removeTemporaryFilesOf
        PerTarget // name + ".tmp", so that the next write replaces what a killed one left
    } temporary = Temporary::Unique;
};

// Writes a temporary file beside `target` with `write`, makes it durable and
// renames it over `target`: killed at any moment, it leaves the old file or
// the new one, whole. The temporary file is removed when a step fails. The
// directory itself is not synced: callers that replace several files sync it
// once with makeDirectoryDurable.
void replaceFileAtomically(const std::filesystem::path& target,
                           const std::function<void(WritableFile&)>& write, const ReplaceOptions& options);
void replaceFileAtomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                           const ReplaceOptions& options);
inline void replaceFileAtomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                                  unsigned mode) {
    replaceFileAtomically(target, bytes, ReplaceOptions{mode});
}
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to);
void removeFile(const std::filesystem::path& file); // a missing file is no error
void makeDirectoryDurable(const std::filesystem::path& dir);
// Makes a file that another writer wrote (a database's log) durable.
void syncFile(const std::filesystem::path& file);

// A new file in `dir` named `prefix`, six random letters or digits and
// `suffix`, open for writing with permissions `mode`; FileError when none
// can be created.
std::unique_ptr<WritableFile> createUniqueFile(const std::filesystem::path& dir, const std::string& prefix,
                                               const std::string& suffix, unsigned mode = 0600);
// The same for a new directory (permissions 0700).
std::filesystem::path createUniqueDirectory(const std::filesystem::path& dir, const std::string& prefix);

// True when `name` is a temporary file of replaceFileAtomically for a file
// whose stem is `stem` (without regard to case).
bool isTemporaryFileOf(const std::string& name, const std::string& stem);
// Removes the temporary files a killed replaceFileAtomically left beside
// `file` for any file of its stem; true when there were some. The directory
// is not synced.
bool removeTemporaryFilesOf(const std::filesystem::path& file);

// The permission bits of `file`, or `fallback` when it does not exist.
unsigned fileModeOr(const std::filesystem::path& file, unsigned fallback);

// A file without any write permission bit is write-protected, also for a
// process (root) that the system would let write.
bool isWriteProtected(const std::filesystem::path& file);

} // namespace zam
