#include "platform/installation/InstallationBackup.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Workstation.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace zam {

namespace fs = std::filesystem;

namespace {

constexpr const char* ManifestTitle = "zam Mehrwertsteuer-Tool Datensicherung 1";
constexpr std::size_t ChunkSize = 1 << 20;
// Files beside a table or store that its next opening would apply to it.
constexpr const char* RecoverySuffixes[] = {"-undo", "-wal", "-shm", "-journal"};

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

[[noreturn]] void Fail(const std::string& text, int error) {
    throw BackupError(text + " (" + std::strerror(error) + ").");
}

class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw BackupError("Die Prüfsumme (SHA-256) kann nicht berechnet werden.");
    }
    void Add(const char* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        static constexpr char Digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += Digits[digest[i] >> 4];
            hex += Digits[digest[i] & 0xf];
        }
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
};

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const Digest&) const = default;
};

Digest DigestOf(const BackupEntry& entry) {
    return {entry.size, entry.sha256};
}

class FileHandle {
public:
    explicit FileHandle(int fd)
        : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }
    // Closes now, so that a failing close is seen.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Reads `from` to its end, hashing it and, when `to` is given, writing it there.
// Raises BackupError with `failure` when a read or write fails.
Digest Stream(int from, int to, const std::string& failure) {
    Sha256 sha;
    Digest digest;
    std::unique_ptr<char[]> buffer(new char[ChunkSize]);
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), ChunkSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail(failure, errno);
        if (got == 0)
            break;
        sha.Add(buffer.get(), static_cast<std::size_t>(got));
        digest.size += static_cast<std::uint64_t>(got);
        for (ssize_t done = 0; to >= 0 && done < got;) {
            const ssize_t put = ::write(to, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                Fail(failure, errno);
            done += put;
        }
    }
    digest.sha256 = sha.Hex();
    return digest;
}

// The size and SHA-256 of a file as the disk holds it: cached pages of a file
// just synced are dropped first, so a faulty write does not hide in the cache.
std::optional<Digest> DigestOnDisk(const fs::path& file) {
    FileHandle in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return std::nullopt;
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_DONTNEED);
    return Stream(in.get(), -1, "Die Datei " + Quoted(file) + " kann nicht gelesen werden");
}

// Copies `from` into the new file `to` with `from`'s permission bits and makes
// it durable; returns what was read.
Digest CopyDurably(const fs::path& from, const fs::path& to, int createFlags) {
    const std::string failure =
        "Die Datei " + Quoted(from) + " kann nicht nach " + Quoted(to) + " kopiert werden";
    FileHandle in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        Fail(failure, errno);
    FileHandle out(::open(to.c_str(), O_WRONLY | O_CLOEXEC | createFlags, 0600));
    if (out.get() < 0)
        Fail(failure, errno);
    const Digest digest = Stream(in.get(), out.get(), failure);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0 || !out.Close())
        Fail(failure, errno);
    return digest;
}

// Normalised and without a trailing separator, so that paths compare by their parts.
fs::path Clean(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path())
        clean = clean.parent_path();
    return clean;
}

fs::path BackupPathOf(const BackupRoots& roots, const fs::path& file) {
    for (const auto& [name, root] : roots) {
        const fs::path below = Clean(file).lexically_relative(Clean(root));
        if (!below.empty() && *below.begin() != ".." && *below.begin() != ".")
            return fs::path(name) / below;
    }
    throw BackupError("Die Datei " + Quoted(file) + " liegt außerhalb der Installation.");
}

[[noreturn]] void RefusePath(const fs::path& path) {
    throw BackupError("Das Verzeichnis der Datensicherung nennt den unzulässigen Pfad " + Quoted(path) + ".");
}

// Where a path of a manifest belongs below `roots`. The manifest comes from
// outside: a path that is absolute, names no root or climbs out of it is refused.
fs::path TargetOf(const BackupRoots& roots, const fs::path& path) {
    if (path.empty() || path.has_root_name() || path.has_root_directory())
        RefusePath(path);
    for (const fs::path& part : path)
        if (part.empty() || part == "." || part == "..")
            RefusePath(path);
    const fs::path rootName = *path.begin();
    const fs::path below = path.lexically_relative(rootName);
    for (const auto& [name, root] : roots)
        if (rootName == name && !below.empty() && below != ".")
            return Clean(root) / below;
    RefusePath(path);
}

