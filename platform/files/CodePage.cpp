/*
 * Converts text between single-byte code pages and UTF-8 through tables of 256 code points.
 * codePage() builds a page's two lookup directions on first use and keeps them for the life of the
 * process, so both public functions share them. Decoding maps each byte and has no failure result,
 * while encoding gives nullopt at the first malformed or unmappable character, not a partial text.
 */
#include "platform/files/CodePage.h"

#include <iconv.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zam {

namespace {

using CodePoints = std::array<char32_t, 256>;

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned
// bytes keep their C1 code points so that every byte survives a round trip.
constexpr std::array<char32_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

CodePoints cp1252Table() {
    CodePoints table{};
    for (char32_t b = 0; b < 256; ++b)
        table[b] = (b >= 0x80 && b < 0xA0) ? Cp1252High[b - 0x80] : b;
    return table;
}

// The DOS code pages come from the C library's converters, byte by byte.
CodePoints iconvTable(const char* name) {
    // Starting from the 1252 table gives a usable page even when the C library lacks the
    // converter; once iconv_open succeeds, the loop overwrites all 256 entries.
    CodePoints table = cp1252Table();
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return table;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        // Puts the converter back into its initial state, so that a byte that failed cannot affect
        // the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Only a byte that becomes exactly one code point counts: 8 bytes of room less 4 written
        // leave 4. Otherwise the byte keeps its own value. UTF-32LE puts the low byte first.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && outLeft == 4)
            table[b] = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
        else
            table[b] = static_cast<char32_t>(b);
    }
    return table;
}

struct CodePage {
    CodePoints toUnicode;
    std::unordered_map<char32_t, unsigned char> fromUnicode;
};

const CodePage& codePage(int number) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<CodePage>> cache;
    // Unknown numbers share the 1252 entry, so the cache holds at most four pages.
    const int key = (number == 437 || number == 850 || number == 866) ? number : 1252;
    // The lock covers lookup and building; the returned reference stays valid after it because a
    // built entry is neither changed nor removed.
    std::lock_guard lock(mutex);
    auto& entry = cache[key];
    if (!entry) {
        entry = std::make_unique<CodePage>();
        entry->toUnicode = key == 437   ? iconvTable("IBM437")
                           : key == 850 ? iconvTable("IBM850")
                           : key == 866 ? iconvTable("IBM866")
                                        : cp1252Table();
        // Counting down lets the lowest byte win where two bytes share a code point.
        for (int b = 255; b >= 0; --b)
            entry->fromUnicode[entry->toUnicode[b]] = static_cast<unsigned char>(b);
    }
    return *entry;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // The euro sign 0x20AC becomes E2 82 AC: its top 4 bits give 2, the middle 6 give 0x02 and
        // the low 6 give 0x2C.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Next code point of a UTF-8 text; nullopt for malformed input.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    int extra = lead < 0x80             ? 0
                : (lead & 0xE0) == 0xC0 ? 1
                : (lead & 0xF0) == 0xE0 ? 2
                : (lead & 0xF8) == 0xF0 ? 3
                                        : -1;
    // A stray continuation byte or a sequence cut off by the end of the text is malformed; pos
    // moves only on success.
    if (extra < 0 || pos + extra >= text.size())
        return std::nullopt;
    // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    pos += extra + 1;
    return c;
}

} // namespace

std::string codePageToUtf8(std::string_view bytes, int number) {
    const CodePage& cp = codePage(number);
    std::string out;
    out.reserve(bytes.size());
    for (const char b : bytes)
        appendUtf8(out, cp.toUnicode[static_cast<unsigned char>(b)]);
    return out;
}

std::optional<std::string> utf8ToCodePage(std::string_view utf8, int number) {
    const CodePage& cp = codePage(number);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto c = nextCodePoint(utf8, pos);
        if (!c)
            return std::nullopt;
        const auto it = cp.fromUnicode.find(*c);
        if (it == cp.fromUnicode.end())
            return std::nullopt;
        out += static_cast<char>(it->second);
    }
    return out;
}

} // namespace zam
