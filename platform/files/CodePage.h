#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zam {

// Code pages: 1252, 437, 850, 866; 0 and unknown ones read as 1252.
std::string codePageToUtf8(std::string_view bytes, int codePage);
std::optional<std::string> utf8ToCodePage(std::string_view utf8, int codePage); // nullopt: unmappable

} // namespace zam
