// Reads any bytes as a settings file, writes one entry in place and checks the
// result: the entry reads back with the written value, every other entry reads
// as before, and a refused write leaves the file as it was.
//
// Input: FILE \0 SECTION \0 KEY \0 VALUE, split at the last three NUL bytes;
// the names and the value are taken as code page 1252. With fewer NUL bytes
// the whole input is the file and a tax key entry is written.

#include "fuzz/FuzzSupport.h"
#include "platform/files/IniFile.h"
#include "platform/paradox/ParadoxFile.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace zam;
using Names = std::set<std::pair<std::string, std::string>>; // section, key (code page bytes)
using Entries = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

constexpr int kCodePage = 1252;

struct WriteRequest {
    std::string_view file;
    std::string section = "ARTIKEL", key = "Steuerschluessel", value = "16";
};

WriteRequest split(std::string_view input) {
    WriteRequest request;
    std::string_view parts[3];
    for (int i = 2; i >= 0; --i) {
        const std::size_t nul = input.rfind('\0');
        if (nul == std::string_view::npos) {
            request.file = input;
            return request; // too few separators: defaults
        }
        parts[i] = input.substr(nul + 1);
        input = input.substr(0, nul);
    }
    request.file = input;
    request.section = codePageToUtf8(parts[0], kCodePage);
    request.key = codePageToUtf8(parts[1], kCodePage);
    request.value = codePageToUtf8(parts[2], kCodePage);
    return request;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Letters and digits only: a write of such names and value must never be refused.
bool isPlain(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Every section and key name the file may hold, found loosely: a name listed
// here that the reader does not know just reads as missing before and after.
Names namesIn(std::string_view bytes) {
    Names names;
    std::string section;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        const std::size_t close = line.rfind(']');
        if (line.starts_with('[') && close != std::string_view::npos) {
            section = line.substr(1, close - 1);
            names.insert({section, ""});
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos && eq > 0) {
            names.insert({section, std::string(trimmed(line.substr(0, eq)))});
        }
    }
    return names;
}

Entries readEntries(const TIniFile& ini, const Names& names) {
    Entries entries;
    for (const auto& [section, key] : names) {
        const std::string s = codePageToUtf8(section, kCodePage), k = codePageToUtf8(key, kCodePage);
        if (key.empty()) // stands for the section itself
            entries[{s, k}] = ini.SectionExists(s) ? std::optional<std::string>("") : std::nullopt;
        else
            entries[{s, k}] = ini.ValueExists(s, k) ? std::optional(ini.ReadString(s, k, "")) : std::nullopt;
    }
    return entries;
}

// Letter case as the platform's profile functions ignore it (code page 1252).
std::string folded(const std::string& utf8) {
    std::string bytes = utf8ToCodePage(utf8, kCodePage).value_or(utf8);
    for (char& ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            ch = static_cast<char>(c + 0x20);
        else if (c == 0x8A || c == 0x8C || c == 0x8E)
            ch = static_cast<char>(c + 0x10);
        else if (c == 0x9F)
            ch = static_cast<char>(0xFF);
    }
    return bytes;
}

std::string show(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : "(missing)";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WriteRequest request = split(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& dir = fuzz::ScratchDir::instance().fresh();
    const auto file = dir / "Ben1.ini", original = dir / "original.ini";
    fuzz::writeFile(file, request.file);
    fuzz::writeFile(original, request.file);
    TIniFile ini(file.string());
    try {
        ini.WriteString(request.section, request.key, request.value);
    } catch (const IniWriteError&) {
        if (fuzz::readFile(file) != request.file)
            fuzz::fail("a refused write changed the file");
        if (isPlain(request.section) && isPlain(request.key) && isPlain(request.value))
            fuzz::fail("a plain entry was refused");
        return 0;
    }

    const std::string written = ini.ReadString(request.section, request.key, "");
    if (!ini.ValueExists(request.section, request.key) || written != request.value)
        fuzz::fail("written \"" + request.value + "\" reads back as \"" + written + "\"");
    Names names = namesIn(request.file);
    names.merge(namesIn(fuzz::readFile(file)));
    const Entries before = readEntries(TIniFile(original.string()), names);
    const Entries after = readEntries(ini, names);
    const auto target = std::pair(folded(request.section), folded(request.key));
    for (const auto& [name, value] : after) {
        const std::pair foldedName(folded(name.first), folded(name.second));
        if (foldedName == target || (foldedName.first == target.first && foldedName.second.empty()))
            continue; // the written entry, or its section that the write may have added
        const std::optional<std::string>& was = before.at(name);
        if (value != was)
            fuzz::fail("[" + name.first + "] " + name.second + " was " + show(was) + ", is " + show(value));
    }
    return 0;
}
