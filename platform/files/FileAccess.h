#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {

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
