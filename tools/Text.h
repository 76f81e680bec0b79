#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zam {

// Names of fields, indexes, aliases and files compare without regard to case
// (ASCII and the Latin-1 letters such as the umlauts).
bool equalsNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::string_view a, std::string_view b); // <0, 0, >0

// ASCII upper case, as the product compares directory and table names.
std::string upperCase(std::string text);

// Paths from UTF-8 text and back. The program's texts are UTF-8; a path made
// from a narrow string would be decoded in the system's code page instead.
std::filesystem::path utf8Path(std::string_view text);
std::string utf8Text(const std::filesystem::path& path);

} // namespace zam
