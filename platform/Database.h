#pragma once

#include "platform/TableDriver.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

class TTable;

// A named database of the table layer: driver "Standard" (Paradox tables) with
// the single parameter "PATH=<directory>". Tables naming it open their files
// there.
class TDatabase : public TableDriver {
public:
    TDatabase();
    ~TDatabase() override;
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    std::string DatabaseName;
    std::string DriverName;
    std::vector<std::string> Params;
    bool LoginPrompt = false;

    void Open();  // registers the name with the session; TableError when the directory is missing
    void Close(); // closes every table of the database first
    bool Connected() const;
    void CloseDataSets();
    std::string Directory() const; // value of "PATH=" of an open database

    const std::vector<TTable*>& DataSets() const; // the open tables

    std::unique_ptr<RecordStore> OpenTable(TTable& table) override;
    void ReleaseTable(TTable& table) override;
    bool HasTable(const std::string& tableName) override;

private:
    bool m_connected = false;
    std::string m_directory;
    OpenTables m_tables;
};

// The process-wide session: the network control directory and the registry of
// open databases by name (matched without regard to case).
class TSession {
public:
    std::string NetFileDir;

    TDatabase* FindDatabase(const std::string& name) const;
    void Register(TDatabase* db);
    void Unregister(TDatabase* db);

private:
    std::vector<TDatabase*> m_databases;
};

TSession& Session();

// The Standard driver on a directory given by absolute path, for a table whose
// DatabaseName is a directory instead of a database; no database keeps its
// tables. nullptr when the path is not absolute or does not exist.
std::unique_ptr<TableDriver> directoryDriver(const std::string& path);

} // namespace zam
