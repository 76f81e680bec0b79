#pragma once

#include "platform/paradox/ParadoxCheck.h"

#include <string>
#include <vector>

namespace zam {

using FieldNames = std::vector<std::string>;

// What a run does with a table.
enum class TableRole {
    TaxKeys,  // the tenant's tax keys: a missing new key is appended
    Main,     // each record of the old key gets the new key and recomputed gross prices
    Detail,   // the gross prices of the records of each converted owner are recomputed
    Settings, // its one record may name the old key
    Users,    // only read: the users whose settings files are converted
};

// Where a table lies: on the tenant's Paradox alias, or in its Datanorm store.
enum class TableStore { Paradox, Datanorm };

// One table a run reads or converts. What follows `role` is empty unless
// given, so that each entry of ConvertedTables names only what its table has.
struct ConvertedTable {
    std::string fileName;      // as the product spells it
    std::string componentName; // the name messages give the table
    TableRole role;
    std::string caption{};      // of its pass in the progress text; empty: shown by file name
    std::string keyField{};     // the tax key of a main or settings table
    std::string percentField{}; // the percentage stored beside the key; empty when none
    FieldNames netFields{};     // the net prices ...
    FieldNames grossFields{};   // ... and the gross prices recomputed from them, pair by pair
    std::string owner{};        // a detail table's main table
    bool mayBeAbsent = false;   // an installation may lack it: then it is skipped
    TableStore store = TableStore::Paradox;

    // What the check before a run must make sure of.
    FileUse Use() const;
    // Whether a run may change it: the undo puts back only such tables.
    bool ChangedByRun() const;
};

// Every table of a run, in the order the run visits them: the tax keys, the
// main tables (each followed by its detail tables, the Datanorm store last),
// the settings tables, the users.
const std::vector<ConvertedTable>& ConvertedTables();

// Those of `role`, in that order.
std::vector<const ConvertedTable*> ConvertedTablesOf(TableRole role);
// The one of a role that has one table: the tax keys, the users.
const ConvertedTable& ConvertedTableOf(TableRole role);

// The table of `fileName` in any letter case; null for one a run does not use.
const ConvertedTable* FindConvertedTable(const std::string& fileName);

} // namespace zam
