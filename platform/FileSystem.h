#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zam {

// The product's platform does not distinguish letter case in file names, and
// installations get copied between file systems: these helpers find a path
// whatever case its components have on disk.

// The entry of `dir` named `name` without regard to case (exact match first).
std::optional<std::filesystem::path> findEntryNoCase(const std::filesystem::path& dir, const std::string& name);

// Resolves every component of `path` without regard to case; nullopt when a
// component does not exist.
std::optional<std::filesystem::path> resolveNoCase(const std::filesystem::path& path);

bool directoryExistsNoCase(const std::filesystem::path& path);
bool fileExistsNoCase(const std::filesystem::path& path);

} // namespace zam
