#pragma once

// The operating-system interface: every call the tool makes to the operating
// system passes here, and nothing outside platform/files includes a system
// header. One implementation unit per system, chosen by the build
// (OsPosix.cpp, OsWin32.cpp). Paths cross it as std::filesystem::path (build them from
// UTF-8 with utf8Path); failures come back as std::error_code of the system's
// category, to be compared with std::errc.
//
// Writes of the product's files do not call File directly: they go through
// WritableFile and the replace and sync helpers of FileSystem.h, which retry
// short writes and tell the fault-injection observer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zam::os {

enum class FileType { Missing, Regular, Directory, Other };

// The same identity is the same file (device and inode; volume serial number
// and file index).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    FileType type = FileType::Missing;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // last modification, nanoseconds since 1970
    // Permission bits. Where the system has none, a read-only file reads as
    // 0444 and any other as 0666.
    unsigned mode = 0;
    FileIdentity identity;
};

// What a path names; a missing file is FileType::Missing, not an error.
// Symbolic links are followed.
std::error_code status(const std::filesystem::path& path, FileStatus& out);

// Whether this process may write `path` as the system judges it (a superuser
// ignores permission bits: callers check those themselves).
std::error_code checkWriteAccess(const std::filesystem::path& path);

// Every implementation locks the same byte, so that runs on different
// systems exclude each other on a shared file server.
inline constexpr std::uint64_t RunLockByte = 0x7FFFFFFF;

enum class Open {
    Read,      // an existing file, for reading
    ReadWrite, // an existing file, for reading and writing in place
    // The same, as the file's only writer: where the system has share modes
    // (Windows), other handles may read the file while it is open but not
    // write it, and the open fails with device_or_resource_busy while another
    // handle may write it. Elsewhere the same as ReadWrite.
    ReadWriteAlone,
    CreateNew,        // a new file for writing; file_exists when the name is taken (by a link too)
    CreateOrTruncate, // a file for writing, created or emptied (a file the user named)
};

// An open file. Other processes may read it and rename or remove its name
// while it is open (and, unless it was opened ReadWriteAlone, write it). Closed by close() or, ignoring
// errors, by the destructor.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // `mode`: the permission bits of a created file, less the process's mask
    // (where the system has none: read-only without any write bit).
    static File open(const std::filesystem::path& path, Open how, std::error_code& ec, unsigned mode = 0666);

    bool isOpen() const { return m_handle != Closed; }

    // One transfer each, at an absolute offset; either may move fewer bytes
    // than asked (0 from readAt: the end of the file).
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size, std::error_code& ec) const;
    std::size_t writeAt(std::uint64_t offset, const void* data, std::size_t size, std::error_code& ec);
    std::error_code truncate(std::uint64_t size);
    // The data and the size durable on the disk; times may follow later.
    std::error_code syncData();
    std::error_code status(FileStatus& out) const;
    std::error_code setMode(unsigned mode);
    // The permissions and, where this process may set it, the owner of `original`.
    std::error_code takeAccessOf(const std::filesystem::path& original);
    // Asks the system to drop its cached pages of the file, so that the next
    // read comes from the disk; a hint, without effect where unsupported.
    void dropCache();

    // The run lock: an exclusive lock on the byte at RunLockByte, beyond any
    // content of the file (so that readers still read the content), held by
    // this handle, not by the process, until it is closed, and dropped by the
    // system when the process ends however it ends. False when another
    // handle holds it.
    bool tryLock(std::error_code& ec);
    // Whether another handle holds that lock; takes none.
    bool lockedElsewhere(std::error_code& ec) const;

    std::error_code close();

private:
    static constexpr std::intptr_t Closed = -1;
    explicit File(std::intptr_t handle)
        : m_handle(handle) {}

    std::intptr_t m_handle = Closed; // a descriptor or a handle
};

// Renames `from` over `to`, replacing it. Where the system refuses while
// `to` is open elsewhere, retries for a bounded time, then fails with
// device_or_resource_busy.
std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name for an existing file; file_exists when `link` is taken.
std::error_code createHardLink(const std::filesystem::path& existing, const std::filesystem::path& link);
std::error_code removeFile(const std::filesystem::path& file);
// A new directory; file_exists when the name is taken.
std::error_code createDirectory(const std::filesystem::path& dir, unsigned mode);
// Removes an empty directory.
std::error_code removeDirectory(const std::filesystem::path& dir);
// Makes the directory's entries (created, renamed, removed names) durable.
// A no-op where the file system journals its metadata itself.
std::error_code syncDirectory(const std::filesystem::path& dir);

struct SpaceInfo {
    std::uint64_t available = 0; // bytes this process may still use
    std::uint64_t blockSize = 0; // the unit files are allocated in
};
std::error_code freeSpace(const std::filesystem::path& path, SpaceInfo& out);

// The running program's file; empty (and `ec` set) when the system does not tell.
std::filesystem::path programPath(std::error_code& ec);
// The host name; empty when unknown.
std::string hostName();
std::string userName();
std::uint64_t processId();
// Whether a process with this number runs on this machine (a process of
// another user counts; one that ended and was reaped does not).
bool processExists(std::uint64_t pid);
// Ends this process at once, as a kill from outside would: nothing is
// flushed, removed or unlocked by the process itself. Its parent sees SIGKILL,
// or on Windows the exit code KilledExitCode.
[[noreturn]] void killThisProcess();
inline constexpr unsigned KilledExitCode = 137;

enum class Stream { Input, Output, Error };
// Whether the standard stream is an interactive terminal.
bool isTerminal(Stream stream);
// The width of the terminal on the stream; nullopt when it is none.
std::optional<std::size_t> terminalColumns(Stream stream);

// Makes the console show UTF-8 output as such (Windows' console has a code
// page of its own); nothing where the terminal takes UTF-8 anyway.
void prepareConsole();
// The path as the user reads it, in UTF-8, with the system's own separator
// ('\\' on Windows, also in a path written with '/').
std::string displayPath(const std::filesystem::path& path);

// The program's arguments, argv[0] first, as UTF-8.
std::vector<std::string> commandLine(int argc, char** argv);

// The local time at `t`, as the workstation's time zone says.
std::tm localTime(std::time_t t);

// SHA-256 through the platform's cryptographic library.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace zam::os
