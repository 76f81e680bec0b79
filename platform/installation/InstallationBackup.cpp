/*
 * Copies files of the installation into a new folder with a manifest of sizes and SHA-256 sums,
 * checks such a folder and puts its files back. A backup runs through the checks of place and
 * room, the new folder, the synced copies and last the manifest, so a folder without a manifest
 * does not count as a backup. A restore takes the manifest that CheckBackup has read and approved,
 * clears leftovers, replaces file after file and then compares the targets with it. The marker
 * functions record a restore in progress in the system directory; the restore does not call them
 * itself, so its caller has to place them around it.
 */
#include "platform/installation/InstallationBackup.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"
#include "tools/Text.h"

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace zam {

namespace fs = std::filesystem;

namespace {

// ReadManifest compares the whole line, so a change here makes it reject the backups already
// written.
constexpr const char* ManifestTitle = "zam Mehrwertsteuer-Tool Datensicherung 1";
// Files beside a table or store that its next opening would apply to it.
constexpr const char* RecoverySuffixes[] = {"-undo", "-wal", "-shm", "-journal"};

std::string Quoted(const fs::path& path) {
    return "\"" + os::displayPath(path) + "\"";
}

[[noreturn]] void Fail(const std::string& text, const std::string& cause) {
    throw BackupError(text + " (" + cause + ").");
}

// Runs `action`; a file's failure in it becomes `text` with its cause.
template <typename Action> auto Failing(const std::string& text, Action action) {
    // Only FileError is caught, so other exceptions from `action` pass through with their own
    // text.
    try {
        return action();
    } catch (const FileError& e) {
        Fail(text, e.reason());
    }
}

std::string Hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        // The high half of the byte comes first: 0xa7 becomes "a7". The digits are lower case, as
        // IsSha256 demands.
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0xf];
    }
    return hex;
}

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const Digest&) const = default;
};

Digest DigestOf(const BackupEntry& entry) {
    return {entry.size, entry.sha256};
}

// Reads `from` to its end, hashing it and, when `to` is given, writing it
// there; FileError when a read or write fails.
Digest Stream(const fs::path& from, WritableFile* to, bool fromDisk) {
    os::Sha256 sha;
    Digest digest;
    readFileInChunks(
        from,
        [&](const std::uint8_t* data, std::size_t size) {
            sha.add(data, size);
            // digest.size still holds the bytes handled before this chunk, which is the chunk's
            // offset: chunks of 100 and 50 bytes go to 0 and 100. It must therefore grow only
            // after the write.
            if (to)
                to->writeAt(digest.size, data, size);
            digest.size += size;
        },
        fromDisk);
    digest.sha256 = Hex(sha.finish());
    return digest;
}

// The size and SHA-256 of a file as the disk holds it: cached pages of a file
// just synced are dropped first, so a faulty write does not hide in the cache.
std::optional<Digest> DigestOnDisk(const fs::path& file) {
    os::FileStatus status;
    // os::status reports a missing file as success, so the type is tested as well. A status that
    // cannot be read gives nullopt too, and callers treat it as a missing file.
    if (os::status(file, status) || status.type == os::FileType::Missing)
        return std::nullopt;
    return Failing("Die Datei " + Quoted(file) + " kann nicht gelesen werden",
                   [&] { return Stream(file, nullptr, true); });
}

// Writes what `from` holds into `out` with `from`'s permission bits and makes
// it durable; returns what was read.
Digest CopyDurably(const fs::path& from, WritableFile& out) {
    const Digest digest = Stream(from, &out, false);
    // The mode is set through the open file and before the sync, which comes last so that it
    // follows every change to the copy.
    out.setMode(fileModeOr(from, 0600));
    out.sync();
    return digest;
}

// Normalised and without a trailing separator, so that paths compare by their parts.
fs::path Clean(const fs::path& path) {
    fs::path clean = normalPath(path);
    // "/srv/daten/" ends in an empty file name, and its parent path is "/srv/daten". The root "/"
    // has no relative part and stays as it is.
    if (!clean.has_filename() && clean.has_relative_path())
        clean = clean.parent_path();
    return clean;
}

