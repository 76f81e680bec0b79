#include "data/TDMTurboDB.h"

#include "platform/datanorm/DatanormStore.h"
#include "platform/files/FileSystem.h"

#include <filesystem>

namespace zam {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<fs::path> regularFileIn(const fs::path& dir, const std::string& name) {
    const auto file = findEntryNoCase(dir, name);
    std::error_code ec;
    if (file && fs::is_regular_file(*file, ec))
        return file;
    return std::nullopt;
}

} // namespace

TDMTurboDB::TDMTurboDB() {
    DatabaseTurboDB.DatabaseName = "TurboDBDatabase";
}

void TDMTurboDB::OpenDatanormDatabase(const std::string& mandantDir) {
    if (!mandantDir.empty() && isDirectory(mandantDir)) {
        try {
            const auto datanorm = findEntryNoCase(mandantDir, "Datanorm");
            if (datanorm && isDirectory(*datanorm)) {
                if (DatabaseTurboDB.Connected())
                    DatabaseTurboDB.Close();
                DatabaseTurboDB.Location = datanorm->string();
                DatabaseTurboDB.Open();
                DatanormConnected = DatabaseTurboDB.Connected();
                return;
            }
        } catch (const std::exception&) {
            // A store that cannot be bound means no Datanorm data for this tenant.
        }
    }
    Unbind();
}

void TDMTurboDB::Unbind() {
    if (DatabaseTurboDB.Connected())
        DatabaseTurboDB.Close();
    DatabaseTurboDB.Location.clear();
    DatanormConnected = false;
}

std::optional<fs::path> TDMTurboDB::DatanormStoreFile() const {
    if (!DatanormConnected)
        return std::nullopt;
    return regularFileIn(DatabaseTurboDB.Directory(), kDatanormFileName);
}

std::optional<fs::path> TDMTurboDB::DatanormStoreFileOf(const std::string& mandantDir) {
    if (mandantDir.empty() || !isDirectory(mandantDir))
        return std::nullopt;
    const auto datanorm = findEntryNoCase(mandantDir, "Datanorm");
    if (!datanorm || !isDirectory(*datanorm))
        return std::nullopt;
    return regularFileIn(*datanorm, kDatanormFileName);
}

} // namespace zam
