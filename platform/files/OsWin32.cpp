// The operating-system interface on Windows: the wide (UTF-16) API
// throughout, paths converted from std::filesystem::path's own wide form.
#include "platform/files/Os.h"

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zam::os {

namespace fs = std::filesystem;

namespace {

// The Windows errors the callers tell apart, as the portable conditions they
// compare with; any other keeps its Windows code.
std::error_code errorOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_DIR_NOT_EMPTY:
        return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_NOT_SAME_DEVICE:
        return std::make_error_code(std::errc::cross_device_link);
    case ERROR_WRITE_PROTECT:
        return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_SUPPORTED:
        return std::make_error_code(std::errc::not_supported);
    default:
        return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code lastError() {
    return errorOf(::GetLastError());
}

std::error_code resultOf(BOOL ok) {
    return ok ? std::error_code() : lastError();
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string utf8Of(const wchar_t* text, int length) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::uint64_t join(DWORD high, DWORD low) {
    return (std::uint64_t{high} << 32) | low;
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// FILETIME counts 100 ns from 1601.
std::int64_t nanosecondsSince1970(const FILETIME& time) {
    constexpr std::int64_t From1601To1970 = 116444736000000000;
    const auto ticks = static_cast<std::int64_t>(join(time.dwHighDateTime, time.dwLowDateTime));
    return (ticks - From1601To1970) * 100;
}

FileStatus statusOf(const BY_HANDLE_FILE_INFORMATION& info) {
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    FileStatus status;
    status.type = directory ? FileType::Directory : FileType::Regular;
    status.size = directory ? 0 : join(info.nFileSizeHigh, info.nFileSizeLow);
    status.modifiedNs = nanosecondsSince1970(info.ftLastWriteTime);
    // The read-only attribute of a directory does not protect its entries.
    status.mode = directory ? 0777 : readOnly ? 0444 : 0666;
    status.identity = {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow)};
    return status;
}

// Other processes (the product's readers among them) may read, write and
// rename or remove a file while it is open, as on POSIX systems; the run
// lock keeps out a second run. Open::ReadWriteAlone shares less.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for the file's attributes only; directories too.
HANDLE openForAttributes(const fs::path& path, DWORD access = FILE_READ_ATTRIBUTES) {
    return ::CreateFileW(path.c_str(), access, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
}

std::error_code statusOfHandle(HANDLE handle, FileStatus& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return lastError();
    out = statusOf(info);
    return {};
}

std::error_code setReadOnly(HANDLE handle, bool readOnly) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return lastError();
    FILE_BASIC_INFO basic{}; // zero times: left as they are
    DWORD attributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (readOnly)
        attributes |= FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return resultOf(::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic));
}

// The sole writer of a table lets the product's readers in, and keeps out
// every other handle that would write, the product's among them.
constexpr DWORD ShareWithReaders = FILE_SHARE_READ | FILE_SHARE_DELETE;

struct Disposition {
    DWORD access;
    DWORD creation;
    DWORD share = ShareAll;
};

Disposition dispositionOf(Open how) {
    switch (how) {
    case Open::Read:
        return {GENERIC_READ, OPEN_EXISTING};
    case Open::ReadWrite:
        return {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING};
    case Open::ReadWriteAlone:
        return {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, ShareWithReaders};
    case Open::CreateNew:
        return {GENERIC_READ | GENERIC_WRITE, CREATE_NEW};
    case Open::CreateOrTruncate:
        return {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS};
    }
    return {GENERIC_READ, OPEN_EXISTING};
}

DWORD standardHandleOf(Stream stream) {
    switch (stream) {
    case Stream::Input:
        return STD_INPUT_HANDLE;
    case Stream::Output:
        return STD_OUTPUT_HANDLE;
    case Stream::Error:
        return STD_ERROR_HANDLE;
    }
    return STD_ERROR_HANDLE;
}

// A console handle, not a pipe, a file or the null device (which is a
// character device too, but has no console mode).
bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetFileType(handle) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(handle, &mode);
}

// The file a rename replaces may be open in another program for a moment
// (a reader of the product, a virus scanner); a rename refused for that is
// tried again for this long.
constexpr DWORD RenameRetryMs = 5000;
constexpr DWORD RenameRetryStepMs = 50;

bool mayBeOpenElsewhere(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

} // namespace

std::error_code status(const fs::path& path, FileStatus& out) {
    out = {};
    const HANDLE handle = openForAttributes(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::error_code ec = lastError();
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    }
    const std::error_code ec = statusOfHandle(handle, out);
    ::CloseHandle(handle);
    return ec;
}

// The system's judgement: an open for writing (a file) or for adding entries
// (a directory), closed at once.
std::error_code checkWriteAccess(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!directory && (attributes & FILE_ATTRIBUTE_READONLY))
        return std::make_error_code(std::errc::permission_denied);
    const HANDLE handle = openForAttributes(path, directory ? FILE_ADD_FILE : FILE_WRITE_DATA);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::error_code ec = lastError();
        // Open elsewhere without sharing: that says nothing about the right to write.
        return ec == std::errc::device_or_resource_busy ? std::error_code() : ec;
    }
    ::CloseHandle(handle);
    return {};
}