std::uint64_t RoundUp(std::uint64_t size, std::uint64_t block) {
    return block == 0 ? size : (size + block - 1) / block * block;
}

void CheckRoom(const fs::path& dir, const std::vector<fs::path>& files) {
    struct statvfs disk {};
    if (::statvfs(dir.c_str(), &disk) != 0)
        Fail("Der Ordner " + Quoted(dir) + " für die Datensicherung ist nicht zugänglich", errno);
    const std::uint64_t block = disk.f_frsize;
    std::uint64_t needed = RoundUp(4096 + 200 * files.size(), block); // the manifest
    for (const fs::path& file : files) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec)
            throw BackupError("Die Datei " + Quoted(file) + " kann nicht gelesen werden (" + ec.message() +
                              ").");
        needed += RoundUp(size, block);
    }
    const std::uint64_t available = std::uint64_t{disk.f_bavail} * block;
    if (needed > available)
        throw BackupError("Datenträger mit " + dir.string() +
                          ": zu wenig freier Speicherplatz für die Datensicherung (benötigt " +
                          std::to_string((needed + 1023) / 1024) + " kB, frei " +
                          std::to_string(available / 1024) + " kB).");
}

// A backup inside a directory it backs up would be copied again by the next one.
void CheckOutside(const fs::path& dir, const std::vector<fs::path>& files) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(dir, ec);
    std::set<fs::path> directories;
    for (const fs::path& file : files)
        directories.insert(fs::weakly_canonical(file.parent_path(), ec));
    for (const fs::path& directory : directories) {
        const fs::path below = target.lexically_relative(directory);
        if (!below.empty() && *below.begin() != "..")
            throw BackupError("Der Ordner " + Quoted(dir) + " liegt im Verzeichnis " + Quoted(directory) +
                              ", das selbst gesichert wird. Wählen Sie einen Ordner außerhalb davon.");
    }
}

// A new, empty folder under `dir` named by date, time and workstation.
fs::path CreateFolder(const fs::path& dir) {
    const std::string stem = "MwSt-Sicherung_" + fileNameTimeNow() + "_" + workstationFileName();
    for (int n = 1;; ++n) {
        const fs::path folder = dir / (stem + (n == 1 ? "" : "_" + std::to_string(n)));
        if (::mkdir(folder.c_str(), 0755) == 0)
            return folder;
        if (errno != EEXIST || n == 100)
            Fail("Der Ordner " + Quoted(folder) + " für die Datensicherung kann nicht angelegt werden",
                 errno);
    }
}

void SyncDirectory(const fs::path& dir) {
    try {
        makeDirectoryDurable(dir);
    } catch (const std::exception& e) {
        throw BackupError(std::string("Die Datensicherung kann nicht dauerhaft gespeichert werden: ") +
                          e.what());
    }
}

std::string ManifestText(const BackupManifest& manifest) {
    std::ostringstream text;
    text << ManifestTitle << "\n";
    text << "Erstellt: " << manifest.created << "\n";
    text << "Workstation: " << manifest.workstation << "\n";
    for (const auto& [name, root] : manifest.roots)
        text << "Verzeichnis " << name << ": " << root.string() << "\n";
    text << "Dateien: " << manifest.entries.size() << "\n";
    for (const BackupEntry& entry : manifest.entries)
        text << entry.sha256 << " " << entry.size << " " << entry.path.generic_string() << "\n";
    return text.str();
}

