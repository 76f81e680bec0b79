// The operating-system interface on POSIX systems (Linux).
#include "platform/files/Os.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace zam::os {

namespace fs = std::filesystem;

namespace {

// errno holds only until the next call that sets it, so this must run straight after the call that
// failed.
std::error_code lastError() {
    return {errno, std::system_category()};
}

// For calls that return 0 on success. errno is read on failure alone, since a successful call need
// not reset it.
std::error_code resultOf(int result) {
    return result == 0 ? std::error_code() : lastError();
}

FileType typeOf(mode_t mode) {
    return S_ISREG(mode) ? FileType::Regular : S_ISDIR(mode) ? FileType::Directory : FileType::Other;
}

FileStatus statusOf(const struct stat& st) {
    FileStatus status;
    status.type = typeOf(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    // Whole seconds scaled to nanoseconds plus the remainder: 5 s and 20 ns give 5000000020.
    status.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644.
    status.mode = st.st_mode & 07777;
    // An inode number is unique only within its device, so both are needed; two hard links to one
    // file get the same identity.
    status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return status;
}

int openFlags(Open how) {
    switch (how) {
    case Open::Read:
        return O_RDONLY;
    case Open::ReadWrite:
    case Open::ReadWriteAlone: // no share modes: the run lock keeps out a second writer
        return O_RDWR;
    case Open::CreateNew:
        // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is
        // never touched.
        return O_RDWR | O_CREAT | O_EXCL;
    case Open::CreateOrTruncate:
        return O_WRONLY | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

// One byte stands for the whole file: runs exclude each other on it, while reads and writes are
// not held up. The zeroed struct matters, because the F_OFD_ commands require l_pid to be 0.
struct flock runLockRange(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(RunLockByte);
    range.l_len = 1;
    return range;
}

int descriptorOf(Stream stream) {
    switch (stream) {
    case Stream::Input:
        return STDIN_FILENO;
    case Stream::Output:
        return STDOUT_FILENO;
    case Stream::Error:
        return STDERR_FILENO;
    }
    return STDERR_FILENO;
}

} // namespace

// A path that does not exist is no error: the result is success with `out` reset to its defaults,
// so callers must look at the type too. ENOTDIR belongs here because it means that a parent in the
// path is a file.
std::error_code status(const fs::path& path, FileStatus& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        out = statusOf(st);
        return {};
    }
    out = {};
    return errno == ENOENT || errno == ENOTDIR ? std::error_code() : lastError();
}

std::error_code checkWriteAccess(const fs::path& path) {
    // access() judges by the real user id, not the effective one, and opens nothing.
    return resultOf(::access(path.c_str(), W_OK));
}

// ---- File ----

File::~File() {
    // An error from closing is lost here; a caller that needs to know it calls close() first.
    if (isOpen())
        ::close(static_cast<int>(m_handle));
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle) {
    // The source gives up the descriptor, or both destructors would close the same number.
    other.m_handle = Closed;
}

File& File::operator=(File&& other) noexcept {
    // Without this test a move onto itself would close the descriptor and lose it.
    if (this != &other) {
        if (isOpen())
            ::close(static_cast<int>(m_handle));
        m_handle = other.m_handle;
        other.m_handle = Closed;
    }
    return *this;
}

File File::open(const fs::path& path, Open how, std::error_code& ec, unsigned mode) {
    // O_CLOEXEC keeps the descriptor out of programs started later. The mode counts only when the
    // file is created, and the umask reduces it: 0666 under umask 022 gives 0644.
    const int fd = ::open(path.c_str(), openFlags(how) | O_CLOEXEC, static_cast<mode_t>(mode));
    ec = fd < 0 ? lastError() : std::error_code();
    return fd < 0 ? File() : File(fd);
}

// May return fewer bytes than asked for; 0 with a clear `ec` means the end of the file, if `size`
// was not 0. The file position is neither used nor moved.
std::size_t File::readAt(std::uint64_t offset, void* data, std::size_t size, std::error_code& ec) const {
    const ssize_t n = ::pread(static_cast<int>(m_handle), data, size, static_cast<off_t>(offset));
    ec = n < 0 ? lastError() : std::error_code();
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// A short count without an error is possible, so the caller has to write the rest itself.
std::size_t File::writeAt(std::uint64_t offset, const void* data, std::size_t size, std::error_code& ec) {
    const ssize_t n = ::pwrite(static_cast<int>(m_handle), data, size, static_cast<off_t>(offset));
    ec = n < 0 ? lastError() : std::error_code();
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::error_code File::truncate(std::uint64_t size) {
    return resultOf(::ftruncate(static_cast<int>(m_handle), static_cast<off_t>(size)));
}

std::error_code File::syncData() {
    // Flushes the content and the metadata needed to read it back, such as a new size, but not
    // necessarily the timestamps.
    return resultOf(::fdatasync(static_cast<int>(m_handle)));
}

std::error_code File::status(FileStatus& out) const {
    struct stat st {};
    if (::fstat(static_cast<int>(m_handle), &st) != 0)
        return lastError();
    out = statusOf(st);
    return {};
}

std::error_code File::setMode(unsigned mode) {
    return resultOf(::fchmod(static_cast<int>(m_handle), static_cast<mode_t>(mode & 07777)));
}

std::error_code File::takeAccessOf(const fs::path& original) {
    struct stat st {};
    if (::stat(original.c_str(), &st) != 0)
        return lastError();
    // The owner is set before the mode because a change of owner can clear the setuid and setgid
    // bits. EPERM is accepted: an ordinary user may not give files away, and the mode is still
    // copied.
    if (::fchown(static_cast<int>(m_handle), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return lastError();
    return setMode(st.st_mode);
}

void File::dropCache() {
    ::posix_fadvise(static_cast<int>(m_handle), 0, 0, POSIX_FADV_DONTNEED);
}

// Open-file-description locks: unlike per-process locks they belong to the
// handle and are not lost when another descriptor of the file is closed.
bool File::tryLock(std::error_code& ec) {
    struct flock range = runLockRange(F_WRLCK);
    ec = {};
    if (::fcntl(static_cast<int>(m_handle), F_OFD_SETLK, &range) == 0)
        return true;
    // These two codes mean that another handle holds the lock: the result is false with `ec`
    // clear. Other failures also set `ec`.
    if (errno != EAGAIN && errno != EACCES)
        ec = lastError();
    return false;
}

bool File::lockedElsewhere(std::error_code& ec) const {
    struct flock range = runLockRange(F_WRLCK);
    // Takes no lock. The kernel sets l_type to F_UNLCK if the lock could be had, and otherwise
    // describes the one in the way; a lock held through this same handle does not count.
    ec = resultOf(::fcntl(static_cast<int>(m_handle), F_OFD_GETLK, &range));
    return !ec && range.l_type != F_UNLCK;
}

std::error_code File::close() {
    const int fd = static_cast<int>(m_handle);
    // Forgotten before the result is known: Linux frees the number even when close reports an
    // error, and a second close could hit a file opened since.
    m_handle = Closed;
    return resultOf(::close(fd));
}

// ---- names and directories ----

std::error_code rename(const fs::path& from, const fs::path& to) {
    return resultOf(::rename(from.c_str(), to.c_str()));
}

std::error_code createHardLink(const fs::path& existing, const fs::path& link) {
    return resultOf(::link(existing.c_str(), link.c_str()));
}

std::error_code removeFile(const fs::path& file) {
    return resultOf(::unlink(file.c_str()));
}

std::error_code createDirectory(const fs::path& dir, unsigned mode) {
    return resultOf(::mkdir(dir.c_str(), static_cast<mode_t>(mode)));
}

std::error_code removeDirectory(const fs::path& dir) {
    return resultOf(::rmdir(dir.c_str()));
}

// Syncing a file does not secure its name. After a create, rename or removal, the directory needs
// its own sync for the change to survive a power failure.
std::error_code syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    // The result is kept before close, which may overwrite errno.
    const std::error_code ec = resultOf(::fsync(fd));
    ::close(fd);
    return ec;
}

std::error_code freeSpace(const fs::path& path, SpaceInfo& out) {
    struct statvfs disk {};
    if (::statvfs(path.c_str(), &disk) != 0)
        return lastError();
    out.blockSize = disk.f_frsize;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes.
    out.available = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    return {};
}

// ---- this process ----

fs::path programPath(std::error_code& ec) {
    return fs::read_symlink("/proc/self/exe", ec);
}

std::string hostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps the last zero in place even if the name is cut.
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string userName() {
    // The password database comes first, then USER, and at last the numeric user id, so there is a
    // text even for an account without an entry.
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return pw->pw_name;
    const char* env = std::getenv("USER");
    return env ? env : std::to_string(::geteuid());
}

std::uint64_t processId() {
    return static_cast<std::uint64_t>(::getpid());
}

bool processExists(std::uint64_t pid) {
    // Signal 0 delivers nothing and only checks the target; EPERM means that the process exists
    // but belongs to someone else. 0 is excluded because kill would take it as the caller's
    // process group.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// POSIX paths are bytes, UTF-8 here, with '/' only.
std::string displayPath(const fs::path& path) {
    return path.string();
}

// SIGKILL cannot be caught, so no destructor, exit handler or buffer flush runs.
void killThisProcess() {
    ::raise(SIGKILL);
    std::abort();
}

bool isTerminal(Stream stream) {
    return ::isatty(descriptorOf(stream)) == 1;
}

std::optional<std::size_t> terminalColumns(Stream stream) {
    winsize size{};
    // Some terminals report a width of 0, which is treated as unknown.
    if (::ioctl(descriptorOf(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

void prepareConsole() {
}

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

// ---- SHA-256 ----

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {
    if (!m_state->context || EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Die Prüfsumme (SHA-256) kann nicht berechnet werden.");
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_state->context.get(), data, size);
}

// Ends the calculation: the context takes no more data afterwards, so each object gives one
// digest.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context.get(), digest.data(), &length);
    return digest;
}

} // namespace zam::os