// ---- File ----

File::~File() {
    if (isOpen())
        ::CloseHandle(handleOf(m_handle));
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle) {
    other.m_handle = Closed;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen())
            ::CloseHandle(handleOf(m_handle));
        m_handle = other.m_handle;
        other.m_handle = Closed;
    }
    return *this;
}

File File::open(const fs::path& path, Open how, std::error_code& ec, unsigned mode) {
    const Disposition disposition = dispositionOf(how);
    const DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle = ::CreateFileW(path.c_str(), disposition.access, disposition.share, nullptr,
                                        disposition.creation, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = lastError();
        return File();
    }
    ec = {};
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::size_t File::readAt(std::uint64_t offset, void* data, std::size_t size, std::error_code& ec) const {
    OVERLAPPED where = at(offset);
    DWORD done = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    ec = {};
    if (!::ReadFile(handleOf(m_handle), data, chunk, &done, &where)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_HANDLE_EOF)
            ec = errorOf(code);
        return 0;
    }
    return done;
}

std::size_t File::writeAt(std::uint64_t offset, const void* data, std::size_t size, std::error_code& ec) {
    OVERLAPPED where = at(offset);
    DWORD done = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    ec = resultOf(::WriteFile(handleOf(m_handle), data, chunk, &done, &where));
    return ec ? 0 : done;
}

std::error_code File::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return resultOf(::SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end));
}

std::error_code File::syncData() {
    return resultOf(::FlushFileBuffers(handleOf(m_handle)));
}

std::error_code File::status(FileStatus& out) const {
    return statusOfHandle(handleOf(m_handle), out);
}

// Windows has the read-only attribute in place of permission bits.
std::error_code File::setMode(unsigned mode) {
    return setReadOnly(handleOf(m_handle), (mode & 0222) == 0);
}

// The access rights come from the folder (inherited); only the read-only
// attribute is the original's to copy.
std::error_code File::takeAccessOf(const fs::path& original) {
    const DWORD attributes = ::GetFileAttributesW(original.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    return setReadOnly(handleOf(m_handle), (attributes & FILE_ATTRIBUTE_READONLY) != 0);
}

// Windows offers no hint to drop a file's cached pages.
void File::dropCache() {
}

bool File::tryLock(std::error_code& ec) {
    OVERLAPPED where = at(RunLockByte);
    ec = {};
    if (::LockFileEx(handleOf(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &where))
        return true;
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
        ec = errorOf(code);
    return false;
}

// A shared lock on the byte is granted unless another handle holds the
// exclusive one; it is given back at once.
bool File::lockedElsewhere(std::error_code& ec) const {
    OVERLAPPED where = at(RunLockByte);
    ec = {};
    if (::LockFileEx(handleOf(m_handle), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        OVERLAPPED again = at(RunLockByte);
        ::UnlockFileEx(handleOf(m_handle), 0, 1, 0, &again);
        return false;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return true;
    ec = errorOf(code);
    return false;
}

std::error_code File::close() {
    const HANDLE handle = handleOf(m_handle);
    m_handle = Closed;
    return resultOf(::CloseHandle(handle));
}

// ---- names and directories ----

// A target open in another program without delete sharing refuses to be
// replaced; tried again for a bounded time, then the refusal is reported as
// device_or_resource_busy.
std::error_code rename(const fs::path& from, const fs::path& to) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    for (DWORD waited = 0;; waited += RenameRetryStepMs) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags))
            return {};
        const DWORD code = ::GetLastError();
        if (!mayBeOpenElsewhere(code))
            return errorOf(code);
        if (waited >= RenameRetryMs)
            return std::make_error_code(std::errc::device_or_resource_busy);
        ::Sleep(RenameRetryStepMs);
    }
}

