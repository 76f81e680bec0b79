#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// What a run does with a file: what a check must make sure of beforehand.
enum class FileUse {
    Read,   // opened and read only
    Update, // records rewritten in place
    Append  // records added: the index files and the directory are written too
};

// Called after each record read: (records of the table, records read so far).
using CheckProgress = std::function<void(int total, int current)>;

// Checks a Paradox table as a run would meet it, in one read of its files:
// it opens through the table layer (which checks its header and block chain)
// and every record decodes; its primary and secondary index files hold what
// the index builder makes of its data (the bytes the format leaves undefined
// aside); and, unless only read, it may be written (write permission bits,
// no write-protect or index-rebuild flag). Returns the problems found as
// German causes; empty when the table is fit.
std::vector<std::string> CheckParadoxTable(const std::filesystem::path& dbFile, FileUse use,
                                           const CheckProgress& progress = {});

// The Datanorm store: an SQLite file that passes "PRAGMA quick_check", holds
// the table `table` and may be written. Opened read-only; writes nothing.
std::vector<std::string> CheckDatanormStore(const std::filesystem::path& file, const std::string& table);

// A settings file that exists: readable, and writable as the ini writer
// writes it (the file's write permission bits, a temporary file beside it).
std::vector<std::string> CheckSettingsFile(const std::filesystem::path& file);

// The cause when `path` must not be written: no write permission bit (which
// a root process would otherwise ignore) or no write access. nullopt: fine.
std::optional<std::string> WriteRefusal(const std::filesystem::path& path);

// Bytes available to this process on the file system holding `path`, and
// that file system's identity; nullopt when it cannot be queried.
struct FreeSpace {
    std::uintmax_t device = 0;
    std::uintmax_t available = 0;
};
std::optional<FreeSpace> FreeSpaceAt(const std::filesystem::path& path);

} // namespace zam
