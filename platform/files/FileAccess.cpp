/*
 * Tells in advance whether a file can be read, written and replaced, and how much room its file
 * system has. The checks combine permission bits with the system's own answer and report German
 * texts, leaving the files unchanged.
 */
#include "platform/files/FileAccess.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"

namespace zam {

namespace fs = std::filesystem;

std::optional<std::string> WriteRefusal(const fs::path& path) {
    os::FileStatus status;
    if (os::status(path, status) || status.type == os::FileType::Missing)
        return std::nullopt; // a file still to be created: its directory decides
    const bool directory = status.type == os::FileType::Directory;
    // Mask 0222 covers owner, group and others: 0444 is refused here, 0644 goes on to the next
    // check.
    if ((status.mode & 0222) == 0)
        return directory ? "Verzeichnis ist schreibgeschützt (keine Schreibrechte)"
                         : "Datei ist schreibgeschützt (keine Schreibrechte)";
    // A write bit may be set for someone other than this process, so the system is asked too.
    if (const std::error_code ec = os::checkWriteAccess(path))
        return std::string(directory ? "Verzeichnis" : "Datei") + " darf nicht geschrieben werden (" +
               ec.message() + ")";
    return std::nullopt;
}

std::vector<std::string> CheckSettingsFile(const fs::path& file) {
    std::vector<std::string> problems;
    try {
        // The bytes are dropped; only a failure to read them matters.
        readWholeFile(file);
    } catch (const FileError&) {
        problems.push_back("Datei kann nicht gelesen werden");
    }
    // The directory is asked only when the file itself passes, so one cause is reported, not two.
    if (const auto refusal = WriteRefusal(file))
        problems.push_back(*refusal);
    else if (const auto directory = WriteRefusal(file.parent_path()))
        problems.push_back("Datei kann nicht ersetzt werden: " + *directory);
    return problems;
}

std::optional<FreeSpace> FreeSpaceAt(const fs::path& path) {
    os::SpaceInfo space;
    os::FileStatus status;
    if (os::freeSpace(path, space) || os::status(path, status) || status.type == os::FileType::Missing)
        return std::nullopt;
    return FreeSpace{status.identity.volume, space.available};
}

} // namespace zam
