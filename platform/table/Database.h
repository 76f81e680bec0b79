#pragma once

#include "platform/table/TableDriver.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zam {

class TTable;

// Opens the store of a table file in the format of one driver.
using StoreOpener = std::unique_ptr<RecordStore> (*)(const std::filesystem::path& file);

// A named database of the table layer: a driver known to the session
// ("Standard": Paradox tables) with the single parameter "PATH=<directory>".
// Tables naming it open their files there.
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
    StoreOpener m_openStore = nullptr;
    OpenTables m_tables;
};

// The process-wide session: the network control directory, the registry of
// open databases by name (matched without regard to case) and the drivers,
// each made known by the library of its file format.
class TSession {
public:
    std::string NetFileDir;

    TDatabase* FindDatabase(const std::string& name) const;
    void Register(TDatabase* db);
    void Unregister(TDatabase* db);

    void RegisterDriver(const std::string& driverName, StoreOpener open);
    StoreOpener Driver(const std::string& driverName) const; // nullptr: unknown

private:
    std::vector<TDatabase*> m_databases;
    std::vector<std::pair<std::string, StoreOpener>> m_drivers;
};

TSession& Session();

// The name of the driver of tables opened by directory.
inline constexpr const char* StandardDriver = "Standard";

// The Standard driver on a directory given by absolute path, for a table whose
// DatabaseName is a directory instead of a database; no database keeps its
// tables. nullptr when the path is not absolute or does not exist, or when
// no library registered the Standard driver.
std::unique_ptr<TableDriver> directoryDriver(const std::string& path);

} // namespace zam