fs::path BackupPathOf(const BackupRoots& roots, const fs::path& file) {
    for (const auto& [name, root] : roots) {
        const fs::path below = Clean(file).lexically_relative(Clean(root));
        // An empty result means that the paths cannot be related, ".." that the file lies outside,
        // and "." that it is the root itself.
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
    // An empty part comes from a trailing slash, which would name a directory and not a file.
    for (const fs::path& part : path)
        if (part.empty() || part == "." || part == "..")
            RefusePath(path);
    const fs::path rootName = *path.begin();
    // "daten/a/b.dat" leaves "a/b.dat". A path that consists of the root name alone leaves "." and
    // is refused below.
    const fs::path below = path.lexically_relative(rootName);
    for (const auto& [name, root] : roots)
        if (rootName == name && !below.empty() && below != ".")
            return Clean(root) / below;
    RefusePath(path);
}

std::uint64_t RoundUp(std::uint64_t size, std::uint64_t block) {
    // With blocks of 4096 bytes, 5000 becomes 8192, 4096 stays 4096 and 0 stays 0. A block size of
    // 0 leaves the size unrounded and avoids a division by zero.
    return block == 0 ? size : (size + block - 1) / block * block;
}

void CheckRoom(const fs::path& dir, const std::vector<fs::path>& files) {
    os::SpaceInfo disk;
    if (const std::error_code ec = os::freeSpace(dir, disk))
        Fail("Der Ordner " + Quoted(dir) + " für die Datensicherung ist nicht zugänglich", ec.message());
    // An estimate, as the manifest does not exist yet: 10 files give 6096 bytes, rounded up to
    // 8192 with blocks of 4096.
    std::uint64_t needed = RoundUp(4096 + 200 * files.size(), disk.blockSize); // the manifest
    for (const fs::path& file : files) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec)
            throw BackupError("Die Datei " + Quoted(file) + " kann nicht gelesen werden (" + ec.message() +
                              ").");
        needed += RoundUp(size, disk.blockSize);
    }
    // The message rounds the need up and the free space down, so the first figure is always the
    // larger one, even when a single byte is lacking.
    if (needed > disk.available)
        throw BackupError("Datenträger mit " + os::displayPath(dir) +
                          ": zu wenig freier Speicherplatz für die Datensicherung (benötigt " +
                          std::to_string((needed + 1023) / 1024) + " kB, frei " +
                          std::to_string(disk.available / 1024) + " kB).");
}

// A backup inside a directory it backs up would be copied again by the next one.
void CheckOutside(const fs::path& dir, const std::vector<fs::path>& files) {
    std::error_code ec;
    // Resolves symbolic links in the part of the path that exists, so that a link into a data
    // directory is recognised too.
    const fs::path target = fs::weakly_canonical(dir, ec);
    std::set<fs::path> directories;
    for (const fs::path& file : files)
        directories.insert(fs::weakly_canonical(file.parent_path(), ec));
    for (const fs::path& directory : directories) {
        const fs::path below = target.lexically_relative(directory);
        // Below /srv/daten, the target /srv/daten/neu gives "neu" and is refused, while /srv/neu
        // gives "../neu" and passes. The directory itself gives "." and is refused as well.
        if (!below.empty() && *below.begin() != "..")
            throw BackupError("Der Ordner " + Quoted(dir) + " liegt im Verzeichnis " + Quoted(directory) +
                              ", das selbst gesichert wird. Wählen Sie einen Ordner außerhalb davon.");
    }
}

// A new, empty folder under `dir` named by date, time and workstation.
fs::path CreateFolder(const fs::path& dir) {
    const std::string stem = "MwSt-Sicherung_" + fileNameTimeNow() + "_" + workstationFileName();
    // Creating the folder is itself the test whether the name is free, so two backups started in
    // the same second cannot share one. The names go on with "_2" up to "_100"; an error other
    // than an existing name ends the search at once.
    for (int n = 1;; ++n) {
        const fs::path folder = dir / (stem + (n == 1 ? "" : "_" + std::to_string(n)));
        const std::error_code ec = os::createDirectory(folder, 0755);
        if (!ec)
            return folder;
        if (ec != std::errc::file_exists || n == 100)
            Fail("Der Ordner " + Quoted(folder) + " für die Datensicherung kann nicht angelegt werden",
                 ec.message());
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

// ReadManifest expects exactly these labels in this order, so both must be changed together. Each
// entry takes one line, with the path last because it may contain blanks.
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
        // Counted before the read, so that a file that ends too early is reported with the number
        // of the line it lacks.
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
    // Takes any number of root lines, even none. The first line that is not one stays in `line`
    // and is checked as the file count below.
    for (next(); line.rfind("Verzeichnis ", 0) == 0; next()) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            throw damaged();
        // The label is 12 characters long. In "Verzeichnis daten: /srv/daten" the colon is at 17,
        // so the name is the 5 characters from 12 and the path starts at 19.
        manifest.roots.emplace_back(line.substr(12, colon - 12), utf8Path(line.substr(colon + 2)));
    }
    if (line.rfind("Dateien: ", 0) != 0)
        throw damaged();
    std::size_t count = 0;
    try {
        // Skips the 9 characters of the label. stoul throws when no number follows or it is too
        // large, and both count as damage.
        count = std::stoul(line.substr(9));
    } catch (const std::exception&) {
        throw damaged();
    }
    for (std::size_t i = 0; i < count; ++i) {
        next();
        std::istringstream fields(line);
        BackupEntry entry;
        std::string path;
        // get() takes exactly the one blank after the size and getline the rest of the line, so
        // blanks in a file name are kept. A line without a path fails in getline.
        if (!(fields >> entry.sha256 >> entry.size) || fields.get() != ' ' || !std::getline(fields, path) ||
            !IsSha256(entry.sha256))
            throw damaged();
        entry.path = utf8Path(path);
        manifest.entries.push_back(std::move(entry));
    }
    ++lineNumber;
    // A further line means that the count and the list disagree, which is damage like a missing
    // line.
    if (std::getline(in, line))
        throw damaged();
    return manifest;
}

