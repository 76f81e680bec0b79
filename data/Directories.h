#pragma once

#include <string>

namespace zam {

// Path texts of the installation's directories. The separator is '/'.
std::string withTrailingSeparator(const std::string& dir);
std::string withoutTrailingSeparator(const std::string& dir); // "/" stays "/"

// The path as it is spelt on disk when it exists in some letter case,
// otherwise the path as given.
std::string onDiskOrAsGiven(const std::string& path);

} // namespace zam
