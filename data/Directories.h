#pragma once

#include <filesystem>
#include <string>

namespace zam {

// Path texts of the installation's directories, in UTF-8. They end in the
// system's separator (a backslash on Windows, which takes '/' as well).
inline constexpr char DirectorySeparator = static_cast<char>(std::filesystem::path::preferred_separator);
std::string withTrailingSeparator(const std::string& dir);
// "/" stays the root, and so does a drive's root ("C:\").
std::string withoutTrailingSeparator(const std::string& dir);

// The path as it is spelt on disk when it exists in some letter case,
// otherwise the path as given.
std::string onDiskOrAsGiven(const std::string& path);

} // namespace zam
