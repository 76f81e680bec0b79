#include "platform/TableDriver.h"

#include "platform/FileSystem.h"
#include "platform/TableError.h"

namespace zam {

namespace fs = std::filesystem;

std::optional<fs::path> findTableFile(const fs::path& directory, const std::string& tableName) {
    auto file = findEntryNoCase(directory, tableName);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return std::nullopt;
    return file;
}

fs::path requireTableFile(const fs::path& directory, const std::string& tableName) {
    auto file = findTableFile(directory, tableName);
    if (!file)
        throw TableError(tableName, "Tabelle nicht gefunden in " + directory.string());
    return std::move(*file);
}

} // namespace zam
