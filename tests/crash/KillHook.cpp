// Preloaded into a run of the console program by the crash test. It counts
// the calls that change a file's contents or name: writes and truncations of
// regular files (not the terminal, pipes or /dev/null), renames and unlinks.
//   ZAM_KILL_AT=N    the process kills itself with SIGKILL just before the Nth call
//   ZAM_KILL_LOG=F   appends "<call> <path>\n" to F for every counted call
// fsync and fdatasync are not counted: a killed process loses nothing they
// would have kept, so a kill before them leaves the state of the call before.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

unsigned long g_count = 0;
unsigned long g_killAt = 0; // 0: never
int g_logFd = -1;

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void readSettings() {
    if (const char* at = getenv("ZAM_KILL_AT"))
        g_killAt = strtoul(at, nullptr, 10);
    if (const char* log = getenv("ZAM_KILL_LOG"))
        g_logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void logCall(const char* call, const char* path) {
    static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s\n", call, path);
    if (length > 0)
        realWrite(g_logFd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

void count(const char* call, const char* path) {
    const unsigned long n = __atomic_add_fetch(&g_count, 1, __ATOMIC_SEQ_CST);
    if (n == g_killAt)
        raise(SIGKILL);
    if (g_logFd >= 0)
        logCall(call, path);
}

void countFd(const char* call, int fd) {
    struct stat st;
    if (fd == g_logFd || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    char link[32], path[4096] = "?";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 1] = '\0';
    count(call, path);
}

// Paths relative to a directory descriptor are logged as given.
void countPath(const char* call, const char* path) {
    count(call, path);
}

} // namespace

#define ZAM_FORWARD(name, type, ...)                                                                         \
    static const auto real = next<type>(#name);                                                              \
    return real(__VA_ARGS__)

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    countFd("write", fd);
    ZAM_FORWARD(write, ssize_t(*)(int, const void*, size_t), fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    countFd("pwrite", fd);
    ZAM_FORWARD(pwrite, ssize_t(*)(int, const void*, size_t, off_t), fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    countFd("pwrite", fd);
    ZAM_FORWARD(pwrite64, ssize_t(*)(int, const void*, size_t, off64_t), fd, buf, n, offset);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    countFd("writev", fd);
    ZAM_FORWARD(writev, ssize_t(*)(int, const struct iovec*, int), fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    countFd("pwritev", fd);
    ZAM_FORWARD(pwritev, ssize_t(*)(int, const struct iovec*, int, off_t), fd, iov, count, offset);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    countFd("pwritev", fd);
    ZAM_FORWARD(pwritev64, ssize_t(*)(int, const struct iovec*, int, off64_t), fd, iov, count, offset);
}
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    countFd("pwritev", fd);
    ZAM_FORWARD(pwritev2, ssize_t(*)(int, const struct iovec*, int, off_t, int), fd, iov, count, offset,
                flags);
}
int ftruncate(int fd, off_t length) noexcept {
    countFd("ftruncate", fd);
    ZAM_FORWARD(ftruncate, int (*)(int, off_t), fd, length);
}
int ftruncate64(int fd, off64_t length) noexcept {
    countFd("ftruncate", fd);
    ZAM_FORWARD(ftruncate64, int (*)(int, off64_t), fd, length);
}
int truncate(const char* path, off_t length) noexcept {
    countPath("truncate", path);
    ZAM_FORWARD(truncate, int (*)(const char*, off_t), path, length);
}
int truncate64(const char* path, off64_t length) noexcept {
    countPath("truncate", path);
    ZAM_FORWARD(truncate64, int (*)(const char*, off64_t), path, length);
}
int rename(const char* from, const char* to) noexcept {
    countPath("rename", to);
    ZAM_FORWARD(rename, int (*)(const char*, const char*), from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    countPath("rename", to);
    ZAM_FORWARD(renameat, int (*)(int, const char*, int, const char*), fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    countPath("rename", to);
    ZAM_FORWARD(renameat2, int (*)(int, const char*, int, const char*, unsigned), fromDir, from, toDir, to,
                flags);
}
int unlink(const char* path) noexcept {
    countPath("unlink", path);
    ZAM_FORWARD(unlink, int (*)(const char*), path);
}
int unlinkat(int dir, const char* path, int flags) noexcept {
    countPath("unlink", path);
    ZAM_FORWARD(unlinkat, int (*)(int, const char*, int), dir, path, flags);
}
// The C library's remove() unlinks through an internal call that no preload sees.
int remove(const char* path) noexcept {
    countPath("unlink", path);
    ZAM_FORWARD(remove, int (*)(const char*), path);
}

} // extern "C"
