/*
 * Finds paths whatever the case of their names on disk, and reads, writes and replaces files
 * through the os layer. Lookups list one directory per path component and report a miss as
 * nullopt, whereas failed reads and writes mostly end in failOn(), which throws FileError. An
 * atomic replacement creates a temporary file beside the target, has the caller fill it, sets its
 * access, syncs and closes it, and then renames it. One process-wide observer hears of changes
 * before they happen, so an exception from it stops the change.
 */
#include "platform/files/FileSystem.h"

#include "platform/files/FileError.h"
#include "tools/Text.h"

#include <memory>
#include <random>
#include <system_error>

namespace zam {

namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as an entry
// that occupies the name.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Where the server's share ends in a network path's text.
std::size_t shareEnd(const std::string& text) {
    // The search starts behind the two leading separators. In "\\server\share\dir" the server ends
    // at 8 and the share at 14, so the rest is "\dir"; without a further separator the whole text
    // is the share.
    const std::size_t server = text.find_first_of("/\\", 2);
    const std::size_t share = server == std::string::npos ? server : text.find_first_of("/\\", server + 1);
    return share == std::string::npos ? text.size() : share;
}

} // namespace

// The text, not root_name(): this libstdc++ reads "\\server" as a folder.
bool isNetworkPath(const fs::path& path) {
    // The preferred separator is a backslash only on Windows; elsewhere two leading slashes are an
    // ordinary path.
    if (fs::path::preferred_separator != L'\\')
        return false;
    const std::string text = utf8Text(path);
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    // A server name has to follow the two separators, and the prefixes "\\?\" and "\\.\" are ruled
    // out because they do not name a server.
    return text.size() > 2 && separator(text[0]) && separator(text[1]) && !separator(text[2]) &&
           text[2] != '?' && text[2] != '.';
}

fs::path absolutePath(const fs::path& path) {
    return isNetworkPath(path) ? path : fs::absolute(path);
}

fs::path normalPath(const fs::path& path) {
    if (!isNetworkPath(path))
        return path.lexically_normal();
    const std::string text = utf8Text(path);
    const std::size_t end = shareEnd(text);
    const fs::path share = utf8Path(text.substr(0, end)).make_preferred();
    // Joined as text because the rest begins with a separator, which operator/ would take as a new
    // root directory. "\\server\share\a\..\b" becomes "\\server\share" plus "\b".
    return utf8Path(utf8Text(share) + utf8Text(utf8Path(text.substr(end)).lexically_normal()));
}

// The listing, not a lookup by name, tells the case on disk: a file system
// that ignores case finds "artikel.db" under any spelling.
std::optional<fs::path> findEntryNoCase(const fs::path& dir, const std::string& name) {
    if (name.empty())
        return std::nullopt;
    std::optional<std::string> best;
    std::error_code ec;
    // A directory that cannot be opened gives an end iterator, so it reads as having no match
    // instead of throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = utf8Text(it->path().filename());
        if (candidate == name)
            return dir / utf8Path(candidate);
        // Several spellings of one name: the smallest in byte order, so the
        // choice does not depend on the order the directory lists them in.
        if (equalsNoCase(candidate, name) && (!best || candidate < *best))
            best = std::move(candidate);
    }
    // With "Artikel.db" and "ARTIKEL.DB" on disk, a search for "artikel.db" gives "ARTIKEL.DB",
    // since 'R' sorts before 'r'.
    if (!best)
        return std::nullopt;
    return dir / utf8Path(*best);
}

