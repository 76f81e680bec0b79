#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zam {

// A backup that cannot be made, checked or put back; what() is the German text
// for the user and names the file concerned.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The directories the files of a backup belong to, each under a name. A path in
// a backup is the name followed by the path below that directory, for example
// "Installation/MAND001/ARTIKEL.DB"; a file lies below the first that holds it.
using BackupRoots = std::vector<std::pair<std::string, std::filesystem::path>>;

struct BackupEntry {
    std::filesystem::path path; // relative, as described above
    std::uint64_t size = 0;
    std::string sha256; // lower-case hexadecimal
};

// The list of a backup's files, written into its folder after every copy is
// durable and verified: a folder without it is a backup that did not finish.
struct BackupManifest {
    static constexpr const char* FileName = "MwSt-Sicherung.txt";

    std::string created; // "16.12.2026 09:12:01", local time
    std::string workstation;
    BackupRoots roots; // as they were when the backup was made
    std::vector<BackupEntry> entries;
};

// Copies `files`, each below one of `roots`, into a new folder under `dir`
// named by date, time and workstation, keeping each file's path below its
// root; makes the copies durable, writes the manifest (path, size, SHA-256),
// re-reads every copy against it and only then puts the manifest in place.
// Refuses before copying when the disk lacks room. Returns the new folder; on
// failure removes what it made and raises BackupError.
std::filesystem::path MakeBackup(const std::filesystem::path& dir, const BackupRoots& roots,
                                 const std::vector<std::filesystem::path>& files);

// Reads the manifest of `folder` and checks, writing nothing, that it belongs
// to `roots` (same directories), that every path stays below its root, and
// that every file of the backup has the size and SHA-256 it lists. Raises
// BackupError naming the first problem.
BackupManifest CheckBackup(const std::filesystem::path& folder, const BackupRoots& roots);

// Puts every file of a backup that CheckBackup accepted back below `roots`:
// first removes recovery files beside the targets that would replay later
// changes (a table's undo record, a store's write-ahead log), then replaces
// each file through a durable temporary file beside it and a rename, and
// finally re-reads every file against the manifest. Raises BackupError.
// Killed at any point, it leaves the backup as it was, and running it again
// completes it (temporary files a killed restore left are removed first).
void RestoreBackup(const std::filesystem::path& folder, const BackupManifest& manifest,
                   const BackupRoots& roots);

// Until a restore has put back and verified its last file, the installation is
// partly at the backup's state and partly not. A file in the system directory
// naming the backup folder marks that time; it is durable before the first file
// is put back and removed after the last one is verified.
constexpr const char* UnfinishedRestoreFileName = "MWST-RUECKSICHERUNG.TXT";
void MarkRestoreStarted(const std::filesystem::path& systemDir, const std::filesystem::path& folder);
void MarkRestoreFinished(const std::filesystem::path& systemDir);
// The backup folder of a restore that started and did not finish, if any.
std::optional<std::filesystem::path> UnfinishedRestoreFolder(const std::filesystem::path& systemDir);

} // namespace zam
