// table-dump FILE [--index NAME]: prints a Paradox table or the Datanorm store
// through the table layer as JSON lines, for administrators and for checking
// the layer against other readers.

#include "devtools/TableFile.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace zam;

// Walks the text sequence by sequence: the lead byte tells how many continuation bytes follow, and
// each of those must have the form 10xxxxxx. For C3 A4 the lead gives extra = 1, A4 passes the
// mask test and i moves on to 2. Empty text counts as valid.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80             ? 0
                          : (c & 0xE0) == 0xC0 ? 1
                          : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 ? 3
                                               : -1;
        // i + extra is the index of the sequence's last byte and must lie below the size; a text
        // of just C3 gives 0 + 1 >= 1 and fails.
        if (extra < 0 || i + std::size_t(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + std::size_t(k)]) & 0xC0) != 0x80)
                return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

// Text as a JSON string; bytes that are no UTF-8 (bytes fields) as \u00XX.
void writeString(std::string& out, std::string_view s) {
    const bool utf8 = validUtf8(s);
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        char escaped[8];
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || (c >= 0x80 && !utf8)) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Value& value) {
    if (const auto* b = std::get_if<bool>(&value)) {
        out += *b ? "true" : "false";
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        out += std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(*d)) {
            out += "null";
            return;
        }
        char number[32];
        // 17 significant digits are enough to read back the same double; 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", *d);
        out += number;
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        writeString(out, *s);
    } else {
        out += "null";
    }
}

// Prints one line for the schema, then one per record. Each line is handed to stdout as soon as it
// is complete, so a read that throws later does not take back the earlier ones.
void dump(TTable& table) {
    const TableSchema& schema = table.Schema();
    std::string line = "{\"fields\":[";
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const FieldDef& f = schema.fields[i];
        line += i ? ",{\"name\":" : "{\"name\":";
        writeString(line, f.name);
        line += ",\"type\":";
        writeString(line, std::string(1, typeLetter(f.type)));
        line += ",\"size\":" + std::to_string(f.size) + "}";
    }
    line += "],\"keyFieldCount\":" + std::to_string(schema.keyFieldCount) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);

    for (table.First(); !table.Eof(); table.Next()) {
        line = "{";
        for (int i = 0; i < table.FieldCount(); ++i) {
            TField& field = table.Field(i);
            if (i)
                line += ',';
            writeString(line, field.FieldName());
            line += ':';
            writeValue(line, field.AsValue());
        }
        line += "}\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

int usage() {
    std::fputs("Aufruf: table-dump DATEI [--index NAME]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4)
        return usage();
    std::string index;
    if (argc == 4) {
        if (std::string_view(argv[2]) != "--index")
            return usage();
        index = argv[3];
    }
    // A bare file name has an empty parent path, and OpenedTableFile takes the directory from
    // there.
    const std::filesystem::path file = std::filesystem::absolute(argv[1]);
    try {
        OpenedTableFile opened(file);
        TTable* table = opened.table.get();
        // Must come before dump, which moves to the first record and reads on from there.
        if (!index.empty())
            table->SetIndexName(index);
        dump(*table);
        table->Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "table-dump: %s\n", e.what());
        return 1;
    }
    // Output is buffered, so a full disk may show only at this flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
