#include "platform/FileSystem.h"

#include "platform/TableSchema.h"

#include <system_error>

namespace zam {

namespace fs = std::filesystem;

namespace {

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::optional<fs::path> findEntryNoCase(const fs::path& dir, const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (entryExists(dir / name))
        return dir / name;
    std::optional<std::string> best;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        // Several spellings of one name: the smallest in byte order, so the
        // choice does not depend on the order the directory lists them in.
        if (equalsNoCase(candidate, name) && (!best || candidate < *best))
            best = std::move(candidate);
    }
    if (!best)
        return std::nullopt;
    return dir / *best;
}

std::optional<fs::path> resolveNoCase(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    if (entryExists(path))
        return path;
    fs::path resolved = path.root_path();
    for (const fs::path& part : path.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "..") {
            resolved /= part;
            continue;
        }
        const auto found = findEntryNoCase(resolved.empty() ? fs::path(".") : resolved, name);
        if (!found)
            return std::nullopt;
        resolved = resolved.empty() ? found->filename() : *found;
    }
    return resolved;
}

bool directoryExistsNoCase(const fs::path& path) {
    const auto resolved = resolveNoCase(path);
    std::error_code ec;
    return resolved && fs::is_directory(*resolved, ec);
}

bool fileExistsNoCase(const fs::path& path) {
    const auto resolved = resolveNoCase(path);
    std::error_code ec;
    return resolved && fs::is_regular_file(*resolved, ec);
}

} // namespace zam
