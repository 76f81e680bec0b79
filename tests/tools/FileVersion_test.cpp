#include "platform/files/Os.h"
#include "support/TempDir.h"
#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zam {
namespace {

using test::TempDir;
using test::writeBytes;

// Builds a file image by placing integers at given offsets.
class Image {
public:
    explicit Image(bool bigEndian = false)
        : m_big(bigEndian) {}

    Image& put(std::size_t at, std::uint64_t value, int width) {
        if (m_bytes.size() < at + width)
            m_bytes.resize(at + width, '\0');
        for (int i = 0; i < width; ++i)
            m_bytes[at + (m_big ? width - 1 - i : i)] = static_cast<char>(value >> (8 * i));
        return *this;
    }
    Image& text(std::size_t at, const std::string& s) {
        if (m_bytes.size() < at + s.size())
            m_bytes.resize(at + s.size(), '\0');
        m_bytes.replace(at, s.size(), s);
        return *this;
    }
    Image& utf16(std::size_t at, const std::string& ascii) {
        for (std::size_t i = 0; i <= ascii.size(); ++i)
            put(at + 2 * i, i < ascii.size() ? static_cast<unsigned char>(ascii[i]) : 0, 2);
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    bool m_big;
};

constexpr std::uint32_t versionWord(std::uint32_t high, std::uint32_t low) {
    return high << 16 | low;
}

// A Windows program file reduced to what the version lookup reads: DOS and PE
// headers, one ".rsrc" section with the directory path type/name/language to a
// VS_VERSION_INFO block.
std::string peFile(std::uint32_t ms, std::uint32_t ls, bool wide = false, std::uint32_t resourceType = 16) {
    Image pe;
    const std::size_t peAt = 0x40, optionalAt = peAt + 24;
    const std::size_t optionalSize = wide ? 240 : 224, directories = wide ? 112 : 96;
    const std::size_t sectionAt = optionalAt + optionalSize, raw = 0x400;
    const std::uint32_t rva = 0x1000;
    pe.text(0, "MZ").put(0x3C, peAt, 4).text(peAt, std::string("PE\0\0", 4));
    pe.put(peAt + 4, wide ? 0x8664 : 0x14C, 2).put(peAt + 6, 1, 2).put(peAt + 20, optionalSize, 2);
    pe.put(optionalAt, wide ? 0x20B : 0x10B, 2).put(optionalAt + directories - 4, 16, 4);
    pe.put(optionalAt + directories + 16, rva, 4).put(optionalAt + directories + 20, 0x200, 4);
    pe.text(sectionAt, ".rsrc").put(sectionAt + 8, 0x200, 4).put(sectionAt + 12, rva, 4);
    pe.put(sectionAt + 16, 0x200, 4).put(sectionAt + 20, raw, 4);
    // Three directory levels of one id entry each, then the data entry.
    pe.put(raw + 14, 1, 2).put(raw + 16, resourceType, 4).put(raw + 20, 0x80000018u, 4);
    pe.put(raw + 0x18 + 14, 1, 2).put(raw + 0x18 + 16, 1, 4).put(raw + 0x18 + 20, 0x80000030u, 4);
    pe.put(raw + 0x30 + 14, 1, 2).put(raw + 0x30 + 16, 0x409, 4).put(raw + 0x30 + 20, 0x48, 4);
    pe.put(raw + 0x48, rva + 0x58, 4).put(raw + 0x4C, 92, 4);
    const std::size_t info = raw + 0x58;
    pe.put(info, 92, 2).put(info + 2, 52, 2).utf16(info + 6, "VS_VERSION_INFO");
    pe.put(info + 40, 0xFEEF04BDu, 4).put(info + 44, 0x10000, 4).put(info + 48, ms, 4).put(info + 52, ls, 4);
    pe.put(raw + 0x1FF, 0, 1);
    return pe.bytes();
}

// An ELF file whose only content is a note area: found through a section
// header, or (without section headers) through a PT_NOTE program header.
std::string elfFile(bool wide, bool bigEndian, bool throughSegment, const std::string& noteName,
                    std::uint32_t ms, std::uint32_t ls) {
    Image elf(bigEndian);
    elf.text(0, "\x7f"
                "ELF")
        .put(4, wide ? 2 : 1, 1)
        .put(5, bigEndian ? 2 : 1, 1)
        .put(6, 1, 1);
    const std::size_t notesAt = 64;
    // A foreign note first, so the walk over several notes is exercised.
    elf.put(notesAt, 4, 4)
        .put(notesAt + 4, 4, 4)
        .put(notesAt + 8, 3, 4)
        .text(notesAt + 12, std::string("GNU\0", 4));
    const std::size_t ours = notesAt + 20;
    elf.put(ours, noteName.size() + 1, 4).put(ours + 4, 8, 4).put(ours + 8, 1, 4).text(ours + 12, noteName);
    const std::size_t desc = ours + 12 + ((noteName.size() + 1 + 3) & ~std::size_t{3});
    elf.put(desc, ms, 4).put(desc + 4, ls, 4);
    const std::size_t notesSize = desc + 8 - notesAt, tableAt = desc + 8;
    const int word = wide ? 8 : 4;
    if (throughSegment) {
        elf.put(wide ? 0x20 : 0x1C, tableAt, word)
            .put(wide ? 0x36 : 0x2A, wide ? 56 : 32, 2)
            .put(wide ? 0x38 : 0x2C, 1, 2);
        elf.put(tableAt, 4, 4)
            .put(tableAt + (wide ? 8 : 4), notesAt, word)
            .put(tableAt + (wide ? 32 : 16), notesSize, word);
        elf.put(tableAt + (wide ? 56 : 32) - 1, 0, 1);
    } else {
        const std::size_t entry = wide ? 64 : 40, second = tableAt + entry;
        elf.put(wide ? 0x28 : 0x20, tableAt, word)
            .put(wide ? 0x3A : 0x2E, entry, 2)
            .put(wide ? 0x3C : 0x30, 2, 2);
        elf.put(second + 4, 7, 4)
            .put(second + (wide ? 24 : 16), notesAt, word)
            .put(second + (wide ? 32 : 20), notesSize, word);
        elf.put(second + entry - 1, 0, 1);
    }
    return elf.bytes();
}

TEST(FileTools, doesFileExistOnlyForRegularFiles) {
    TempDir dir;
    writeBytes(dir / "datei.ini", "x");
    std::filesystem::create_directory(dir / "ordner");
    std::filesystem::create_symlink(dir / "datei.ini", dir / "verweis.ini");
    const struct {
        std::string path;
        bool expected;
    } cases[] = {
        {(dir / "datei.ini").string(), true},
        {(dir / "verweis.ini").string(), true},
        {(dir / "ordner").string(), false},
        {(dir / "fehlt.ini").string(), false},
        {"", false},
        {(dir / "datei.ini" / "x").string(), false},
        {std::string(5000, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileTools().DoesFileExist(c.path), c.expected) << c.path.substr(0, 200);
}

TEST(FileVersion, versionStringOfProgramFilesAndTheTwoSpecialResults) {
    TempDir dir;
    std::string truncated = peFile(versionWord(2, 0), versionWord(0, 14));
    truncated.resize(0x420);
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"pe-2.0.0.14.exe", peFile(versionWord(2, 0), versionWord(0, 14)), "2.0.0.14"},
        {"pe-1.2.3.4.exe", peFile(versionWord(1, 2), versionWord(3, 4)), "1.2.3.4"},
        {"pe64.exe", peFile(versionWord(65535, 0), versionWord(7, 65535), true), "65535.0.7.65535"},
        {"pe-icon-only.exe", peFile(versionWord(1, 2), versionWord(3, 4), false, 3), ""},
        {"pe-truncated.exe", truncated, ""},
        {"elf64.so", elfFile(true, false, false, "ZAM", versionWord(1, 0), versionWord(0, 20)), "1.0.0.20"},
        {"elf32-be", elfFile(false, true, true, "ZAM", versionWord(3, 1), versionWord(4, 15)), "3.1.4.15"},
        {"elf64-segment", elfFile(true, false, true, "ZAM", versionWord(9, 8), versionWord(7, 6)), "9.8.7.6"},
        {"elf-other-note", elfFile(true, false, false, "ZAX", versionWord(1, 0), versionWord(0, 20)), ""},
        {"empty.exe", "", ""},
        {"text.exe", "MZ kein Programm", ""},
    };
    for (const auto& c : cases) {
        writeBytes(dir / c.name, c.bytes);
        EXPECT_EQ(SystemTools().GetFileVersionString((dir / c.name).string()), c.expected) << c.name;
    }
    std::filesystem::create_directory(dir / "ordner.exe");
    EXPECT_EQ(SystemTools().GetFileVersionString((dir / "ordner.exe").string()), "-1");
    EXPECT_EQ(SystemTools().GetFileVersionString((dir / "fehlt.exe").string()), "-1");
}

std::filesystem::path OwnProgram() {
    std::error_code ec;
    return os::programPath(ec);
}

TEST(FileVersion, aProgramBuiltWithTheVersionNoteReportsTheBuildVersion) {
    const std::string expected =
        std::to_string(ZAM_FILE_VERSION_MAJOR) + '.' + std::to_string(ZAM_FILE_VERSION_MINOR) + '.' +
        std::to_string(ZAM_FILE_VERSION_RELEASE) + '.' + std::to_string(ZAM_FILE_VERSION_BUILD);
    EXPECT_EQ(SystemTools().GetFileVersionString(OwnProgram().string()), expected);
}

} // namespace
} // namespace zam
