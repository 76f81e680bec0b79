#pragma once

#include <string>

namespace zam {

// Path texts of the installation's directories, in UTF-8. They are
// separated by '/' and, on Windows, by '\' too; the separator added is the
// system's own.
std::string withTrailingSeparator(const std::string& dir);
// "/" stays "/", and so does a drive's root ("C:\").
std::string withoutTrailingSeparator(const std::string& dir);

// The path as it is spelt on disk when it exists in some letter case,
// otherwise the path as given.
std::string onDiskOrAsGiven(const std::string& path);

} // namespace zam
