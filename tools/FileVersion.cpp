#include "tools/FileVersion.h"

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

namespace zam {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A version resource or a note section is a few hundred bytes; anything far
// larger is a damaged file, not a reason to allocate.
constexpr std::uint64_t kMaxBlock = 1u << 20;

// Bounded reads from a file that may be damaged: every read either delivers all
// requested bytes from inside the file or nothing.
class FileBytes {
public:
    explicit FileBytes(const std::filesystem::path& file)
        : m_in(file, std::ios::binary) {
        if (m_in) {
            m_in.seekg(0, std::ios::end);
            m_size = static_cast<std::uint64_t>(m_in.tellg());
        }
    }

    std::optional<Bytes> read(std::uint64_t offset, std::uint64_t count) {
        if (!m_in || count > kMaxBlock || offset > m_size || count > m_size - offset)
            return std::nullopt;
        Bytes out(count);
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        if (!m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count)))
            return std::nullopt;
        return out;
    }

private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
};

struct ByteOrder {
    bool big = false;

    std::uint64_t get(const std::uint8_t* p, int width) const {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<std::uint64_t>(p[big ? width - 1 - i : i]) << (8 * i);
        return v;
    }
    std::uint16_t u16(const std::uint8_t* p) const { return static_cast<std::uint16_t>(get(p, 2)); }
    std::uint32_t u32(const std::uint8_t* p) const { return static_cast<std::uint32_t>(get(p, 4)); }
    std::uint64_t u64(const std::uint8_t* p) const { return get(p, 8); }
};

constexpr ByteOrder kLittle{false};

constexpr std::uint64_t align4(std::uint64_t n) {
    return (n + 3) & ~std::uint64_t{3};
}

// --- Windows program files -------------------------------------------------

constexpr std::uint16_t kResourceTypeVersion = 16; // RT_VERSION
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

struct PeSection {
    std::uint32_t virtualAddress, virtualSize, rawSize, rawPointer;
};

class PeImage {
public:
    explicit PeImage(FileBytes& file)
        : m_file(file) {}

