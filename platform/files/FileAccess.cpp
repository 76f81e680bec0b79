#include "platform/files/FileAccess.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zam {

namespace fs = std::filesystem;

std::optional<std::string> WriteRefusal(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt; // a file still to be created: its directory decides
    const bool directory = S_ISDIR(st.st_mode);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return directory ? "Verzeichnis ist schreibgeschützt (keine Schreibrechte)"
                         : "Datei ist schreibgeschützt (keine Schreibrechte)";
    if (::access(path.c_str(), W_OK) != 0)
        return std::string(directory ? "Verzeichnis" : "Datei") + " darf nicht geschrieben werden (" +
               std::strerror(errno) + ")";
    return std::nullopt;
}

std::vector<std::string> CheckSettingsFile(const fs::path& file) {
    std::vector<std::string> problems;
    try {
        readWholeFile(file);
    } catch (const FileError&) {
        problems.push_back("Datei kann nicht gelesen werden");
    }
    if (const auto refusal = WriteRefusal(file))
        problems.push_back(*refusal);
    else if (const auto directory = WriteRefusal(file.parent_path()))
        problems.push_back("Datei kann nicht ersetzt werden: " + *directory);
    return problems;
}

std::optional<FreeSpace> FreeSpaceAt(const fs::path& path) {
    struct statvfs vfs {};
    struct stat st {};
    if (::statvfs(path.c_str(), &vfs) != 0 || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FreeSpace{static_cast<std::uintmax_t>(st.st_dev),
                     static_cast<std::uintmax_t>(vfs.f_bavail) * static_cast<std::uintmax_t>(vfs.f_frsize)};
}

} // namespace zam
