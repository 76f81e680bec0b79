#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zam {

// The fixed file version of a program file: two 32-bit words, each holding two
// 16-bit numbers (major.minor in `ms`, release.build in `ls`).
//
// Where the numbers come from:
// - Windows program files (PE): the VS_FIXEDFILEINFO of the version resource
//   (RT_VERSION, root block "VS_VERSION_INFO"), as the product's own programs
//   carry it.
// - ELF program files of this platform: an ELF note of name "ZAM" and type
//   kVersionNoteType whose descriptor is the same two words (in the file's byte
//   order). tools/FileVersionNote.cpp puts it into a program built with
//   zam_embed_file_version (cmake/ZamTest.cmake), from the project version.
struct FileVersion {
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
};

inline constexpr char kVersionNoteName[] = "ZAM";
inline constexpr std::uint32_t kVersionNoteType = 1;

// nullopt when the file is neither kind or carries no usable version.
std::optional<FileVersion> readFileVersion(const std::filesystem::path& file);

// "major.minor.release.build", each number without leading zeros.
std::string formatFileVersion(const FileVersion& version);

} // namespace zam
