#pragma once

// Readings of an installation for tests: its tables through the table layer
// and its files as bytes, taken before and after a run and compared.

#include "platform/table/Table.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zam::test {

// The fields and records of one table, in the table's order.
struct TableData {
    std::vector<std::string> fields;
    std::vector<Record> rows;
    std::string error; // the table layer's message when the table cannot be read to its end
    int field(const std::string& name) const; // -1 when absent
    bool operator==(const TableData&) const = default;
};

// Reads every record of `table`, opening it when it is not open; closes it after.
TableData ReadTable(TTable& table);
// Reads a Paradox table (".DB") or a Datanorm store (".tdbt") by its file.
TableData ReadTable(const std::filesystem::path& file);

// Readable differences of two readings of the table `name`, at most `limit` of them.
std::vector<std::string> TableDifferences(const std::string& name, const TableData& expected,
                                          const TableData& actual, std::size_t limit);

// A field value read as a number or a text, whichever it holds (0 or "" when neither).
std::int64_t IntOf(const Value& value);
double DoubleOf(const Value& value);
std::string TextOf(const Value& value);

// "MAND001" below the installation.
std::filesystem::path TenantDirectory(const std::filesystem::path& installation, std::int32_t number);

using Files = std::map<std::string, std::string>; // path relative to the root -> bytes

// Every regular file below `root`.
Files ReadFiles(const std::filesystem::path& root);
// The files that differ between two readings: changed, added or removed.
std::vector<std::string> ChangedFiles(const Files& before, const Files& after);

// An installation by tenant, as the tenant list in "System/STMAND.DB" names them.
struct TenantData {
    std::int32_t number = 0;
    std::string name; // "Name 1"
    bool passwordQuery = false;
    std::map<std::string, TableData> tables; // by file name; absent tables are missing
    std::vector<std::string> users;          // "Identnummer" of the addresses of range "P"
};

struct Snapshot {
    std::map<std::int32_t, TenantData> tenants;
    Files files;
};

Snapshot TakeSnapshot(const std::filesystem::path& installation);

// An installation by path, relative to it; the change journals in
// "System/MwSt-Protokolle" are left out, since every run writes its own. Tables
// (Paradox ".DB" and the Datanorm store ".tdbt") are read through the table
// layer; every other file is kept as bytes, with the installation's own path
// replaced by "<DIR>" so that copies at different places compare equal.
struct InstallationState {
    std::set<std::string> entries; // every file and directory
    std::map<std::string, TableData> tables;
    Files files;
};

InstallationState ReadInstallation(const std::filesystem::path& installation);

// Readable differences, at most `limit` of them; empty when both are equal.
std::vector<std::string> Differences(const InstallationState& expected, const InstallationState& actual,
                                     std::size_t limit = 10);

} // namespace zam::test