// Every file of the backup in `folder` has the size and SHA-256 the manifest lists.
void VerifyCopies(const fs::path& folder, const BackupManifest& manifest) {
    // Works from the list alone: a file in the folder that the manifest does not name goes
    // unnoticed.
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

// The manifest goes into place only after the copies were checked against
// it as written: until then the folder is no backup.
void WriteManifest(const fs::path& folder, const BackupManifest& manifest) {
    const fs::path file = folder / BackupManifest::FileName;
    const std::string text = ManifestText(manifest);
    const auto writeAndVerify = [&](WritableFile& out) {
        out.writeAt(0, std::vector<std::uint8_t>(text.begin(), text.end()));
        // Reads the manifest back from the file just written instead of using the one in memory,
        // so an entry that does not survive the way through text is found while the backup can
        // still be rejected.
        VerifyCopies(folder, ReadManifest(out.path()));
    };
    Failing("Das Verzeichnis der Datensicherung " + Quoted(file) + " kann nicht geschrieben werden",
            [&] { replaceFileAtomically(file, writeAndVerify, ReplaceOptions{0644}); });
    SyncDirectory(folder);
}

BackupManifest CopyFiles(const fs::path& folder, const BackupRoots& roots,
                         const std::vector<fs::path>& files) {
    BackupManifest manifest{displayTimeNow(), workstationName(), roots, {}};
    std::set<fs::path> directories{folder};
    for (const fs::path& file : files) {
        const fs::path path = BackupPathOf(roots, file);
        // The manifest holds one entry per line, so a line break in a name would make it
        // unreadable.
        if (path.string().find('\n') != std::string::npos)
            throw BackupError("Der Dateiname " + Quoted(file) + " kann nicht gesichert werden.");
        const fs::path copy = folder / path;
        // Collects the folders between the copy and `folder`, with all the work in the loop's
        // head: for daten/a/b.dat these are daten/a and daten. It can stop at a folder already in
        // the set, because that folder's parents were added along with it.
        for (fs::path dir = copy.parent_path(); dir != folder && directories.insert(dir).second;
             dir = dir.parent_path()) {
        }
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        if (ec)
            throw BackupError("Der Ordner " + Quoted(copy.parent_path()) + " kann nicht angelegt werden (" +
                              ec.message() + ").");
        const Digest digest = Failing(
            "Die Datei " + Quoted(file) + " kann nicht nach " + Quoted(copy) + " kopiert werden", [&] {
                // CreateNew makes two sources with the same backup path fail instead of
                // overwriting each other. The copy stays private to the user until CopyDurably
                // sets its mode.
                WritableFile out(copy, os::Open::CreateNew, 0600);
                const Digest copied = CopyDurably(file, out);
                out.close();
                return copied;
            });
        // Size and hash are those of the bytes read from the source, so the later check compares
        // the copy on the disk with what was read there.
        manifest.entries.push_back({path, digest.size, digest.sha256});
    }
    // Done once all copies exist, as a file's own sync does not secure its name. The parent of
    // `folder` follows because it holds the entry of the new folder itself.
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
    Failing("Die Datei " + Quoted(target) + " kann nicht zurückgespielt werden", [&] {
        const auto copy = [&](WritableFile& out) {
            // The source is hashed again while it is copied, since it may have changed after
            // CheckBackup. A mismatch throws before the rename, so the target keeps its old
            // content.
            if (Stream(source, &out, false) != DigestOf(entry))
                throw BackupError("Die Datei " + Quoted(entry.path) +
                                  " der Datensicherung hat sich während der Rücksicherung verändert.");
        };
        replaceFileAtomically(target, copy, ReplaceOptions{fileModeOr(source, 0600)});
    });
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
            // A recovery file that the backup itself contains belongs to the saved state and is
            // left for PutBack to replace. symlink_status does not follow links, so a link that
            // leads nowhere is removed too.
            if (listed.count(path) || !fs::exists(fs::symlink_status(file, ec)))
                continue;
            removeFile(file);
            changedDirectories.insert(file.parent_path());
        }
    }
    // The removals must be on the disk before files are put back; otherwise a power failure could
    // leave an old recovery file beside a restored one.
    for (const fs::path& dir : changedDirectories)
        SyncDirectory(dir);
}

} // namespace