bool IsSha256(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

BackupManifest ReadManifest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw BackupError("Im Ordner " + Quoted(file.parent_path()) +
                          " fehlt das Verzeichnis der Datensicherung (" + BackupManifest::FileName +
                          "): Er ist keine vollständige Datensicherung.");
    int lineNumber = 0;
    std::string line;
    const auto damaged = [&]() -> BackupError {
        return BackupError("Das Verzeichnis der Datensicherung " + Quoted(file) + " ist beschädigt (Zeile " +
                           std::to_string(lineNumber) + ").");
    };
    const auto next = [&] {
        ++lineNumber;
        if (!std::getline(in, line))
            throw damaged();
    };
    const auto field = [&](const std::string& label) {
        next();
        if (line.rfind(label, 0) != 0)
            throw damaged();
        return line.substr(label.size());
    };
    BackupManifest manifest;
    next();
    if (line != ManifestTitle)
        throw damaged();
    manifest.created = field("Erstellt: ");
    manifest.workstation = field("Workstation: ");
    for (next(); line.rfind("Verzeichnis ", 0) == 0; next()) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            throw damaged();
        manifest.roots.emplace_back(line.substr(12, colon - 12), line.substr(colon + 2));
    }
    if (line.rfind("Dateien: ", 0) != 0)
        throw damaged();
    std::size_t count = 0;
    try {
        count = std::stoul(line.substr(9));
    } catch (const std::exception&) {
        throw damaged();
    }
    for (std::size_t i = 0; i < count; ++i) {
        next();
        std::istringstream fields(line);
        BackupEntry entry;
        std::string path;
        if (!(fields >> entry.sha256 >> entry.size) || fields.get() != ' ' || !std::getline(fields, path) ||
            !IsSha256(entry.sha256))
            throw damaged();
        entry.path = path;
        manifest.entries.push_back(std::move(entry));
    }
    ++lineNumber;
    if (std::getline(in, line))
        throw damaged();
    return manifest;
}

// Every file of the backup in `folder` has the size and SHA-256 the manifest lists.
void VerifyCopies(const fs::path& folder, const BackupManifest& manifest) {
    for (const BackupEntry& entry : manifest.entries) {
        const auto digest = DigestOnDisk(folder / entry.path);
        if (!digest)
            throw BackupError("Die Datei " + Quoted(entry.path) + " fehlt in der Datensicherung " +
                              Quoted(folder) + ".");
        if (*digest != DigestOf(entry))
            throw BackupError(
                "Die Datei " + Quoted(entry.path) + " der Datensicherung " + Quoted(folder) +
                " ist beschädigt: Größe oder Prüfsumme weicht vom Verzeichnis der Sicherung ab.");
    }
}

void WriteManifest(const fs::path& folder, const BackupManifest& manifest) {
    const fs::path temp = folder / (std::string(BackupManifest::FileName) + ".neu");
    const std::string text = ManifestText(manifest);
    {
        FileHandle out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        const std::string failure =
            "Das Verzeichnis der Datensicherung " + Quoted(temp) + " kann nicht geschrieben werden";
        if (out.get() < 0)
            Fail(failure, errno);
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t put = ::write(out.get(), text.data() + done, text.size() - done);
            if (put < 0 && errno != EINTR)
                Fail(failure, errno);
            done += put > 0 ? static_cast<std::size_t>(put) : 0;
        }
        if (::fsync(out.get()) != 0 || !out.Close())
            Fail(failure, errno);
    }
    // The copies are checked against the manifest as written, before it makes the folder a backup.
    VerifyCopies(folder, ReadManifest(temp));
    if (::rename(temp.c_str(), (folder / BackupManifest::FileName).c_str()) != 0)
        Fail("Das Verzeichnis der Datensicherung kann nicht angelegt werden", errno);
    SyncDirectory(folder);
}

BackupManifest CopyFiles(const fs::path& folder, const BackupRoots& roots,
                         const std::vector<fs::path>& files) {
    BackupManifest manifest{displayTimeNow(), workstationName(), roots, {}};
    std::set<fs::path> directories{folder};
    for (const fs::path& file : files) {
        const fs::path path = BackupPathOf(roots, file);
        if (path.string().find('\n') != std::string::npos)
            throw BackupError("Der Dateiname " + Quoted(file) + " kann nicht gesichert werden.");
        const fs::path copy = folder / path;
        for (fs::path dir = copy.parent_path(); dir != folder && directories.insert(dir).second;
             dir = dir.parent_path()) {
        }
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        if (ec)
            throw BackupError("Der Ordner " + Quoted(copy.parent_path()) + " kann nicht angelegt werden (" +
                              ec.message() + ").");
        const Digest digest = CopyDurably(file, copy, O_CREAT | O_EXCL);
        manifest.entries.push_back({path, digest.size, digest.sha256});
    }
    for (const fs::path& dir : directories)
        SyncDirectory(dir);
    SyncDirectory(folder.parent_path());
    return manifest;
}

