/*
 * Presents a directory as a database whose tables are SQLite files looked up by table name. Open
 * checks the directory and keeps its resolved path; OpenTable and HasTable call it themselves, so
 * callers need not connect first. Opened tables stay registered in m_tables until ReleaseTable
 * removes them or Close closes them all.
 */
#include "platform/datanorm/TdbDatabase.h"

#include "platform/datanorm/SqliteStore.h"
#include "platform/files/FileSystem.h"
#include "platform/table/TableError.h"

#include <exception>
#include <filesystem>

namespace zam {

namespace fs = std::filesystem;

TTdbDatabase::TTdbDatabase() = default;

TTdbDatabase::~TTdbDatabase() {
    try {
        Close();
    } catch (...) {
        // Closing tables only drops buffers; nothing to report from a destructor.
    }
}

void TTdbDatabase::Open() {
    if (m_connected)
        return;
    if (Location.empty())
        throw TableError(DatabaseName, "Kein Verzeichnis angegeben");
    const auto dir = resolveNoCase(Location);
    // With an error code, a failed lookup counts as no directory and ends in the TableError
    // instead of a filesystem exception.
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec))
        throw TableError(DatabaseName, "Das Verzeichnis '" + Location + "' existiert nicht");
    // Lookups use this copy, so a changed Location takes effect only after Close and a new Open.
    m_directory = dir->string();
    m_connected = true;
}

void TTdbDatabase::Close() {
    if (!m_connected)
        return;
    // On a failure the database stays connected.
    m_tables.CloseAll();
    m_connected = false;
    m_directory.clear();
}

void TTdbDatabase::SetConnected(bool connected) {
    if (connected)
        Open();
    else
        Close();
}

std::string TTdbDatabase::Directory() const {
    return m_directory;
}

std::unique_ptr<RecordStore> TTdbDatabase::OpenTable(TTable& table) {
    Open();
    // The name without its extension selects the table inside the file: "Artikel.db" opens
    // "Artikel".
    auto store = openSqliteStore(requireTableFile(m_directory, table.TableName),
                                 fs::path(table.TableName).stem().string());
    // Registered only once the store is open; a throw above leaves no entry behind.
    m_tables.Add(table);
    return store;
}

void TTdbDatabase::ReleaseTable(TTable& table) {
    m_tables.Remove(table);
}

bool TTdbDatabase::HasTable(const std::string& tableName) {
    Open();
    // A present file that cannot be opened is not "no table": Open reports it.
    return findTableFile(m_directory, tableName).has_value();
}

bool TTdbTable::Exists() {
    if (Active())
        return true;
    return Database && !TableName.empty() && Database->HasTable(TableName);
}

TableDriver& TTdbTable::Driver() {
    if (!Database)
        throw TableError(TableName, "Keine Datenbank zugewiesen");
    return *Database;
}

} // namespace zam
