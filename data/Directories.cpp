#include "data/Directories.h"

#include "platform/files/FileSystem.h"
#include "tools/Text.h"

#include <algorithm>

namespace zam {

namespace {

bool isSeparator(char c) {
    return c == '/' || c == DirectorySeparator;
}

} // namespace

std::string withTrailingSeparator(const std::string& dir) {
    return (!dir.empty() && isSeparator(dir.back())) ? dir : dir + DirectorySeparator;
}

std::string withoutTrailingSeparator(const std::string& dir) {
    const auto end = std::find_if_not(dir.rbegin(), dir.rend(), isSeparator);
    if (end == dir.rend())
        return dir.empty() ? dir : std::string(1, DirectorySeparator);
    // A drive's root keeps its separator: "C:" alone is a directory of its own.
    const std::size_t length = static_cast<std::size_t>(dir.rend() - end);
    if (DirectorySeparator == '\\' && dir[length - 1] == ':' && length < dir.size())
        return dir.substr(0, length + 1);
    return dir.substr(0, length);
}

std::string onDiskOrAsGiven(const std::string& path) {
    const auto onDisk = resolveNoCase(utf8Path(path));
    return onDisk ? utf8Text(*onDisk) : path;
}

} // namespace zam
