#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

bool directoryExistsNoCase(const std::filesystem::path& path);
bool fileExistsNoCase(const std::filesystem::path& path);

// Every change the table layer makes to a file on disk passes one of the calls
// below. Failures raise FileError naming the file.

enum class FileWrite { Write, Truncate, Sync, Rename, Remove };

// Called before each of those calls (fault injection in tests); empty: none.
using FileWriteObserver = std::function<void(FileWrite, const std::filesystem::path&)>;
void setFileWriteObserver(FileWriteObserver observer);

// A file opened for reading and writing in place.
class WritableFile {
public:
    explicit WritableFile(std::filesystem::path path);
    ~WritableFile();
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

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::filesystem::path m_path;
    int m_fd;
};

// The whole file in one read; FileError when it cannot be read.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file);

// Writes `bytes` to a temporary file beside `target` (named "." + name +
// ".XXXXXX"), gives it `mode`, makes it durable and renames it over `target`.
// The directory itself is not synced: callers that replace several files
// sync it once with makeDirectoryDurable.
void replaceFileAtomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                           unsigned mode);
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to);
void removeFile(const std::filesystem::path& file); // a missing file is no error
void makeDirectoryDurable(const std::filesystem::path& dir);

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
