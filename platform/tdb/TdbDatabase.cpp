/*
 * Finds tables in a directory and opens them as SQLite stores, matching the names of directory and
 * file without regard to case. The database object resolves and checks its directory once on
 * opening; a table opens its database first and then looks for its file there. The two sides hold
 * raw pointers to each other, m_tables and m_attachedTo, so each destructor clears the pointer
 * held by the other. Closing a database closes the tables attached to it.
 */
#include "platform/tdb/TdbDatabase.h"

#include "platform/FileSystem.h"
#include "platform/TableError.h"
#include "platform/tdb/SqliteStore.h"

#include <algorithm>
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
    // A table may outlive its database: with the pointer cleared, its Detach does not call into
    // the destroyed object.
    for (TTdbTable* table : m_tables)
        table->m_attachedTo = nullptr;
}

void TTdbDatabase::Open() {
    if (m_connected)
        return;
    if (Location.empty())
        throw TableError(DatabaseName, "Kein Verzeichnis angegeben");
    const auto dir = resolveNoCase(Location);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec))
        throw TableError(DatabaseName, "Das Verzeichnis '" + Location + "' existiert nicht");
    m_directory = dir->string();
    m_connected = true;
}

void TTdbDatabase::Close() {
    if (!m_connected)
        return;
    // Walks a copy, so the loop stays valid if closing a table changes m_tables.
    for (TTdbTable* table : std::vector<TTdbTable*>(m_tables))
        table->Close();
    m_connected = false;
    m_directory.clear();
}

void TTdbDatabase::SetConnected(bool connected) {
    if (connected)
        Open();
    else
        Close();
}

std::string TTdbDatabase::Directory() const { return m_directory; }

void TTdbDatabase::AttachTable(TTdbTable* table) {
    if (std::find(m_tables.begin(), m_tables.end(), table) == m_tables.end())
        m_tables.push_back(table);
}

void TTdbDatabase::DetachTable(TTdbTable* table) {
    m_tables.erase(std::remove(m_tables.begin(), m_tables.end(), table), m_tables.end());
}

TTdbTable::TTdbTable() = default;

TTdbTable::~TTdbTable() {
    Close();
    Detach();
}

void TTdbTable::Detach() {
    if (m_attachedTo)
        m_attachedTo->DetachTable(this);
    m_attachedTo = nullptr;
}

// "ARTIKEL.tdbt" gives "ARTIKEL".
std::string TTdbTable::StoreTableName() const { return fs::path(TableName).stem().string(); }

std::unique_ptr<RecordStore> TTdbTable::OpenStore() {
    if (!Database)
        throw TableError(TableName, "Keine Datenbank zugewiesen");
    Database->Open();
    const auto file = findEntryNoCase(Database->Directory(), TableName);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        throw TableError(TableName, "Tabelle nicht gefunden in " + Database->Directory());
    auto store = openSqliteStore(*file, StoreTableName());
    // Attaching follows a successful open, so a failed one leaves the old attachment alone. A
    // table whose Database was exchanged leaves the former one first.
    if (m_attachedTo != Database) {
        Detach();
        Database->AttachTable(this);
        m_attachedTo = Database;
    }
    return store;
}

bool TTdbTable::Exists() {
    if (Active())
        return true;
    if (!Database || TableName.empty())
        return false;
    Database->Open();
    const auto file = findEntryNoCase(Database->Directory(), TableName);
    std::error_code ec;
    // A present file that cannot be opened is not "no table": Open reports it.
    return file && fs::is_regular_file(*file, ec);
}

} // namespace zam
