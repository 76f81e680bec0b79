#include "platform/files/IniFile.h"

#include "platform/files/CodePage.h"
#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "tools/Text.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace zam {

namespace fs = std::filesystem;

namespace {

constexpr int kCodePage = 1252;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

unsigned char foldCase1252(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    switch (c) {
    case 0x8A:
        return 0x9A; // Š
    case 0x8C:
        return 0x9C; // Œ
    case 0x8E:
        return 0x9E; // Ž
    case 0x9F:
        return 0xFF; // Ÿ
    default:
        return c;
    }
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase1252(static_cast<unsigned char>(a[i])) != foldCase1252(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One line of the file as byte offsets into it. `end` excludes the line end,
// `next` is where the following line starts.
struct Line {
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    std::size_t end = 0, next = 0;
    std::size_t nameBegin = 0, nameEnd = 0;   // section name or key
    std::size_t valueBegin = 0, valueEnd = 0; // trimmed value of an entry
};

// The file's bytes (code page 1252) and its lines as the profile functions of
// the product's platform see them: leading blanks ignored, "[name]" up to the
// last "]" starts a section, "key=value" is an entry with both parts trimmed,
// everything else (comments, blank lines) belongs to no entry.
class IniText {
public:
    explicit IniText(std::string bytes)
        : m_bytes(std::move(bytes)) {
        for (std::size_t at = 0; at < m_bytes.size();)
            at = parseLine(at);
    }

    const std::string& bytes() const { return m_bytes; }

    // Index of the first section line of that name.
    std::optional<std::size_t> findSection(std::string_view name) const {
        for (std::size_t i = 0; i < m_lines.size(); ++i)
            if (m_lines[i].kind == Line::Kind::Section && equalNoCase(nameOf(m_lines[i]), name))
                return i;
        return std::nullopt;
    }

    // Index of the first entry of that key in the section starting at `section`.
    std::optional<std::size_t> findEntry(std::size_t section, std::string_view key) const {
        for (std::size_t i = section + 1; i < m_lines.size() && m_lines[i].kind != Line::Kind::Section; ++i)
            if (m_lines[i].kind == Line::Kind::Entry && equalNoCase(nameOf(m_lines[i]), key))
                return i;
        return std::nullopt;
    }

    std::optional<std::string> value(std::string_view section, std::string_view key) const {
        const auto s = findSection(section);
        const auto e = s ? findEntry(*s, key) : std::nullopt;
        if (!e)
            return std::nullopt;
        const Line& line = m_lines[*e];
        return m_bytes.substr(line.valueBegin, line.valueEnd - line.valueBegin);
    }

    // The bytes with the entry's value set: the value replaced in place, or a
    // new entry after the last entry of the section, or a new section at the end.
    std::string withValue(const std::string& section, const std::string& key,
                          const std::string& value) const {
        std::string out = m_bytes;
        const auto s = findSection(section);
        if (!s) {
            if (!out.empty() && out.back() != '\n')
                out += lineEndAfter(out.size());
            return out + "[" + section + "]" + lineEnd() + key + "=" + value + lineEnd();
        }
        if (const auto e = findEntry(*s, key)) {
            const Line& line = m_lines[*e];
            return out.replace(line.valueBegin, line.valueEnd - line.valueBegin, value);
        }
        std::size_t after = *s;
        for (std::size_t i = *s + 1; i < m_lines.size() && m_lines[i].kind != Line::Kind::Section; ++i)
            if (m_lines[i].kind == Line::Kind::Entry)
                after = i;
        const Line& line = m_lines[after];
        if (line.next == line.end) // the last line of a file without a final line end
            return out.insert(line.end, lineEndAfter(line.end) + key + "=" + value);
        return out.insert(line.next, key + "=" + value + lineEnd());
    }

private:
    std::size_t parseLine(std::size_t begin) {
        const std::size_t newline = m_bytes.find('\n', begin);
        Line line;
        line.next = newline == std::string::npos ? m_bytes.size() : newline + 1;
        line.end = newline == std::string::npos ? m_bytes.size() : newline;
        std::size_t contentEnd = line.end;
        if (contentEnd > begin && m_bytes[contentEnd - 1] == '\r')
            --contentEnd;
        std::size_t start = begin;
        while (start < contentEnd && isBlank(m_bytes[start]))
            ++start;
        while (contentEnd > start && isBlank(m_bytes[contentEnd - 1]))
            --contentEnd;
        const std::string_view content(m_bytes.data() + start, contentEnd - start);
        if (!content.empty() && content.front() == '[') {
            const std::size_t close = content.rfind(']');
            if (close != std::string_view::npos)
                line = Line{Line::Kind::Section, line.end, line.next, start + 1, start + close, 0, 0};
        } else if (const std::size_t eq = content.find('=');
                   !content.empty() && content.front() != ';' && eq != std::string_view::npos && eq > 0) {
            std::size_t nameEnd = start + eq, valueBegin = start + eq + 1;
            while (nameEnd > start && isBlank(m_bytes[nameEnd - 1]))
                --nameEnd;
            while (valueBegin < contentEnd && isBlank(m_bytes[valueBegin]))
                ++valueBegin;
            line = Line{Line::Kind::Entry, line.end, line.next, start, nameEnd, valueBegin, contentEnd};
        }
        m_lines.push_back(line);
        return line.next;
    }

    std::string_view nameOf(const Line& line) const {
        return std::string_view(m_bytes).substr(line.nameBegin, line.nameEnd - line.nameBegin);
    }

    // New lines get the file's own line end; CRLF for a file that has none yet.
    std::string lineEnd() const {
        const std::size_t lf = m_bytes.find('\n');
        return lf == std::string::npos || (lf > 0 && m_bytes[lf - 1] == '\r') ? "\r\n" : "\n";
    }

    // What ends the last line (ending at `end`, without "\n") when a line
    // follows: a lone "\r" there becomes CRLF instead of joining the line.
    std::string lineEndAfter(std::size_t end) const {
        return end > 0 && m_bytes[end - 1] == '\r' ? "\n" : lineEnd();
    }

    std::string m_bytes;
    std::vector<Line> m_lines;
};

std::optional<std::string> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A value enclosed in matching single or double quotes is read without them.
std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The text to store for a value: one that reading would trim or unquote goes
// in double quotes, which reading removes again.
std::string storedValue(const std::string& value) {
    const bool blankEnds = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    return blankEnds || unquoted(value).size() != value.size() ? "\"" + value + "\"" : value;
}

// Whether a key written as "key=value" reads back as that key: no blanks at
// its ends, no "=", and not starting like a comment or a section.
bool isStorableKey(std::string_view key) {
    return !key.empty() && !isBlank(key.front()) && !isBlank(key.back()) &&
           key.find('=') == std::string_view::npos && key.front() != ';' && key.front() != '[';
}

std::optional<std::int32_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with('$')) {
        text.remove_prefix(1);
        base = 16;
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::int64_t magnitude = 0;
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size() || magnitude < 0)
        return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A settings file marked read-only is refused, also for a user (root) whom the
// permission bits would not stop.
bool mayWrite(const fs::path& file, const os::FileStatus& status) {
    return status.type == os::FileType::Regular && (status.mode & 0222) != 0 && !os::checkWriteAccess(file);
}

// Replaces the file through a temporary file beside it. Its name is fixed per
// target, so that the next write replaces what a killed write left behind;
// the run lock keeps writers apart. The new file takes over mode and, where
// the process may, owner of the file it replaces.
void replaceSettingsFile(const fs::path& target, const std::string& bytes) {
    replaceFileAtomically(target, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                          ReplaceOptions{std::nullopt, ReplaceOptions::Temporary::PerTarget});
    try {
        makeDirectoryDurable(target.has_parent_path() ? target.parent_path() : fs::path("."));
    } catch (const FileError&) {
        // The rename is done and the file correct; only its durability is unsure.
    }
}

} // namespace

IniWriteError::IniWriteError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("In " + os::displayPath(utf8Path(fileName)) + " kann nicht geschrieben werden" +
                         (reason.empty() ? "" : ": " + reason)) {
}

TIniFile::TIniFile(std::string path)
    : m_path(std::move(path)) {
}

namespace {

// The file on disk: the path as given when it exists, else the same path found
// without regard to letter case, else the path as given (a file to create).
fs::path actualPath(const std::string& path) {
    const fs::path given = utf8Path(path);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(given, ec)))
        return given;
    return resolveNoCase(given).value_or(given);
}

