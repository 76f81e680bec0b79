#include "platform/installation/RunLock.h"

#include "platform/files/Workstation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zam {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw RunLockError(RunLock::FileName, what + " (" + std::strerror(error) + ")");
}

std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return pw->pw_name;
    const char* env = std::getenv("USER");
    return env ? env : std::to_string(::geteuid());
}

std::string contentOf(const RunLockHolder& h) {
    return "Workstation=" + h.workstation + "\nBenutzer=" + h.user + "\nProzess=" + h.processId +
           "\nStart=" + h.startTime + "\n";
}

RunLockHolder parse(const std::string& text) {
    RunLockHolder h;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Workstation")
            h.workstation = value;
        else if (key == "Benutzer")
            h.user = value;
        else if (key == "Prozess")
            h.processId = value;
        else if (key == "Start")
            h.startTime = value;
    }
    return h;
}

RunLockHolder readHolder(int fd) {
    std::string text(4096, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return parse(text);
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("Sperrdatei kann nicht geschrieben werden", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0)
        fail("Sperrdatei kann nicht geschrieben werden", errno);
}

// An open-file-description lock: unlike a per-process lock it is not lost
// when some other descriptor of the same file in this process is closed.
bool tryLock(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return true;
    if (errno == EAGAIN || errno == EACCES)
        return false;
    fail("Sperrdatei kann nicht gesperrt werden", errno);
}

// Whether `path` still names the file open as `fd`.
bool namesFile(const std::filesystem::path& path, int fd) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

void syncDirectory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

RunLockHolder CurrentRunHolder() {
    return {workstationName(), userName(), std::to_string(::getpid()), displayTimeNow()};
}

std::optional<RunLockHolder> LiveRunHolder(const std::filesystem::path& directory) {
    const int fd = ::open((directory / RunLock::FileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    std::optional<RunLockHolder> holder;
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        holder = readHolder(fd);
    ::close(fd);
    return holder;
}

RunLock::RunLock(std::filesystem::path directory)
    : m_directory(std::move(directory)) {
}

RunLock::~RunLock() {
    Release();
}

RunLock::Outcome RunLock::Acquire() {
    // A few rounds cover a holder that removes its file between our steps.
    for (int round = 0; round < 20; ++round) {
        if (CreateNew()) {
            RemoveStaleTemporaries();
            return Outcome::Acquired;
        }
        const int fd = ::open(Path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            fail("Sperrdatei kann nicht geöffnet werden", errno);
        }
        if (!tryLock(fd)) {
            m_holder = readHolder(fd);
            ::close(fd);
            return Outcome::HeldElsewhere;
        }
        if (TakeOverStale(fd)) {
            RemoveStaleTemporaries();
            return Outcome::TakenOver;
        }
    }
    fail("Sperrdatei kann nicht angelegt werden", EBUSY);
}

// Writes and locks the file under a temporary name, then links it into place,
// which fails when a lock file exists already.
bool RunLock::CreateNew() {
    std::string temp = (m_directory / (std::string(".") + FileName + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail("Sperrdatei kann nicht angelegt werden", errno);
    const auto discard = [&] {
        ::unlink(temp.c_str());
        ::close(fd);
    };
    try {
        // Locked away by a run sweeping stale temporaries: that run holds the lock file.
        if (!tryLock(fd)) {
            discard();
            return false;
        }
        ::fchmod(fd, 0644);
        writeAll(fd, contentOf(CurrentRunHolder()));
    } catch (...) {
        discard();
        throw;
    }
    if (::link(temp.c_str(), Path().c_str()) != 0) {
        const int error = errno;
        discard();
        // ENOENT: a run sweeping stale temporaries took ours for one before we
        // locked it; that run holds the lock file, which the next round finds.
        if (error == EEXIST || error == ENOENT)
            return false;
        fail("Sperrdatei kann nicht angelegt werden", error);
    }
    ::unlink(temp.c_str());
    syncDirectory(m_directory);
    m_fd = fd;
    m_holder = {};
    return true;
}

// `fd` is locked by us. The file is stale unless its holder removed it (or
// replaced it) between our open and our lock; then we try again.
bool RunLock::TakeOverStale(int fd) {
    if (!namesFile(Path(), fd)) {
        ::close(fd);
        return false;
    }
    m_holder = readHolder(fd);
    try {
        writeAll(fd, contentOf(CurrentRunHolder()));
    } catch (...) {
        ::close(fd);
        throw;
    }
    m_fd = fd;
    return true;
}

// A run killed while it created its file leaves the temporary name behind:
// unlocked, or a second name of the file we now hold.
void RunLock::RemoveStaleTemporaries() {
    const std::string prefix = std::string(".") + FileName + ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (path.filename().string().rfind(prefix, 0) != 0)
            continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat temp {
        }, held{};
        const bool ours = ::fstat(fd, &temp) == 0 && ::fstat(m_fd, &held) == 0 &&
                          temp.st_dev == held.st_dev && temp.st_ino == held.st_ino;
        try {
            if (ours || tryLock(fd))
                ::unlink(path.c_str());
        } catch (const RunLockError&) {
            // Not ours to judge: leave it.
        }
        ::close(fd);
    }
}

void RunLock::Release() {
    if (m_fd < 0)
        return;
    if (namesFile(Path(), m_fd)) {
        ::unlink(Path().c_str());
        syncDirectory(m_directory);
    }
    ::close(m_fd);
    m_fd = -1;
}

} // namespace zam