// Puts one file back: a durable temporary copy beside the target, renamed over it.
void PutBack(const fs::path& source, const fs::path& target, const BackupEntry& entry) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        throw BackupError("Der Ordner " + Quoted(target.parent_path()) + " kann nicht angelegt werden (" +
                          ec.message() + ").");
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        Fail("Die Datei " + Quoted(target) + " kann nicht zurückgespielt werden", errno);
    ::close(fd);
    try {
        if (CopyDurably(source, temp, O_TRUNC) != DigestOf(entry))
            throw BackupError("Die Datei " + Quoted(entry.path) +
                              " der Datensicherung hat sich während der Rücksicherung verändert.");
        renameFile(temp, target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    SyncDirectory(target.parent_path());
}

// Removes what a later change or a killed restore left beside the targets: recovery
// files that the next opening would apply over the restored file, and temporary
// copies that a restore killed before its rename left.
void RemoveLeftovers(const BackupManifest& manifest, const BackupRoots& roots) {
    std::set<fs::path> listed;
    for (const BackupEntry& entry : manifest.entries)
        listed.insert(entry.path);
    std::set<fs::path> changedDirectories;
    for (const BackupEntry& entry : manifest.entries) {
        const fs::path target = TargetOf(roots, entry.path);
        if (removeTemporaryFilesOf(target))
            changedDirectories.insert(target.parent_path());
        for (const char* suffix : RecoverySuffixes) {
            const fs::path path = fs::path(entry.path) += suffix;
            const fs::path file = TargetOf(roots, path);
            std::error_code ec;
            if (listed.count(path) || !fs::exists(fs::symlink_status(file, ec)))
                continue;
            removeFile(file);
            changedDirectories.insert(file.parent_path());
        }
    }
    for (const fs::path& dir : changedDirectories)
        SyncDirectory(dir);
}

} // namespace

fs::path MakeBackup(const fs::path& dir, const BackupRoots& roots, const std::vector<fs::path>& files) {
    CheckOutside(dir, files);
    CheckRoom(dir, files);
    const fs::path folder = CreateFolder(dir);
    try {
        WriteManifest(folder, CopyFiles(folder, roots, files));
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    return folder;
}

BackupManifest CheckBackup(const fs::path& folder, const BackupRoots& roots) {
    BackupManifest manifest = ReadManifest(folder / BackupManifest::FileName);
    for (const auto& [name, root] : manifest.roots) {
        for (const auto& [currentName, currentRoot] : roots)
            if (name == currentName && Clean(root) != Clean(currentRoot))
                throw BackupError("Die Datensicherung " + Quoted(folder) + " gehört zum Verzeichnis " +
                                  Quoted(root) + " (" + name + "), nicht zu " + Quoted(currentRoot) + ".");
    }
    for (const BackupEntry& entry : manifest.entries)
        TargetOf(roots, entry.path);
    VerifyCopies(folder, manifest);
    return manifest;
}

void RestoreBackup(const fs::path& folder, const BackupManifest& manifest, const BackupRoots& roots) {
    RemoveLeftovers(manifest, roots);
    for (const BackupEntry& entry : manifest.entries)
        PutBack(folder / entry.path, TargetOf(roots, entry.path), entry);
    for (const BackupEntry& entry : manifest.entries) {
        const fs::path target = TargetOf(roots, entry.path);
        if (DigestOnDisk(target) != std::optional<Digest>(DigestOf(entry)))
            throw BackupError("Die zurückgespielte Datei " + Quoted(target) +
                              " stimmt nicht mit der Datensicherung überein.");
    }
}

void MarkRestoreStarted(const fs::path& systemDir, const fs::path& folder) {
    const std::string text = fs::absolute(folder).string() + "\n";
    removeTemporaryFilesOf(systemDir / UnfinishedRestoreFileName);
    replaceFileAtomically(systemDir / UnfinishedRestoreFileName, {text.begin(), text.end()}, 0644);
    makeDirectoryDurable(systemDir);
}

void MarkRestoreFinished(const fs::path& systemDir) {
    removeFile(systemDir / UnfinishedRestoreFileName);
    makeDirectoryDurable(systemDir);
}

std::optional<fs::path> UnfinishedRestoreFolder(const fs::path& systemDir) {
    const fs::path marker = systemDir / UnfinishedRestoreFileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(marker, ec)))
        return std::nullopt;
    std::ifstream in(marker, std::ios::binary);
    std::string folder;
    std::getline(in, folder);
    return fs::path(folder);
}

} // namespace zam
