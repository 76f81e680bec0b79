#pragma once

#include "platform/table/RecordStore.h"

#include <filesystem>
#include <functional>
#include <string>

namespace zam {

// The Datanorm article table: file "Artikel.tdbt", table "Artikel".
inline constexpr const char* kDatanormFileName = "Artikel.tdbt";
inline constexpr const char* kDatanormTableName = "Artikel";

// "Identnummer" (integer primary key), "Artikelnummer", "Mehrwertsteuer", then
// the ten net/gross price pairs in the order of the article table.
const TableSchema& datanormArticleSchema();

// Writes a new store file in one transaction; records follow
// datanormArticleSchema() and come from `next`, which fills the record and
// returns false when there are no more. Refuses to overwrite an existing file;
// on failure the new file is removed again.
void createDatanormStore(const std::filesystem::path& file, const std::function<bool(Record&)>& next);
void createDatanormStore(const std::filesystem::path& file, const std::vector<Record>& records);

} // namespace zam
