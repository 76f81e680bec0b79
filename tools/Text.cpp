#include "tools/Text.h"

namespace zam {

namespace {

// Folds one UTF-8 code point starting at s[i] to lower case (ASCII and the
// Latin-1 supplement, which covers the umlauts) and advances i.
unsigned foldNext(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return (c >= 'A' && c <= 'Z') ? c + 32u : c;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
        const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        return (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) ? cp + 32u : cp;
    }
    ++i; // other bytes compare as they are
    return 0x100u + c;
}

} // namespace

int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned ca = foldNext(a, i);
        const unsigned cb = foldNext(b, j);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i == a.size())
        return j == b.size() ? 0 : -1;
    return 1;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return compareNoCase(a, b) == 0;
}

std::string upperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::filesystem::path utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace zam
