#include "platform/files/FileSystem.h"

#include "platform/files/FileError.h"
#include "tools/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zam {

namespace fs = std::filesystem;

namespace {

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::optional<fs::path> findEntryNoCase(const fs::path& dir, const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (entryExists(dir / name))
        return dir / name;
    std::optional<std::string> best;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        // Several spellings of one name: the smallest in byte order, so the
        // choice does not depend on the order the directory lists them in.
        if (equalsNoCase(candidate, name) && (!best || candidate < *best))
            best = std::move(candidate);
    }
    if (!best)
        return std::nullopt;
    return dir / *best;
}

std::optional<fs::path> resolveNoCase(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    if (entryExists(path))
        return path;
    fs::path resolved = path.root_path();
    for (const fs::path& part : path.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "..") {
            resolved /= part;
            continue;
        }
        const auto found = findEntryNoCase(resolved.empty() ? fs::path(".") : resolved, name);
        if (!found)
            return std::nullopt;
        resolved = resolved.empty() ? found->filename() : *found;
    }
    return resolved;
}

bool directoryExistsNoCase(const fs::path& path) {
    const auto resolved = resolveNoCase(path);
    std::error_code ec;
    return resolved && fs::is_directory(*resolved, ec);
}

bool fileExistsNoCase(const fs::path& path) {
    const auto resolved = resolveNoCase(path);
    std::error_code ec;
    return resolved && fs::is_regular_file(*resolved, ec);
}

// ---- writes ----

namespace {

FileWriteObserver& observer() {
    static FileWriteObserver instance;
    return instance;
}

void announce(FileWrite kind, const fs::path& file) {
    if (observer())
        observer()(kind, file);
}

[[noreturn]] void failOn(const fs::path& file, const std::string& what, int error) {
    throw FileError(file.filename().string(), what + " (" + std::strerror(error) + ")");
}

} // namespace

void setFileWriteObserver(FileWriteObserver o) {
    observer() = std::move(o);
}

WritableFile::WritableFile(fs::path path)
    : m_path(std::move(path))
    , m_fd(::open(m_path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (m_fd < 0)
        fail("Datei kann nicht zum Schreiben geöffnet werden");
}

WritableFile::~WritableFile() {
    ::close(m_fd);
}

void WritableFile::fail(const std::string& what) const {
    failOn(m_path, what, errno);
}

std::vector<std::uint8_t> WritableFile::readAt(std::uint64_t offset, std::size_t size) const {
    std::vector<std::uint8_t> out(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("Datei kann nicht gelesen werden");
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

void WritableFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    announce(FileWrite::Write, m_path);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            fail("Datei kann nicht geschrieben werden");
        }
        done += static_cast<std::size_t>(n);
    }
}

void WritableFile::truncate(std::uint64_t size) {
    announce(FileWrite::Truncate, m_path);
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        fail("Datei kann nicht gekürzt werden");
}

void WritableFile::sync() {
    announce(FileWrite::Sync, m_path);
    // The data and the size it needs; the times of the file may follow later.
    if (::fdatasync(m_fd) != 0)
        fail("Datei kann nicht auf den Datenträger geschrieben werden");
}

std::uint64_t WritableFile::size() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        fail("Dateigröße nicht lesbar");
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> readWholeFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failOn(file, "Datei kann nicht gelesen werden", errno);
    struct stat st {};
    std::vector<std::uint8_t> bytes;
    if (::fstat(fd, &st) == 0)
        bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(done + 65536); // the file may have grown since fstat
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            failOn(file, "Datei kann nicht gelesen werden", error);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

void replaceFileAtomically(const fs::path& target, const std::vector<std::uint8_t>& bytes, unsigned mode) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        failOn(target, "Datei kann nicht angelegt werden", errno);
    ::close(fd);
    try {
        WritableFile out{fs::path(temp)};
        out.writeAt(0, bytes);
        if (::chmod(temp.c_str(), mode & 07777) != 0)
            failOn(target, "Dateirechte können nicht gesetzt werden", errno);
        out.sync();
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    try {
        renameFile(temp, target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

void renameFile(const fs::path& from, const fs::path& to) {
    announce(FileWrite::Rename, to);
    if (::rename(from.c_str(), to.c_str()) != 0)
        failOn(to, "Datei kann nicht ersetzt werden", errno);
}

void removeFile(const fs::path& file) {
    announce(FileWrite::Remove, file);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        failOn(file, "Datei kann nicht gelöscht werden", errno);
}

void makeDirectoryDurable(const fs::path& dir) {
    const fs::path path = dir.empty() ? fs::path(".") : dir;
    announce(FileWrite::Sync, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failOn(path, "Verzeichnis kann nicht geöffnet werden", errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        failOn(path, "Verzeichnis kann nicht auf den Datenträger geschrieben werden", error);
}

bool isTemporaryFileOf(const std::string& name, const std::string& stem) {
    constexpr std::size_t Suffix = 7; // ".XXXXXX" of mkstemp
    if (name.size() < Suffix + 2 || name.front() != '.' || name[name.size() - Suffix] != '.')
        return false;
    const fs::path original = name.substr(1, name.size() - Suffix - 1);
    return equalsNoCase(original.stem().string(), stem);
}

bool removeTemporaryFilesOf(const fs::path& file) {
    const std::string stem = file.stem().string();
    std::vector<fs::path> temporaries;
    std::error_code ec;
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (isTemporaryFileOf(it->path().filename().string(), stem))
            temporaries.push_back(it->path());
    for (const fs::path& temporary : temporaries)
        removeFile(temporary);
    return !temporaries.empty();
}

unsigned fileModeOr(const fs::path& file, unsigned fallback) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : fallback;
}

bool isWriteProtected(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

} // namespace zam