fs::path MakeBackup(const fs::path& dir, const BackupRoots& roots, const std::vector<fs::path>& files) {
    // Both checks come before the folder is created, so a refused backup leaves nothing behind.
    CheckOutside(dir, files);
    CheckRoom(dir, files);
    const fs::path folder = CreateFolder(dir);
    try {
        WriteManifest(folder, CopyFiles(folder, roots, files));
    } catch (...) {
        // Whatever fails, the incomplete folder is removed again. An error of the removal is
        // dropped so that the caller sees the original one.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    return folder;
}

BackupManifest CheckBackup(const fs::path& folder, const BackupRoots& roots) {
    BackupManifest manifest = ReadManifest(folder / BackupManifest::FileName);
    for (const auto& [name, root] : manifest.roots) {
        // A root that both sides name must lie in the same place, or the backup of another
        // installation could overwrite this one. A root unknown here passes this loop, but any
        // entry below it is refused next.
        for (const auto& [currentName, currentRoot] : roots)
            if (name == currentName && Clean(root) != Clean(currentRoot))
                throw BackupError("Die Datensicherung " + Quoted(folder) + " gehört zum Verzeichnis " +
                                  Quoted(root) + " (" + name + "), nicht zu " + Quoted(currentRoot) + ".");
    }
    // The result is not used; the call is there for its refusal. It must come before VerifyCopies,
    // which joins these paths to `folder` and reads the files.
    for (const BackupEntry& entry : manifest.entries)
        TargetOf(roots, entry.path);
    VerifyCopies(folder, manifest);
    return manifest;
}

// Expects a manifest that CheckBackup accepted for the same folder and roots. A failure on the way
// is not rolled back: files already replaced stay replaced, and the installation can be a mixture
// of old and new.
void RestoreBackup(const fs::path& folder, const BackupManifest& manifest, const BackupRoots& roots) {
    RemoveLeftovers(manifest, roots);
    for (const BackupEntry& entry : manifest.entries)
        PutBack(folder / entry.path, TargetOf(roots, entry.path), entry);
    // A second pass after all files are in place, reading them from the disk again. A missing
    // target gives nullopt, which does not equal the expected digest and so fails as well.
    for (const BackupEntry& entry : manifest.entries) {
        const fs::path target = TargetOf(roots, entry.path);
        if (DigestOnDisk(target) != std::optional<Digest>(DigestOf(entry)))
            throw BackupError("Die zurückgespielte Datei " + Quoted(target) +
                              " stimmt nicht mit der Datensicherung überein.");
    }
}

// To be called before RestoreBackup changes anything; the directory is synced so that the marker
// outlasts a crash during the restore. The path is stored as absolute because a later start may
// have another working directory.
void MarkRestoreStarted(const fs::path& systemDir, const fs::path& folder) {
    const std::string text = fs::absolute(folder).string() + "\n";
    removeTemporaryFilesOf(systemDir / UnfinishedRestoreFileName);
    replaceFileAtomically(systemDir / UnfinishedRestoreFileName, {text.begin(), text.end()}, 0644);
    makeDirectoryDurable(systemDir);
}

// Only to be called once RestoreBackup has returned without an error. Without the sync, the marker
// could be back after a power failure and report a finished restore as unfinished.
void MarkRestoreFinished(const fs::path& systemDir) {
    removeFile(systemDir / UnfinishedRestoreFileName);
    makeDirectoryDurable(systemDir);
}

std::optional<fs::path> UnfinishedRestoreFolder(const fs::path& systemDir) {
    const fs::path marker = systemDir / UnfinishedRestoreFileName;
    std::error_code ec;
    // The marker's existence alone decides. If it is empty or cannot be read, the result still
    // holds a value instead of nullopt, so the unfinished restore is not overlooked.
    if (!fs::exists(fs::symlink_status(marker, ec)))
        return std::nullopt;
    std::ifstream in(marker, std::ios::binary);
    std::string folder;
    std::getline(in, folder);
    return utf8Path(folder);
}

} // namespace zam
