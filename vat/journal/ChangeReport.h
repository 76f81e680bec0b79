#pragma once

#include "vat/journal/ChangeJournal.h"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace zam {

// A spreadsheet holds at most 1,048,576 rows; a part of a report stays below.
constexpr std::size_t ReportLinesPerPart = 1'000'000;

// The report of a journal for people: CSV as German spreadsheet programs open
// it (UTF-8 with byte-order mark, ";", decimal comma), one file per tenant and
// table or settings file, one line per changed record under a line of column
// heads: tenant, table, the record's key values (as text), then the old and
// new value of each field changed in that table. `file` gives the names:
// "Bericht.csv" becomes "Bericht_Mandant1_ARTIKEL.DB.csv", and a table of more
// than `linesPerPart` records continues in "..._Teil2.csv" and so on. Each file
// is replaced as a whole. Returns the files written; JournalError when one
// cannot be written.
std::vector<std::filesystem::path> WriteChangeReport(const std::filesystem::path& file,
                                                     const JournalContents& contents,
                                                     std::size_t linesPerPart = ReportLinesPerPart);

} // namespace zam
