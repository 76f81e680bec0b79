#pragma once

#include <string>
#include <vector>

namespace zam::csv {

// CSV as a German spreadsheet program reads it: ";" between cells, CR LF
// after each line, UTF-8 with a byte-order mark at the start of the file.
constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* LineEnd = "\r\n";
constexpr char Separator = ';';

// Appends a cell, quoted when it holds a separator, a quote or a line break,
// or when it is empty and `quoteEmpty` (so an empty value differs from none).
void AppendCell(std::string& line, const std::string& text, bool quoteEmpty = false);
// The cells joined into one line without its line end.
std::string Row(const std::vector<std::string>& cells, bool quoteEmpty = false);
// Splits CSV text into rows of cells; quoted cells may hold line breaks.
// Throws std::invalid_argument when the text ends inside a quoted cell.
std::vector<std::vector<std::string>> Rows(const std::string& text);

} // namespace zam::csv
