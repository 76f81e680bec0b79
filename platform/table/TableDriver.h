#pragma once

// The seam between a table and the database it belongs to. Each kind of
// database opens the stores of its own file format, so the table layer knows
// no file format and no store knows another.

#include "platform/table/RecordStore.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

class TTable;

class TableDriver {
public:
    virtual ~TableDriver() = default;

    // Opens the store of `table`, found by its TableName, and keeps the table
    // so that closing the database closes it. TableError when it cannot.
    virtual std::unique_ptr<RecordStore> OpenTable(TTable& table) = 0;
    // Forgets a table that closed.
    virtual void ReleaseTable(TTable& table) = 0;
    // True when the database holds a file for `tableName`.
    virtual bool HasTable(const std::string& tableName) = 0;
};

// The tables a database opened, kept so that closing the database closes them.
class OpenTables {
public:
    void Add(TTable& table); // a table opened again is kept once
    void Remove(TTable& table);
    const std::vector<TTable*>& List() const { return m_tables; }
    // Closes every table (closing a table removes it), then rethrows the first
    // failure, such as changes that could not be made durable.
    void CloseAll();

private:
    std::vector<TTable*> m_tables;
};

// The file of `tableName` in `directory`, matched without regard to case;
// nullopt when there is no such regular file.
std::optional<std::filesystem::path> findTableFile(const std::filesystem::path& directory,
                                                   const std::string& tableName);
// findTableFile, or TableError naming the table when it is missing.
std::filesystem::path requireTableFile(const std::filesystem::path& directory, const std::string& tableName);

} // namespace zam
