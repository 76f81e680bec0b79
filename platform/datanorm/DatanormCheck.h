#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zam {

// The Datanorm store: an SQLite file that passes "PRAGMA quick_check", holds
// the table `table` and may be written. Opened read-only; writes nothing.
std::vector<std::string> CheckDatanormStore(const std::filesystem::path& file, const std::string& table);

} // namespace zam
