// Preloaded into a run of the console program by the crash test. It counts
// the calls that change a file's contents or name: writes and truncations of
// regular files (not the terminal, pipes or /dev/null), renames and unlinks.
//   ZAM_KILL_AT=N    the process kills itself with SIGKILL just before the Nth call
//   ZAM_KILL_LOG=F   appends "<call> <path>\n" to F for every counted call
//   ZAM_TRACE=F      records every call that changes a regular file, a folder
//                    entry or what is durable to F, with the data written, for
//                    the power-loss test (DiskTrace.h reads it)
// fsync and fdatasync are not counted: a killed process loses nothing they
// would have kept, so a kill before them leaves the state of the call before.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

namespace {

// The hooks share these values. They are initialised before any code runs, so a hook called ahead
// of readSettings works already: it counts, but does not kill, log or trace.
unsigned long g_count = 0;
unsigned long g_killAt = 0; // 0: never
int g_logFd = -1;
int g_traceFd = -1;
pthread_mutex_t g_traceLock = PTHREAD_MUTEX_INITIALIZER;

// RTLD_NEXT continues the symbol search behind this library and so finds the C library's function
// instead of the hook of the same name.
template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The static makes the lookup happen once per hook, at its first call, and C++ guards that
// initialisation between threads.
#define ZAM_REAL(name, type) static const auto real = next<type>(#name)

// Runs when the library is loaded, before main. The calls to open here reach the hook below, which
// passes them straight on because g_traceFd is still -1; opening the log and the trace therefore
// leaves no record.
__attribute__((constructor)) void readSettings() {
    if (const char* at = getenv("ZAM_KILL_AT"))
        g_killAt = strtoul(at, nullptr, 10);
    // The log is appended to, while the trace below starts empty each time. O_CLOEXEC keeps both
    // descriptors out of programs the process starts.
    if (const char* log = getenv("ZAM_KILL_LOG"))
        g_logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* trace = getenv("ZAM_TRACE"))
        g_traceFd = open(trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Goes around the hooked write, so the hook's own output is neither counted nor traced.
ssize_t writeOut(int fd, const void* data, size_t size) {
    ZAM_REAL(write, ssize_t(*)(int, const void*, size_t));
    return real(fd, data, size);
}

void logCall(const char* call, const char* path) {
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s\n", call, path);
    // snprintf returns the length the full line would have had. When that exceeds the buffer, only
    // the 4199 characters that fit before the terminating zero are written.
    if (length > 0)
        writeOut(g_logFd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

void count(const char* call, const char* path) {
    // The new value is taken atomically, so each number goes to exactly one thread and only one
    // call can match g_killAt. Counting starts at 1, which is why 0 never kills.
    const unsigned long n = __atomic_add_fetch(&g_count, 1, __ATOMIC_SEQ_CST);
    // The kill comes before the log line and before the real call. With ZAM_KILL_AT=3 two counted
    // calls have gone through, the log holds two lines, and the third call has not happened.
    if (n == g_killAt)
        raise(SIGKILL);
    if (g_logFd >= 0)
        logCall(call, path);
}

std::string fdPath(int fd) {
    char link[32], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate its result, so the string is built from the returned length.
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
}

void countFd(const char* call, int fd) {
    struct stat st;
    // Descriptors of the log and the trace are left out, as are invalid ones and anything but a
    // regular file. The path is looked up only after these checks.
    if (fd == g_logFd || fd == g_traceFd || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    count(call, fdPath(fd).c_str());
}

// Paths relative to a directory descriptor are logged as given.
void countPath(const char* call, const char* path) {
    count(call, path);
}

// ---- the trace ----
// One record per call that succeeded, in the order of the calls: a line
//   W <inode> <offset> <length> <path>   followed by the bytes written
//   T <inode> <size> <path>              a truncation (also by opening with O_TRUNC)
//   S <inode> <path>                     fsync or fdatasync of a file
//   D <path>                             fsync of a folder
//   C <inode> <path>                     a file created
//   R <inode> <from>\t<to>               a rename; L: a hard link
//   U <inode> <path>                     an unlink
//   M <path>, X <path>                   a folder made, removed
// Paths are absolute; the inode tells files apart across renames.

// Whether calls are traced; those on the trace and the log themselves are not.
bool tracing(int fd = -1) {
    // Calls that work on a path pass no descriptor and depend on the trace being open alone.
    return g_traceFd >= 0 && (fd < 0 || (fd != g_traceFd && fd != g_logFd));
}

// Holds the trace while a call runs, so that the records keep the calls' order.
class TraceLock {
public:
    // The mutex is not recursive: code that runs while the lock is held must call the real
    // functions, never a hook that would take the lock again.
    TraceLock() { pthread_mutex_lock(&g_traceLock); }
    ~TraceLock() { pthread_mutex_unlock(&g_traceLock); }
};

// Must be called with the TraceLock held, as a record may take several writes and another thread's
// record could otherwise land inside it. The data follows the line without a separator of its own,
// so a reader depends on the length in the W line.
void record(const std::string& line, const void* data = nullptr, size_t size = 0) {
    const std::string text = line + "\n";
    writeOut(g_traceFd, text.data(), text.size());
    // A write may take only part of the data, so the rest is offered again until everything is out
    // or a write fails.
    for (size_t done = 0; done < size;) {
        const ssize_t n = writeOut(g_traceFd, static_cast<const char*>(data) + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

// Joins without resolving anything: "a/../b" in "/tmp" becomes "/tmp/a/../b". A descriptor other
// than AT_FDCWD supplies its own folder as the base.
std::string absolute(int dirFd, const char* path) {
    if (path[0] == '/')
        return path;
    char cwd[4096] = ".";
    const std::string base =
        dirFd == AT_FDCWD ? std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") : fdPath(dirFd);
    return base + "/" + path;
}

// 0 means that nothing is there; isDirectory is then left untouched, so callers set it beforehand.
// lstat looks at a symbolic link itself, not at its target.
unsigned long long inodeAt(const std::string& path, bool* isDirectory = nullptr) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return st.st_ino;
}

// Also hands the file's data back in `st`, from which callers take inode and size.
bool regularFile(int fd, struct stat& st) {
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Where a write without an offset lands.
off_t currentOffset(int fd) {
    struct stat st;
    if (!regularFile(fd, st))
        return -1;
    // With O_APPEND the kernel writes at the end of the file whatever the position is, so the size
    // is the offset. Either value has to be read before the write, which changes it.
    return (fcntl(fd, F_GETFL) & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
}

void traceWrite(int fd, off_t offset, const void* data, ssize_t written) {
    struct stat st;
    // `written` is what the call returned, not what was asked for: a short write is recorded with
    // just the bytes that reached the file, and a failed or empty one not at all.
    if (written <= 0 || !regularFile(fd, st))
        return;
    record("W " + std::to_string(st.st_ino) + " " + std::to_string(offset) + " " + std::to_string(written) +
               " " + fdPath(fd),
           data, static_cast<size_t>(written));
}

// Joins the buffers up to the number of bytes written. With buffers of 4 and 6 bytes and 7
// written, it takes 4 from the first and min(6, 7 - 4) = 3 from the second.
std::string gathered(const struct iovec* iov, int count, ssize_t written) {
    std::string bytes;
    for (int i = 0; i < count && bytes.size() < static_cast<size_t>(written); ++i)
        bytes.append(static_cast<const char*>(iov[i].iov_base),
                     std::min(iov[i].iov_len, static_cast<size_t>(written) - bytes.size()));
    return bytes;
}

void traceTruncate(int fd, off_t size) {
    struct stat st;
    if (regularFile(fd, st))
        record("T " + std::to_string(st.st_ino) + " " + std::to_string(size) + " " + fdPath(fd));
}

void traceSync(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    // The same call makes folder entries or file contents durable depending on the descriptor, so
    // the kind of file decides the record. Syncs of anything else are left out.
    if (S_ISDIR(st.st_mode))
        record("D " + fdPath(fd));
    else if (S_ISREG(st.st_mode))
        record("S " + std::to_string(st.st_ino) + " " + fdPath(fd));
}

template <typename Call> int tracedPathTruncate(const char* path, off_t size, Call call) {
    if (!tracing())
        return call();
    TraceLock lock;
    const int result = call();
    const std::string file = absolute(AT_FDCWD, path);
    if (result == 0)
        record("T " + std::to_string(inodeAt(file)) + " " + std::to_string(size) + " " + file);
    return result;
}

// A file opened with O_CREAT that did not exist was created; one opened with
// O_TRUNC for writing was truncated.
void traceOpened(int fd, bool existed, bool truncates) {
    struct stat st;
    if (fd < 0 || !regularFile(fd, st))
        return;
    // A created file is empty anyway, so one C record suffices even when O_TRUNC was given as
    // well.
    if (!existed)
        record("C " + std::to_string(st.st_ino) + " " + fdPath(fd));
    else if (truncates)
        record("T " + std::to_string(st.st_ino) + " 0 " + fdPath(fd));
}

template <typename Open> int tracedOpen(int dirFd, const char* path, int flags, Open open) {
    // Without O_CREAT or O_TRUNC an open changes nothing on the disk and goes through without the
    // lock.
    if (!tracing() || !(flags & (O_CREAT | O_TRUNC)))
        return open();
    TraceLock lock;
    // Has to be asked before the call, since afterwards the file exists in either case.
    const bool existed = inodeAt(absolute(dirFd, path)) != 0;
    const int fd = open();
    traceOpened(fd, existed, (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY);
    return fd;
}

FILE* tracedFopen(const char* path, const char* mode, FILE* (*open)(const char*, const char*)) {
    // Modes with "w" or "a" may create a file; "r" and "r+" need an existing one and keep its
    // contents.
    if (!tracing() || !(strchr(mode, 'w') || strchr(mode, 'a')))
        return open(path, mode);
    TraceLock lock;
    const bool existed = inodeAt(absolute(AT_FDCWD, path)) != 0;
    FILE* file = open(path, mode);
    if (file)
        traceOpened(fileno(file), existed, strchr(mode, 'w') != nullptr);
    return file;
}

// On success the mkstemp family has always made a new file, so no look at the path beforehand is
// needed to record a creation.
int tracedTemporary(int fd) {
    struct stat st;
    if (fd >= 0 && tracing() && regularFile(fd, st)) {
        TraceLock lock;
        record("C " + std::to_string(st.st_ino) + " " + fdPath(fd));
    }
    return fd;
}

template <typename Call>
int tracedRename(char kind, int fromDir, const char* from, int toDir, const char* to, Call call) {
    if (!tracing())
        return call();
    TraceLock lock;
    const std::string source = absolute(fromDir, from), target = absolute(toDir, to);
    // Read before the call, because after a rename the source path no longer exists. Hard links
    // take the same way; there both names lead to this inode.
    const unsigned long long inode = inodeAt(source);
    const int result = call();
    if (result == 0)
        record(std::string(1, kind) + " " + std::to_string(inode) + " " + source + "\t" + target);
    return result;
}

template <typename Call> int tracedRemove(int dirFd, const char* path, Call call) {
    if (!tracing())
        return call();
    TraceLock lock;
    const std::string file = absolute(dirFd, path);
    bool isDirectory = false;
    // Inode and kind can only be learned while the entry exists. Taking the kind from the disk
    // also lets rmdir, unlink, unlinkat and remove share this function without looking at their
    // flags.
    const unsigned long long inode = inodeAt(file, &isDirectory);
    const int result = call();
    if (result == 0)
        record(isDirectory ? "X " + file : "U " + std::to_string(inode) + " " + file);
    return result;
}

template <typename Call> int tracedMkdir(int dirFd, const char* path, Call call) {
    if (!tracing())
        return call();
    TraceLock lock;
    const int result = call();
    if (result == 0)
        record("M " + absolute(dirFd, path));
    return result;
}

// A call on a descriptor, traced by `trace` with the call's result when it succeeded.
template <typename Result, typename Call, typename Trace> Result tracedOnFd(int fd, Call call, Trace trace) {
    if (!tracing(fd))
        return call();
    TraceLock lock;
    const Result result = call();
    // A result of 0 is success for fsync and ftruncate; for a write it means no bytes, which
    // traceWrite drops itself.
    if (result >= 0)
        trace(result);
    return result;
}

template <typename Call> ssize_t tracedWriteAt(int fd, off_t offset, const void* data, Call call) {
    return tracedOnFd<ssize_t>(fd, call, [&](ssize_t n) { traceWrite(fd, offset, data, n); });
}

template <typename Call> ssize_t tracedWriteHere(int fd, const void* data, Call call) {
    if (!tracing(fd))
        return call();
    TraceLock lock;
    // The write moves the position: 20 bytes written at 100 leave it at 120, while the record
    // needs 100. Holding the lock keeps other traced calls from moving it in between.
    const off_t offset = currentOffset(fd);
    const ssize_t n = call();
    traceWrite(fd, offset, data, n);
    return n;
}

template <typename Call>
ssize_t tracedWriteVector(int fd, off_t offset, const struct iovec* iov, int count, Call call) {
    if (!tracing(fd))
        return call();
    TraceLock lock;
    // A negative offset stands for the current position. writev passes -1 for this, and pwritev2
    // accepts -1 from its caller with the same meaning.
    const off_t at = offset < 0 ? currentOffset(fd) : offset;
    const ssize_t n = call();
    if (n > 0)
        traceWrite(fd, at, gathered(iov, count, n).data(), n);
    return n;
}

int modeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    // Counting comes first in each counted hook, so a kill leaves the call undone. A call that
    // then fails has still been counted, though the trace gets no record of it.
    countFd("write", fd);
    ZAM_REAL(write, ssize_t(*)(int, const void*, size_t));
    return tracedWriteHere(fd, buf, [&] { return real(fd, buf, n); });
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    countFd("pwrite", fd);
    ZAM_REAL(pwrite, ssize_t(*)(int, const void*, size_t, off_t));
    return tracedWriteAt(fd, offset, buf, [&] { return real(fd, buf, n, offset); });
}
// Programs built for large files call the 64-bit names, which are symbols of their own and need
// their own hooks. Both variants are logged under one name.
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    countFd("pwrite", fd);
    ZAM_REAL(pwrite64, ssize_t(*)(int, const void*, size_t, off64_t));
    return tracedWriteAt(fd, offset, buf, [&] { return real(fd, buf, n, offset); });
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    countFd("writev", fd);
    ZAM_REAL(writev, ssize_t(*)(int, const struct iovec*, int));
    return tracedWriteVector(fd, -1, iov, count, [&] { return real(fd, iov, count); });
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    countFd("pwritev", fd);
    ZAM_REAL(pwritev, ssize_t(*)(int, const struct iovec*, int, off_t));
    return tracedWriteVector(fd, offset, iov, count, [&] { return real(fd, iov, count, offset); });
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    countFd("pwritev", fd);
    ZAM_REAL(pwritev64, ssize_t(*)(int, const struct iovec*, int, off64_t));
    return tracedWriteVector(fd, offset, iov, count, [&] { return real(fd, iov, count, offset); });
}
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    countFd("pwritev", fd);
    ZAM_REAL(pwritev2, ssize_t(*)(int, const struct iovec*, int, off_t, int));
    return tracedWriteVector(fd, offset, iov, count, [&] { return real(fd, iov, count, offset, flags); });
}
// noexcept repeats the C library's declaration, with which the exception specification of a
// redefinition has to agree.
int ftruncate(int fd, off_t length) noexcept {
    countFd("ftruncate", fd);
    ZAM_REAL(ftruncate, int (*)(int, off_t));
    return tracedOnFd<int>(
        fd, [&] { return real(fd, length); }, [&](int) { traceTruncate(fd, length); });
}
int ftruncate64(int fd, off64_t length) noexcept {
    countFd("ftruncate", fd);
    ZAM_REAL(ftruncate64, int (*)(int, off64_t));
    return tracedOnFd<int>(
        fd, [&] { return real(fd, length); }, [&](int) { traceTruncate(fd, length); });
}
int truncate(const char* path, off_t length) noexcept {
    countPath("truncate", path);
    ZAM_REAL(truncate, int (*)(const char*, off_t));
    return tracedPathTruncate(path, length, [&] { return real(path, length); });
}
int truncate64(const char* path, off64_t length) noexcept {
    countPath("truncate", path);
    ZAM_REAL(truncate64, int (*)(const char*, off64_t));
    return tracedPathTruncate(path, length, [&] { return real(path, length); });
}
// The record is written after the real call has succeeded, so an S or D line stands behind the
// writes that the sync made durable.
int fsync(int fd) {
    ZAM_REAL(fsync, int (*)(int));
    return tracedOnFd<int>(
        fd, [&] { return real(fd); }, [&](int) { traceSync(fd); });
}
int fdatasync(int fd) {
    ZAM_REAL(fdatasync, int (*)(int));
    return tracedOnFd<int>(
        fd, [&] { return real(fd); }, [&](int) { traceSync(fd); });
}
int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    // Variable arguments cannot be handed on to another variadic function as they are, so the mode
    // is read out here and passed to the real open as an ordinary value.
    const int mode = modeArgument(flags, arguments);
    va_end(arguments);
    ZAM_REAL(open, int (*)(const char*, int, ...));
    return tracedOpen(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = modeArgument(flags, arguments);
    va_end(arguments);
    ZAM_REAL(open64, int (*)(const char*, int, ...));
    return tracedOpen(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int openat(int dirFd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = modeArgument(flags, arguments);
    va_end(arguments);
    ZAM_REAL(openat, int (*)(int, const char*, int, ...));
    return tracedOpen(dirFd, path, flags, [&] { return real(dirFd, path, flags, mode); });
}
int openat64(int dirFd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = modeArgument(flags, arguments);
    va_end(arguments);
    ZAM_REAL(openat64, int (*)(int, const char*, int, ...));
    return tracedOpen(dirFd, path, flags, [&] { return real(dirFd, path, flags, mode); });
}
// Hooked separately because the C library's fopen opens the file through an internal call that
// does not pass the open hook above.
FILE* fopen(const char* path, const char* mode) {
    ZAM_REAL(fopen, FILE * (*)(const char*, const char*));
    return tracedFopen(path, mode, real);
}
FILE* fopen64(const char* path, const char* mode) {
    ZAM_REAL(fopen64, FILE * (*)(const char*, const char*));
    return tracedFopen(path, mode, real);
}
int mkstemp(char* pattern) {
    ZAM_REAL(mkstemp, int (*)(char*));
    return tracedTemporary(real(pattern));
}
int mkstemp64(char* pattern) {
    ZAM_REAL(mkstemp64, int (*)(char*));
    return tracedTemporary(real(pattern));
}
int mkstemps(char* pattern, int suffixLength) {
    ZAM_REAL(mkstemps, int (*)(char*, int));
    return tracedTemporary(real(pattern, suffixLength));
}
// Making a folder or a hard link is traced but not counted, so neither shifts the numbers that
// ZAM_KILL_AT refers to.
int mkdir(const char* path, mode_t mode) noexcept {
    ZAM_REAL(mkdir, int (*)(const char*, mode_t));
    return tracedMkdir(AT_FDCWD, path, [&] { return real(path, mode); });
}
int mkdirat(int dirFd, const char* path, mode_t mode) noexcept {
    ZAM_REAL(mkdirat, int (*)(int, const char*, mode_t));
    return tracedMkdir(dirFd, path, [&] { return real(dirFd, path, mode); });
}
int rmdir(const char* path) noexcept {
    ZAM_REAL(rmdir, int (*)(const char*));
    return tracedRemove(AT_FDCWD, path, [&] { return real(path); });
}
int link(const char* from, const char* to) noexcept {
    ZAM_REAL(link, int (*)(const char*, const char*));
    return tracedRename('L', AT_FDCWD, from, AT_FDCWD, to, [&] { return real(from, to); });
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    ZAM_REAL(linkat, int (*)(int, const char*, int, const char*, int));
    return tracedRename('L', fromDir, from, toDir, to, [&] { return real(fromDir, from, toDir, to, flags); });
}
int rename(const char* from, const char* to) noexcept {
    // The target is logged, since that is the name whose contents the rename replaces.
    countPath("rename", to);
    ZAM_REAL(rename, int (*)(const char*, const char*));
    return tracedRename('R', AT_FDCWD, from, AT_FDCWD, to, [&] { return real(from, to); });
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    countPath("rename", to);
    ZAM_REAL(renameat, int (*)(int, const char*, int, const char*));
    return tracedRename('R', fromDir, from, toDir, to, [&] { return real(fromDir, from, toDir, to); });
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    countPath("rename", to);
    ZAM_REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned));
    return tracedRename('R', fromDir, from, toDir, to, [&] { return real(fromDir, from, toDir, to, flags); });
}
int unlink(const char* path) noexcept {
    countPath("unlink", path);
    ZAM_REAL(unlink, int (*)(const char*));
    return tracedRemove(AT_FDCWD, path, [&] { return real(path); });
}
int unlinkat(int dir, const char* path, int flags) noexcept {
    countPath("unlink", path);
    ZAM_REAL(unlinkat, int (*)(int, const char*, int));
    // With AT_REMOVEDIR in the flags this removes a folder; tracedRemove then writes an X record,
    // while the log still says "unlink".
    return tracedRemove(dir, path, [&] { return real(dir, path, flags); });
}
// The C library's remove() unlinks through an internal call that no preload sees.
int remove(const char* path) noexcept {
    countPath("unlink", path);
    ZAM_REAL(remove, int (*)(const char*));
    // One hook covers files and folders here: the record becomes U or X by what the path was
    // before the call.
    return tracedRemove(AT_FDCWD, path, [&] { return real(path); });
}

} // extern "C"
