// Opens a Paradox table with its index files through the table layer and reads
// it in every index order, with a key search and a range in each. Whatever the
// bytes, a failure must be a TableError.
//
// Input: one byte choosing the table name, then files, each as one byte
// choosing the extension, a 32-bit little-endian length (cut to what is left)
// and the bytes. A later file of the same extension replaces an earlier one.

#include "fuzz/FuzzSupport.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"

#include <array>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zam;

// Tables with a catalog index, and one without.
constexpr std::array<const char*, 3> kTables = {"STSTEUER", "ADRESSEN", "ARTIKEL"};
constexpr std::array<const char*, 8> kExtensions = {".DB",  ".PX",  ".XG0", ".YG0",
                                                    ".XG1", ".YG1", ".X02", ".Y02"};

std::map<std::string, std::string_view> unpack(std::string_view input, std::string& table) {
    table = kTables[input.empty() ? 0 : static_cast<unsigned char>(input.front()) % kTables.size()];
    input.remove_prefix(input.empty() ? 0 : 1);
    std::map<std::string, std::string_view> files;
    while (!input.empty()) {
        const char* extension = kExtensions[static_cast<unsigned char>(input.front()) % kExtensions.size()];
        input.remove_prefix(1);
        const std::uint32_t declared = fuzz::takeLe32(input);
        const std::size_t length = std::min<std::size_t>(declared, input.size());
        files[table + extension] = input.substr(0, length);
        input.remove_prefix(length);
    }
    return files;
}

// Reads every field of every record in the current order, as a view would.
void readAll(TTable& table) {
    int rows = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        for (int i = 0; i < table.FieldCount(); ++i) {
            TField& field = table.Field(i);
            field.AsValue();
            field.AsString();
        }
        ++rows;
    }
    if (rows != table.RecordCount())
        fuzz::fail("read " + std::to_string(rows) + " records, RecordCount says " +
                   std::to_string(table.RecordCount()));
}

// Searches the current index for the key of the last record (of a damaged
// table, perhaps in vain) and for a range starting there.
void searchLastKey(TTable& table) {
    if (table.IndexFieldCount() == 0 || table.IsEmpty())
        return;
    table.Last();
    std::vector<Value> key;
    for (int i = 0; i < table.IndexFieldCount(); ++i)
        key.push_back(table.IndexFields(i).AsValue());
    table.FindKey(key);
    table.FindNearest(key);
    table.SetRange({key.front()}, {key.front()});
    readAll(table);
    table.CancelRange();
}

void readTable(const std::filesystem::path& dir, const std::string& name) {
    TTable table;
    table.DatabaseName = dir.string();
    table.TableName = name + ".DB";
    table.Open();
    readAll(table);
    searchLastKey(table);
    for (const IndexDef& index : table.Schema().secondaryIndexes) {
        table.SetIndexName(index.name);
        readAll(table);
        searchLastKey(table);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zam::registerParadoxDriver();
    std::string table;
    const auto files = unpack(std::string_view(reinterpret_cast<const char*>(data), size), table);
    const auto& dir = fuzz::ScratchDir::instance().fresh();
    for (const auto& [name, bytes] : files)
        fuzz::writeFile(dir / name, bytes);
    try {
        readTable(dir, table);
    } catch (const TableError&) {
        // A damaged table is refused: what the layer promises.
    } catch (const std::exception& e) {
        fuzz::fail(std::string("not a TableError: ") + e.what());
    }
    return 0;
}
