#pragma once

#include <string>
#include <vector>

namespace zam {

class TTable;

// A named database of the table layer: driver "Standard" with the single
// parameter "PATH=<directory>". Tables naming it open their files there.
class TDatabase {
public:
    TDatabase();
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    std::string DatabaseName;
    std::string DriverName;
    std::vector<std::string> Params;
    bool LoginPrompt = false;

    void Open();   // registers the name with the session; TableError when the directory is missing
    void Close();  // closes every table of the database first
    bool Connected() const;
    void CloseDataSets();
    std::string Directory() const; // value of "PATH=" of an open database

    // Bookkeeping for CloseDataSets, called by TTable.
    void AttachTable(TTable* table);
    void DetachTable(TTable* table);
    const std::vector<TTable*>& DataSets() const;

private:
    bool m_connected = false;
    std::string m_directory;
    std::vector<TTable*> m_tables;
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

} // namespace zam