std::error_code createHardLink(const fs::path& existing, const fs::path& link) {
    return resultOf(::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr));
}

// A read-only file is removed too, as unlink does.
std::error_code removeFile(const fs::path& file) {
    if (::DeleteFileW(file.c_str()))
        return {};
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return errorOf(code);
    if (!::SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return lastError();
    return resultOf(::DeleteFileW(file.c_str()));
}

// Windows has no permission bits for a directory; it inherits its access.
std::error_code createDirectory(const fs::path& dir, unsigned /*mode*/) {
    return resultOf(::CreateDirectoryW(dir.c_str(), nullptr));
}

std::error_code removeDirectory(const fs::path& dir) {
    return resultOf(::RemoveDirectoryW(dir.c_str()));
}

// NTFS and SMB shares journal their metadata; a directory handle cannot be
// flushed (access denied).
std::error_code syncDirectory(const fs::path& /*dir*/) {
    return {};
}

std::error_code freeSpace(const fs::path& path, SpaceInfo& out) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
        return lastError();
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!::GetVolumePathNameW(path.c_str(), volume, MAX_PATH) ||
        !::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return lastError();
    out.available = available.QuadPart;
    out.blockSize = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    return {};
}

// ---- this process ----

fs::path programPath(std::error_code& ec) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            ec = lastError();
            return {};
        }
        if (length < buffer.size()) {
            ec = {};
            return fs::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string hostName() {
    wchar_t name[256] = {};
    DWORD size = 255;
    return ::GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? utf8Of(name, static_cast<int>(size))
                                                                      : "";
}

std::string userName() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!::GetUserNameW(name, &size) || size == 0)
        return std::to_string(::GetCurrentProcessId());
    return utf8Of(name, static_cast<int>(size - 1));
}

std::uint64_t processId() {
    return ::GetCurrentProcessId();
}

bool processExists(std::uint64_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return pid > 0 && ::GetLastError() == ERROR_ACCESS_DENIED; // another user's
    DWORD exitCode = 0;
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

void killThisProcess() {
    ::TerminateProcess(::GetCurrentProcess(), KilledExitCode);
    std::abort();
}

bool isTerminal(Stream stream) {
    return isConsole(::GetStdHandle(standardHandleOf(stream)));
}

std::optional<std::size_t> terminalColumns(Stream stream) {
    const HANDLE handle = ::GetStdHandle(standardHandleOf(stream));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!isConsole(handle) || !::GetConsoleScreenBufferInfo(handle, &info))
        return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? std::optional<std::size_t>(columns) : std::nullopt;
}

// The console shows the program's UTF-8 texts as they are.
void prepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
}

std::string displayPath(const fs::path& path) {
    const std::wstring text = fs::path(path).make_preferred().native();
    return utf8Of(text.c_str(), static_cast<int>(text.size()));
}

// The narrow arguments of main are in the ANSI code page; the wide command
// line has every character.
std::vector<std::string> commandLine(int /*argc*/, char** /*argv*/) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(utf8Of(wide[i], -1).c_str());
    ::LocalFree(wide);
    return arguments;
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    ::localtime_s(&local, &t);
    return local;
}

// ---- SHA-256 through the system's CNG ----

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash)
            ::BCryptDestroyHash(hash);
        if (algorithm)
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("Die Prüfsumme (SHA-256) kann nicht berechnet werden.");
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        ::BCryptHashData(m_state->hash, bytes, chunk, 0);
        bytes += chunk;
        size -= chunk;
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    ::BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

} // namespace zam::os
