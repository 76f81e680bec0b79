#pragma once

#include "platform/RecordStore.h"

#include <filesystem>
#include <memory>
#include <string>

namespace zam {

// A table of an SQLite database file as a RecordStore. The table's first
// column must be its integer primary key; INTEGER columns read as Long, REAL
// as Number, TEXT as Alpha. TableError when the file or table is unusable.
std::unique_ptr<RecordStore> openSqliteStore(const std::filesystem::path& file, const std::string& table);

// Whether `file` is an SQLite database holding `table`; false for any other file.
bool sqliteHoldsTable(const std::filesystem::path& file, const std::string& table);

} // namespace zam
