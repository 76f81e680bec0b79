/*
 * Collects paths from three sources into one std::set: the tenant table, each tenant's directory
 * tree and each tenant's workstation settings file. The set drops a path added twice, and its
 * sorted order becomes the order of the result.
 */
#include "vat/tasks/RunScope.h"

#include "data/Directories.h"
#include "data/TDMMain.h"
#include "tools/Text.h"
#include "vat/engine/SettingsFileNames.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace zam {

namespace {

void AddTree(const fs::path& directory, std::set<fs::path>& files) {
    // A missing directory adds nothing; without this check the iterator's constructor would throw.
    if (!fs::is_directory(directory))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file())
            files.insert(entry.path());
}

// STMAND.DB and its family (index files, blobs), in any letter case.
void AddTenantTable(const fs::path& systemDir, std::set<fs::path>& files) {
    if (!fs::is_directory(systemDir))
        return;
    // Not recursive. stem() cuts only the last extension, so "stmand.db" gives "stmand" and
    // matches, while "STMAND1.DB" does not.
    for (const auto& entry : fs::directory_iterator(systemDir))
        if (entry.is_regular_file() && upperCase(entry.path().stem().string()) == "STMAND")
            files.insert(entry.path());
}

} // namespace

std::vector<fs::path> FilesARunMayChange(const TDMMain& main, const std::vector<std::int32_t>& mandanten) {
    std::set<fs::path> files;
    AddTenantTable(main.GetSystemDir(), files);
    for (const std::int32_t mandant : mandanten) {
        const std::string mandantDir = main.MandantDirOf(mandant);
        if (!mandantDir.empty())
            AddTree(mandantDir, files);
        // Looked up even if the tenant has no directory, because this file lies under the private
        // directory.
        const fs::path settings = onDiskOrAsGiven(withTrailingSeparator(main.GetPrivatDir()) +
                                                  WorkstationSettingsFileName(mandant));
        if (fs::is_regular_file(settings))
            files.insert(settings);
    }
    return {files.begin(), files.end()};
}

} // namespace zam
