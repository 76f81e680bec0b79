#pragma once

#include "platform/table/Table.h"
#include "platform/table/TableDriver.h"

#include <string>
#include <vector>

namespace zam {

// The Datanorm database: a directory that holds the article table file.
// Connecting checks the directory; the tables open their files in it.
class TTdbDatabase : public TableDriver {
public:
    TTdbDatabase();
    ~TTdbDatabase() override;
    TTdbDatabase(const TTdbDatabase&) = delete;
    TTdbDatabase& operator=(const TTdbDatabase&) = delete;

    std::string DatabaseName; // e.g. "TurboDBDatabase", for messages
    std::string Location;     // the directory
    bool Exclusive = false;
    bool ReadOnly = false;
    int IndexPageSize = 4096;
    int BlobBlockSize = 512;

    void Open();  // TableError when Location is empty or not a directory
    void Close(); // closes every table of the database first
    bool Connected() const { return m_connected; }
    void SetConnected(bool connected);
    std::string Directory() const; // the directory found on disk while connected

    // A table file ("Artikel.tdbt") is an SQLite file holding one table named
    // after the file's stem. Opening and HasTable connect the database.
    std::unique_ptr<RecordStore> OpenTable(TTable& table) override;
    void ReleaseTable(TTable& table) override;
    bool HasTable(const std::string& tableName) override;

private:
    bool m_connected = false;
    std::string m_directory;
    OpenTables m_tables;
};

// A table of a TTdbDatabase ("Artikel.tdbt").
class TTdbTable : public TTable {
public:
    TTdbDatabase* Database = nullptr;

    // Connects the database; true when the table is open or its file lies in
    // the database's directory, whatever the file holds (Open checks that).
    bool Exists() override;

protected:
    TableDriver& Driver() override;
};

} // namespace zam
