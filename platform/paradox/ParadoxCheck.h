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

} // namespace zam
