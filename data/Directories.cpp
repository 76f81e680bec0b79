#include "data/Directories.h"

#include "platform/files/FileSystem.h"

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
    return dir.substr(0, dir.rend() - end);
}

std::string onDiskOrAsGiven(const std::string& path) {
    const auto onDisk = resolveNoCase(path);
    return onDisk ? onDisk->string() : path;
}

} // namespace zam