IniText load(const std::string& path) {
    return IniText(readFile(actualPath(path)).value_or(std::string()));
}

std::optional<std::string> encode(const std::string& utf8) {
    return utf8ToCodePage(utf8, kCodePage);
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const auto s = encode(section), k = encode(key);
    if (!s || !k)
        return def;
    const auto value = load(m_path).value(*s, *k);
    return value ? codePageToUtf8(unquoted(*value), kCodePage) : def;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t def) const {
    return parseInteger(ReadString(section, key, "")).value_or(def);
}

bool TIniFile::SectionExists(const std::string& section) const {
    const auto s = encode(section);
    return s && load(m_path).findSection(*s).has_value();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    const auto s = encode(section), k = encode(key);
    return s && k && load(m_path).value(*s, *k).has_value();
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const auto s = encode(section), k = encode(key), v = encode(value);
    // A line break in a name or value would add lines the file never had.
    const auto breaksLines = [](const std::string& t) {
        return t.find_first_of("\r\n") != std::string::npos;
    };
    if (!s || !k || !v || breaksLines(*s) || breaksLines(*k) || breaksLines(*v) || !isStorableKey(*k))
        throw IniWriteError(m_path);

    fs::path target = actualPath(m_path);
    std::error_code ec;
    if (fs::is_symlink(target, ec)) { // replace the file the link points to, not the link
        const fs::path real = fs::weakly_canonical(target, ec);
        if (!ec)
            target = real;
    }
    os::FileStatus original;
    if (os::status(target, original))
        throw IniWriteError(m_path);
    const bool exists = original.type != os::FileType::Missing;
    if (exists && !mayWrite(target, original))
        throw IniWriteError(m_path);
    std::optional<std::string> before = exists ? readFile(target) : std::string();
    if (!before)
        throw IniWriteError(m_path);

    const std::string after = IniText(*before).withValue(*s, *k, storedValue(*v));
    if (exists && after == *before)
        return;
    try {
        replaceSettingsFile(target, after);
    } catch (const FileError& e) {
        throw IniWriteError(m_path, e.inUse() ? e.reason() : std::string());
    }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

} // namespace zam
