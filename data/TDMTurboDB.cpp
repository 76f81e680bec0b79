#include "data/TDMTurboDB.h"

#include "platform/FileSystem.h"

#include <filesystem>

namespace zam {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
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

} // namespace zam
