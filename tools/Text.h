#pragma once

#include <string>
#include <string_view>

namespace zam {

// Names of fields, indexes, aliases and files compare without regard to case
// (ASCII and the Latin-1 letters such as the umlauts).
bool equalsNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::string_view a, std::string_view b); // <0, 0, >0

// ASCII upper case, as the product compares directory and table names.
std::string upperCase(std::string text);

} // namespace zam
