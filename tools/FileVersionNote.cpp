// Linked into a program by zam_embed_file_version: the program's file version
// as an ELF note, which GetFileVersionString reads back from the program file.

#include "tools/FileVersion.h"

#include <cstdint>

namespace {

static_assert(ZAM_FILE_VERSION_MAJOR <= 0xFFFF && ZAM_FILE_VERSION_MINOR <= 0xFFFF &&
                  ZAM_FILE_VERSION_RELEASE <= 0xFFFF && ZAM_FILE_VERSION_BUILD <= 0xFFFF,
              "each part of a file version is a 16-bit number");

struct VersionNote {
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[sizeof zam::kVersionNoteName];
    std::uint32_t versionMs;
    std::uint32_t versionLs;
};

static_assert(sizeof zam::kVersionNoteName % 4 == 0, "the note's name needs no padding");

// A section named .note.* becomes an SHT_NOTE section; "used" and "retain"
// keep it although nothing refers to it.
[[gnu::section(".note.zam.version"), gnu::used, gnu::retain,
  gnu::aligned(4)]] const VersionNote fileVersionNote = {
    sizeof zam::kVersionNoteName,
    8,
    zam::kVersionNoteType,
    {'Z', 'A', 'M', '\0'},
    (std::uint32_t{ZAM_FILE_VERSION_MAJOR} << 16) | ZAM_FILE_VERSION_MINOR,
    (std::uint32_t{ZAM_FILE_VERSION_RELEASE} << 16) | ZAM_FILE_VERSION_BUILD,
};

} // namespace
