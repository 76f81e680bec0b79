/*
 * Writes cells and rows with quotes only where needed, and reads such text back in a single pass
 * over its characters. Rows undoes the quoting of AppendCell, but it does not strip a byte-order
 * mark, which would become part of the first cell.
 */
#include "vat/journal/Csv.h"

#include <stdexcept>

namespace zam::csv {

namespace {

bool NeedsQuotes(const std::string& text) {
    for (const char c : text)
        if (c == Separator || c == '"' || c == '\r' || c == '\n')
            return true;
    return false;
}

} // namespace

// With quoteEmpty an empty cell is written as a pair of quotes; Rows reads it back as empty either
// way.
void AppendCell(std::string& line, const std::string& text, bool quoteEmpty) {
    if (!NeedsQuotes(text) && !(quoteEmpty && text.empty())) {
        line += text;
        return;
    }
    line += '"';
    for (const char c : text) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

std::string Row(const std::vector<std::string>& cells, bool quoteEmpty) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += Separator;
        AppendCell(line, cells[i], quoteEmpty);
    }
    return line;
}

std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    // Tells a last row without a line break from the end after one: "a;b" and "a;b\n" both give
    // one row.
    bool rowStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote must be tested first, or its first half would close the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        rowStarted = true;
        if (c == '"') {
            quoted = true;
        } else if (c == Separator) {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one line break; otherwise the LF would add a row with one empty
            // cell.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            rowStarted = false;
        } else {
            cell += c;
        }
    }
    if (quoted)
        throw std::invalid_argument("ends inside a quoted cell");
    if (rowStarted) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace zam::csv
