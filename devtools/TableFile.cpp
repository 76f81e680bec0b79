/*
 * Opens a single file as a table, choosing the table class by the file extension and using the
 * file's directory as its database.
 */
#include "devtools/TableFile.h"
#include "platform/paradox/ParadoxStore.h"

#include <cctype>
#include <string>

namespace zam {

namespace {

bool isDatanormStore(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".tdbt";
}

} // namespace

OpenedTableFile::OpenedTableFile(const std::filesystem::path& file) {
    registerParadoxDriver();
    if (isDatanormStore(file)) {
        datanorm.Location = file.parent_path().string();
        datanorm.Open();
        auto tdb = std::make_unique<TTdbTable>();
        // The table keeps a pointer to the member datanorm, which is declared before table and
        // therefore destroyed after it.
        tdb->Database = &datanorm;
        table = std::move(tdb);
    } else {
        table = std::make_unique<TTable>();
        table->DatabaseName = file.parent_path().string();
    }
    table->TableName = file.filename().string();
    table->Open();
}

} // namespace zam