    std::optional<FileVersion> version() {
        if (!readHeaders())
            return std::nullopt;
        const auto typeDir = childOf(0, kResourceTypeVersion);
        if (!typeDir || !(*typeDir & kSubdirectoryFlag))
            return std::nullopt;
        const auto nameDir = childOf(*typeDir & ~kSubdirectoryFlag, std::nullopt);
        if (!nameDir || !(*nameDir & kSubdirectoryFlag))
            return std::nullopt;
        const auto leaf = childOf(*nameDir & ~kSubdirectoryFlag, std::nullopt);
        if (!leaf || (*leaf & kSubdirectoryFlag))
            return std::nullopt;
        const auto dataEntry = readRva(std::uint64_t{m_resourceRva} + *leaf, 16);
        if (!dataEntry)
            return std::nullopt;
        const auto block = readRva(kLittle.u32(dataEntry->data()), kLittle.u32(dataEntry->data() + 4));
        return block ? fixedFileInfo(*block) : std::nullopt;
    }

private:
    bool readHeaders() {
        const auto dos = m_file.read(0, 64);
        if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
            return false;
        const std::uint64_t peOffset = kLittle.u32(dos->data() + 0x3C);
        const auto coff = m_file.read(peOffset, 24);
        if (!coff || std::memcmp(coff->data(), "PE\0\0", 4) != 0)
            return false;
        const std::uint16_t sectionCount = kLittle.u16(coff->data() + 6);
        const std::uint16_t optionalSize = kLittle.u16(coff->data() + 20);
        const auto optional = m_file.read(peOffset + 24, optionalSize);
        if (!optional || optionalSize < 2)
            return false;
        const std::uint16_t magic = kLittle.u16(optional->data());
        const std::uint64_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
        constexpr std::uint64_t resourceDirectory = 2;
        if (directories == 0 || optionalSize < directories + 8 * (resourceDirectory + 1) ||
            kLittle.u32(optional->data() + directories - 4) <= resourceDirectory)
            return false;
        m_resourceRva = kLittle.u32(optional->data() + directories + 8 * resourceDirectory);
        if (m_resourceRva == 0)
            return false;
        const auto table = m_file.read(peOffset + 24 + optionalSize, std::uint64_t{sectionCount} * 40);
        if (!table)
            return false;
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            const std::uint8_t* s = table->data() + i * 40;
            m_sections.push_back(
                {kLittle.u32(s + 12), kLittle.u32(s + 8), kLittle.u32(s + 16), kLittle.u32(s + 20)});
        }
        return true;
    }

    // Reads `count` bytes at a relative virtual address; they must lie in the
    // raw data of one section.
    std::optional<Bytes> readRva(std::uint64_t rva, std::uint64_t count) {
        for (const PeSection& s : m_sections) {
            if (rva < s.virtualAddress)
                continue;
            const std::uint64_t delta = rva - s.virtualAddress;
            if (delta < s.rawSize && count <= s.rawSize - delta)
                return m_file.read(std::uint64_t{s.rawPointer} + delta, count);
        }
        return std::nullopt;
    }

    // The offset word of the entry with the given id in the resource directory
    // at `directory` (relative to the resource root), or of its first entry.
    std::optional<std::uint32_t> childOf(std::uint32_t directory, std::optional<std::uint16_t> id) {
        const std::uint64_t at = std::uint64_t{m_resourceRva} + directory;
        const auto header = readRva(at, 16);
        if (!header)
            return std::nullopt;
        const std::uint64_t count =
            std::uint64_t{kLittle.u16(header->data() + 12)} + kLittle.u16(header->data() + 14);
        const auto entries = readRva(at + 16, count * 8);
        if (!entries)
            return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t name = kLittle.u32(entries->data() + i * 8);
            if (!id || name == *id)
                return kLittle.u32(entries->data() + i * 8 + 4);
        }
        return std::nullopt;
    }

    // The root block "VS_VERSION_INFO" of a version resource holds the fixed
    // file information as its value.
    static std::optional<FileVersion> fixedFileInfo(const Bytes& block) {
        static constexpr char key[] = "VS_VERSION_INFO";
        constexpr std::uint64_t keyOffset = 6;
        constexpr std::uint64_t valueOffset = align4(keyOffset + sizeof key * 2);
        constexpr std::uint64_t fixedInfoSize = 52;
        if (block.size() < valueOffset)
            return std::nullopt;
        const std::uint16_t length = kLittle.u16(block.data());
        const std::uint16_t valueLength = kLittle.u16(block.data() + 2);
        for (std::size_t i = 0; i < sizeof key; ++i)
            if (kLittle.u16(block.data() + keyOffset + 2 * i) != static_cast<std::uint16_t>(key[i]))
                return std::nullopt;
        if (valueLength < fixedInfoSize || length > block.size() || valueOffset + fixedInfoSize > length)
            return std::nullopt;
        const std::uint8_t* info = block.data() + valueOffset;
        if (kLittle.u32(info) != kFixedFileInfoSignature)
            return std::nullopt;
        return FileVersion{kLittle.u32(info + 8), kLittle.u32(info + 12)};
    }

    FileBytes& m_file;
    std::uint32_t m_resourceRva = 0;
    std::vector<PeSection> m_sections;
};

// --- ELF program files -----------------------------------------------------

constexpr std::uint32_t kSectionTypeNote = 7; // SHT_NOTE
constexpr std::uint32_t kSegmentTypeNote = 4; // PT_NOTE

struct Region {
    std::uint64_t offset, size;
};

