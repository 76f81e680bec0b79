/*
 * Keeps the list of tables a database has open and finds the file behind a table name. The list
 * holds plain pointers and owns no table, so a table has to be removed before it is destroyed. A
 * missing file is an empty result from findTableFile, which requireTableFile turns into a
 * TableError.
 */
#include "platform/table/TableDriver.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"

#include <algorithm>
#include <exception>

namespace zam {

namespace fs = std::filesystem;

void OpenTables::Add(TTable& table) {
    if (std::find(m_tables.begin(), m_tables.end(), &table) == m_tables.end())
        m_tables.push_back(&table);
}

void OpenTables::Remove(TTable& table) {
    m_tables.erase(std::remove(m_tables.begin(), m_tables.end(), &table), m_tables.end());
}

void OpenTables::CloseAll() {
    std::exception_ptr failure;
    // Loops over a copy, because closing a table removes it from m_tables. A failure is held back
    // so that the remaining tables are still closed.
    for (TTable* table : std::vector<TTable*>(m_tables)) {
        try {
            table->Close();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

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
        throw TableError(tableName, "Tabelle nicht gefunden in " + os::displayPath(directory));
    return std::move(*file);
}

} // namespace zam