std::optional<fs::path> resolveNoCase(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    // A server's share cannot be listed, and the server ignores its case.
    fs::path resolved = path.root_path();
    fs::path rest = path.relative_path();
    if (isNetworkPath(path)) {
        const std::string text = utf8Text(path);
        resolved = utf8Path(text.substr(0, shareEnd(text)));
        rest = utf8Path(text.substr(shareEnd(text))).relative_path();
    }
    for (const fs::path& part : rest) {
        const std::string name = utf8Text(part);
        // A trailing separator yields an empty part, and directory listings leave out "." and
        // "..", so a lookup of these would fail; they are taken over as they are.
        if (name.empty() || name == "." || name == "..") {
            resolved /= part;
            continue;
        }
        const auto found = findEntryNoCase(resolved.empty() ? fs::path(".") : resolved, name);
        if (!found)
            return std::nullopt;
        // The first part of a relative path is looked up in ".", which findEntryNoCase puts in
        // front; filename() drops it again, so "artikel.db" does not turn into "./Artikel.db".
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

// ---- reads and writes ----

namespace {

FileWriteObserver& observer() {
    // A local static is built on first use, so the observer can be set during the start-up of
    // other static objects.
    static FileWriteObserver instance;
    return instance;
}

void announce(FileWrite kind, const fs::path& file) {
    if (observer())
        observer()(kind, file);
}

// A file open elsewhere is named with its whole path: the user has to find
// the program that holds it.
[[noreturn]] void failOn(const fs::path& file, const std::string& what, std::error_code ec) {
    const std::string where = ec == std::errc::device_or_resource_busy ? os::displayPath(file) + ": " : "";
    throw FileError(utf8Text(file.filename()), what + " (" + where + FileError::reasonText(ec) + ")", ec);
}

os::File openOrFail(const fs::path& file, os::Open how, unsigned mode, const std::string& what) {
    std::error_code ec;
    os::File opened = os::File::open(file, how, ec, mode);
    if (ec)
        failOn(file, what, ec);
    return opened;
}

// Reads at `offset` until `size` bytes or the end of the file; returns how
// many it read.
std::size_t readFully(const os::File& file, const fs::path& path, std::uint64_t offset, std::uint8_t* data,
                      std::size_t size) {
    // Interrupted reads are repeated and short ones continued, so a result below size means the
    // end of the file. readWholeFile and readFileInChunks rely on this to stop.
    std::size_t done = 0;
    while (done < size) {
        std::error_code ec;
        const std::size_t n = file.readAt(offset + done, data + done, size - done, ec);
        if (ec == std::errc::interrupted)
            continue;
        if (ec)
            failOn(path, "Datei kann nicht gelesen werden", ec);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

constexpr std::size_t ChunkSize = 1 << 20;

// Six letters or digits, as a temporary name's end.
std::string randomLetters() {
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread has its own generator, so no lock is needed.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // The array holds 62 characters and a terminating zero, 63 in all, so the last valid index is
    // 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof Letters - 2);
    std::string text(6, ' ');
    for (char& c : text)
        c = Letters[pick(random)];
    return text;
}

// Calls `create` with fresh names until one is not taken yet; a failure
// names `named`.
fs::path createUnique(const fs::path& dir, const std::string& prefix, const std::string& suffix,
                      const fs::path& named, const std::function<std::error_code(const fs::path&)>& create) {
    // `create` must itself refuse a name that exists, which makes test and creation one step. Only
    // that error leads to another name, and after 101 names in total the loop gives up; any other
    // error fails at once.
    for (int attempt = 0;; ++attempt) {
        const fs::path path = dir / (prefix + randomLetters() + suffix);
        const std::error_code ec = create(path);
        if (!ec)
            return path;
        if (ec != std::errc::file_exists || attempt == 100)
            failOn(named, "Datei kann nicht angelegt werden", ec);
    }
}

fs::path directoryOf(const fs::path& file) {
    // A bare file name has an empty parent path, which cannot be listed or opened as a directory.
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// createUniqueFile, failing with the name `named`.
std::unique_ptr<WritableFile> createUniqueFileNamed(const fs::path& dir, const std::string& prefix,
                                                    const std::string& suffix, unsigned mode,
                                                    const fs::path& named) {
    std::unique_ptr<WritableFile> file;
    // The lambda hands the open file out through `file`; the path createUnique returns is not
    // needed, as the WritableFile keeps it.
    createUnique(dir, prefix, suffix, named, [&](const fs::path& path) {
        std::error_code ec;
        os::File opened = os::File::open(path, os::Open::CreateNew, ec, mode);
        if (!ec)
            file = std::make_unique<WritableFile>(path, std::move(opened));
        return ec;
    });
    return file;
}

// The temporary file of replaceFileAtomically, created empty with `mode`.
std::unique_ptr<WritableFile> createTemporaryBeside(const fs::path& target, ReplaceOptions::Temporary kind,
                                                    unsigned mode) {
    if (kind == ReplaceOptions::Temporary::PerTarget) {
        // The ending is added to the full name, not put in place of the extension: "Artikel.db"
        // gives "Artikel.db.tmp".
        const fs::path temp = fs::path(target) += ".tmp";
        if (entryExists(temp))
            removeFile(temp); // left by a killed write; a link there is removed, never followed
        return std::make_unique<WritableFile>(temp, os::Open::CreateNew, mode);
    }
    // "Artikel.db" gives a name like ".Artikel.db.aB3xY9". isTemporaryFileOf takes this pattern
    // apart again, so the two have to change together.
    return createUniqueFileNamed(directoryOf(target), "." + target.filename().string() + ".", "", mode,
                                 target);
}

} // namespace

void setFileWriteObserver(FileWriteObserver o) {
    observer() = std::move(o);
}

// m_file is opened from m_path, not from the moved parameter, so m_path must stay declared before
// m_file.
WritableFile::WritableFile(fs::path path, os::Open how, unsigned mode)
    : m_path(std::move(path))
    , m_file(openOrFail(m_path, how, mode,
                        how == os::Open::ReadWrite ? "Datei kann nicht zum Schreiben geöffnet werden"
                                                   : "Datei kann nicht angelegt werden")) {
}

WritableFile::WritableFile(fs::path path, os::File opened)
    : m_path(std::move(path))
    , m_file(std::move(opened)) {
}

void WritableFile::fail(const std::string& what, std::error_code ec) const {
    failOn(m_path, what, ec);
}

std::vector<std::uint8_t> WritableFile::readAt(std::uint64_t offset, std::size_t size) const {
    std::vector<std::uint8_t> out(size);
    out.resize(readFully(m_file, m_path, offset, out.data(), size));
    return out;
}

void WritableFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    // One call is announced once, however many transfers it takes, and also when size is 0.
    announce(FileWrite::Write, m_path);
    std::size_t done = 0;
    while (done < size) {
        std::error_code ec;
        const std::size_t n = m_file.writeAt(offset + done, data + done, size - done, ec);
        if (ec == std::errc::interrupted)
            continue;
        // A write that moves nothing and reports no error would repeat forever, so it is turned
        // into an I/O error.
        if (!ec && n == 0)
            ec = std::make_error_code(std::errc::io_error);
        if (ec)
            fail("Datei kann nicht geschrieben werden", ec);
        done += n;
    }
}

void WritableFile::truncate(std::uint64_t size) {
    announce(FileWrite::Truncate, m_path);
    if (const std::error_code ec = m_file.truncate(size))
        fail("Datei kann nicht gekürzt werden", ec);
}

void WritableFile::sync() {
    announce(FileWrite::Sync, m_path);
    if (const std::error_code ec = m_file.syncData())
        fail("Datei kann nicht auf den Datenträger geschrieben werden", ec);
}

std::uint64_t WritableFile::size() const {
    os::FileStatus status;
    if (const std::error_code ec = m_file.status(status))
        fail("Dateigröße nicht lesbar", ec);
    return status.size;
}

os::FileIdentity WritableFile::identity() const {
    os::FileStatus status;
    if (const std::error_code ec = m_file.status(status))
        fail("Datei nicht lesbar", ec);
    return status.identity;
}

void WritableFile::setMode(unsigned mode) {
    if (const std::error_code ec = m_file.setMode(mode))
        fail("Dateirechte können nicht gesetzt werden", ec);
}

void WritableFile::takeAccessOf(const fs::path& original) {
    if (const std::error_code ec = m_file.takeAccessOf(original))
        fail("Dateirechte können nicht gesetzt werden", ec);
}

bool WritableFile::tryLock() {
    std::error_code ec;
    const bool locked = m_file.tryLock(ec);
    if (ec)
        fail("Datei kann nicht gesperrt werden", ec);
    return locked;
}

void WritableFile::close() {
    if (const std::error_code ec = m_file.close())
        fail("Datei kann nicht geschlossen werden", ec);
}

std::vector<std::uint8_t> readWholeFile(const fs::path& file) {
    const os::File in = openOrFail(file, os::Open::Read, 0, "Datei kann nicht gelesen werden");
    os::FileStatus status;
    std::vector<std::uint8_t> bytes;
    // A byte beyond the size read: a file that did not grow ends in this
    // buffer, which a big file must not outgrow (a copy of it all).
    if (!in.status(status))
        bytes.resize(static_cast<std::size_t>(status.size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(done + 65536); // the file may have grown since its size was read
        const std::size_t n = readFully(in, file, done, bytes.data() + done, bytes.size() - done);
        done += n;
        // Room left over means the end was reached: a file of 100 bytes gets a buffer of 101, and
        // the first pass ends here with 100. If the size could not be read, the buffer starts
        // empty and grows by 65536 at a time.
        if (done < bytes.size())
            break;
    }
    bytes.resize(done);
    return bytes;
}

void readFileInChunks(const fs::path& file,
                      const std::function<void(const std::uint8_t*, std::size_t)>& consume, bool fromDisk) {
    os::File in = openOrFail(file, os::Open::Read, 0, "Datei kann nicht gelesen werden");
    if (fromDisk)
        in.dropCache();
    std::vector<std::uint8_t> buffer(ChunkSize);
    for (std::uint64_t offset = 0;;) {
        const std::size_t n = readFully(in, file, offset, buffer.data(), buffer.size());
        if (n > 0)
            consume(buffer.data(), n);
        // A partly filled buffer marks the end. A file of exactly 1 MiB needs a second read that
        // returns 0, and `consume` is not called for it, nor for an empty file.
        if (n < buffer.size())
            return;
        offset += n;
    }
}

void replaceFileAtomically(const fs::path& target, const std::function<void(WritableFile&)>& write,
                           const ReplaceOptions& options) {
    // Looked up before anything is created, because the answer decides both the initial
    // permissions and whether the target's access is taken over later.
    const bool replacing = entryExists(target);
    // Until its permissions are set, only this process's user can read the new file.
    const unsigned createMode = options.mode || replacing ? 0600 : 0666;
    // Creation stays outside the try block: if it fails, there is no temporary file of this call
    // to remove.
    const std::unique_ptr<WritableFile> temp = createTemporaryBeside(target, options.temporary, createMode);
    try {
        write(*temp);
        if (options.mode)
            temp->setMode(*options.mode);
        else if (replacing)
            temp->takeAccessOf(target);
        // The order matters: content and permissions must be on disk before the new name points to
        // them, or a power failure could leave a damaged target. Closing first brings out late
        // errors and releases the handle, since Windows refuses to rename an open file.
        temp->sync();
        temp->close();
        renameFile(temp->path(), target);
    } catch (...) {
        // Calls the os layer directly and ignores its result, so neither the observer nor a second
        // FileError can displace the exception being passed on.
        os::removeFile(temp->path());
        throw;
    }
}

void replaceFileAtomically(const fs::path& target, const std::vector<std::uint8_t>& bytes,
                           const ReplaceOptions& options) {
    replaceFileAtomically(
        target, [&bytes](WritableFile& out) { out.writeAt(0, bytes); }, options);
}

void renameFile(const fs::path& from, const fs::path& to) {
    // Observer and error text get the target's name; the source is often a temporary name that
    // tells the user nothing.
    announce(FileWrite::Rename, to);
    if (const std::error_code ec = os::rename(from, to))
        failOn(to, "Datei kann nicht ersetzt werden", ec);
}

void removeFile(const fs::path& file) {
    announce(FileWrite::Remove, file);
    if (const std::error_code ec = os::removeFile(file); ec && ec != std::errc::no_such_file_or_directory)
        failOn(file, "Datei kann nicht gelöscht werden", ec);
}

void makeDirectoryDurable(const fs::path& dir) {
    // The parent path of a bare file name is empty and stands for the current directory.
    const fs::path path = dir.empty() ? fs::path(".") : dir;
    announce(FileWrite::Sync, path);
    if (const std::error_code ec = os::syncDirectory(path))
        failOn(path, "Verzeichnis kann nicht auf den Datenträger geschrieben werden", ec);
}

void syncFile(const fs::path& file) {
    // The default mode ReadWrite opens the file in place, so its content stays as the other writer
    // left it.
    WritableFile(file).sync();
}

std::unique_ptr<WritableFile> createUniqueFile(const fs::path& dir, const std::string& prefix,
                                               const std::string& suffix, unsigned mode) {
    // Errors name the directory, because the random file name would mean nothing to the user.
    return createUniqueFileNamed(dir, prefix, suffix, mode, dir);
}

fs::path createUniqueDirectory(const fs::path& dir, const std::string& prefix) {
    return createUnique(dir, prefix, "", dir,
                        [](const fs::path& path) { return os::createDirectory(path, 0700); });
}

bool isTemporaryFileOf(const std::string& name, const std::string& stem) {
    constexpr std::size_t Suffix = 7; // ".XXXXXX" of mkstemp
    // The shortest match has 9 characters: the leading dot, one character of the name and the 7 of
    // the suffix. This also keeps the index below from running under zero.
    if (name.size() < Suffix + 2 || name.front() != '.' || name[name.size() - Suffix] != '.')
        return false;
    // ".Artikel.db.aB3xY9" has 18 characters; 10 of them from index 1 give "Artikel.db", whose
    // stem is "Artikel".
    const fs::path original = name.substr(1, name.size() - Suffix - 1);
    return equalsNoCase(original.stem().string(), stem);
}

bool removeTemporaryFilesOf(const fs::path& file) {
    const std::string stem = file.stem().string();
    // Names are collected first and removed afterwards, because it is unspecified whether a
    // running directory iteration notices deletions.
    std::vector<fs::path> temporaries;
    std::error_code ec;
    for (fs::directory_iterator it(directoryOf(file), ec), end; !ec && it != end; it.increment(ec))
        if (isTemporaryFileOf(it->path().filename().string(), stem))
            temporaries.push_back(it->path());
    for (const fs::path& temporary : temporaries)
        removeFile(temporary);
    return !temporaries.empty();
}

unsigned fileModeOr(const fs::path& file, unsigned fallback) {
    os::FileStatus status;
    // os::status returns an error code that is false on success, hence the negation; a failed
    // query gives the fallback just as a missing file does.
    return !os::status(file, status) && status.type != os::FileType::Missing ? status.mode : fallback;
}

bool isWriteProtected(const fs::path& file) {
    os::FileStatus status;
    // A missing file, or one whose status cannot be read, does not count as protected.
    return !os::status(file, status) && status.type != os::FileType::Missing && (status.mode & 0222) == 0;
}

} // namespace zam