std::optional<FileVersion> versionNote(const Bytes& notes, const ByteOrder& order) {
    std::uint64_t pos = 0;
    while (pos + 12 <= notes.size()) {
        const std::uint8_t* p = notes.data() + pos;
        const std::uint64_t nameSize = order.u32(p), descSize = order.u32(p + 4);
        const std::uint32_t type = order.u32(p + 8);
        const std::uint64_t descAt = pos + 12 + align4(nameSize);
        const std::uint64_t next = descAt + align4(descSize);
        if (next > notes.size())
            break;
        if (nameSize == sizeof kVersionNoteName && type == kVersionNoteType && descSize >= 8 &&
            std::memcmp(p + 12, kVersionNoteName, sizeof kVersionNoteName) == 0)
            return FileVersion{order.u32(notes.data() + descAt), order.u32(notes.data() + descAt + 4)};
        pos = next;
    }
    return std::nullopt;
}

// Where a header table of an ELF file lies and where its entries keep the
// fields needed here.
struct HeaderTable {
    std::uint64_t offset;
    std::uint16_t entrySize, count;
    int typeAt, offsetAt, sizeAt;
    std::uint32_t noteType;
};

std::vector<Region> notesOf(FileBytes& file, const HeaderTable& table, int wordWidth,
                            const ByteOrder& order) {
    std::vector<Region> regions;
    if (table.count == 0 || table.entrySize < table.sizeAt + wordWidth)
        return regions;
    const auto entries = file.read(table.offset, std::uint64_t{table.count} * table.entrySize);
    if (!entries)
        return regions;
    for (std::uint16_t i = 0; i < table.count; ++i) {
        const std::uint8_t* e = entries->data() + std::size_t{i} * table.entrySize;
        if (order.u32(e + table.typeAt) == table.noteType)
            regions.push_back(
                {order.get(e + table.offsetAt, wordWidth), order.get(e + table.sizeAt, wordWidth)});
    }
    return regions;
}

// Note sections from the section headers, or note segments when a stripped
// file has no section headers.
std::vector<Region> noteRegions(FileBytes& file, bool wide, const ByteOrder& order) {
    const auto header = file.read(0, wide ? 64 : 52);
    if (!header)
        return {};
    const std::uint8_t* h = header->data();
    const int word = wide ? 8 : 4;
    const HeaderTable sections =
        wide ? HeaderTable{order.u64(h + 0x28), order.u16(h + 0x3A), order.u16(h + 0x3C), 4, 24, 32,
                           kSectionTypeNote}
             : HeaderTable{order.u32(h + 0x20), order.u16(h + 0x2E), order.u16(h + 0x30), 4, 16, 20,
                           kSectionTypeNote};
    const HeaderTable segments =
        wide ? HeaderTable{order.u64(h + 0x20), order.u16(h + 0x36), order.u16(h + 0x38), 0, 8, 32,
                           kSegmentTypeNote}
             : HeaderTable{order.u32(h + 0x1C), order.u16(h + 0x2A), order.u16(h + 0x2C), 0, 4, 16,
                           kSegmentTypeNote};
    auto regions = notesOf(file, sections, word, order);
    return regions.empty() ? notesOf(file, segments, word, order) : regions;
}

std::optional<FileVersion> elfVersion(FileBytes& file) {
    const auto ident = file.read(0, 16);
    if (!ident || std::memcmp(ident->data(),
                              "\x7f"
                              "ELF",
                              4) != 0)
        return std::nullopt;
    const std::uint8_t elfClass = (*ident)[4], encoding = (*ident)[5];
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
        return std::nullopt;
    const ByteOrder order{encoding == 2};
    for (const Region& region : noteRegions(file, elfClass == 2, order)) {
        const auto notes = file.read(region.offset, region.size);
        if (!notes)
            continue;
        if (auto version = versionNote(*notes, order))
            return version;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> readFileVersion(const std::filesystem::path& file) {
    FileBytes bytes(file);
    if (auto version = PeImage(bytes).version())
        return version;
    return elfVersion(bytes);
}

std::string formatFileVersion(const FileVersion& version) {
    return std::to_string(version.ms >> 16) + '.' + std::to_string(version.ms & 0xFFFF) + '.' +
           std::to_string(version.ls >> 16) + '.' + std::to_string(version.ls & 0xFFFF);
}

} // namespace zam
