#include "data/Directories.h"

#include "platform/files/FileSystem.h"

#include <algorithm>

namespace zam {

std::string withTrailingSeparator(const std::string& dir) {
    return (!dir.empty() && dir.back() == '/') ? dir : dir + '/';
}

std::string withoutTrailingSeparator(const std::string& dir) {
    const auto end = dir.find_last_not_of('/');
    if (end == std::string::npos)
        return dir.empty() ? dir : "/";
    return dir.substr(0, end + 1);
}

std::string onDiskOrAsGiven(const std::string& path) {
    const auto onDisk = resolveNoCase(path);
    return onDisk ? onDisk->string() : path;
}

} // namespace zam
