// Opens any bytes as the Datanorm store through the Datanorm database and
// reads every field of every article. A failure must be a TableError.

#include "fuzz/FuzzSupport.h"
#include "platform/datanorm/DatanormStore.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/TableError.h"

#include <exception>
#include <string>
#include <string_view>

namespace {

using namespace zam;

void readStore(const std::filesystem::path& dir) {
    TTdbDatabase database;
    database.DatabaseName = "TurboDBDatabase";
    database.Location = dir.string();
    TTdbTable table;
    table.Database = &database;
    table.TableName = kDatanormFileName;
    const bool exists = table.Exists();
    table.Open();
    if (!exists)
        fuzz::fail("the table opened although Exists said no");
    int rows = 0;
    for (table.First(); !table.Eof(); table.Next(), ++rows)
        for (int i = 0; i < table.FieldCount(); ++i)
            table.Field(i).AsString();
    if (rows != table.RecordCount())
        fuzz::fail("read " + std::to_string(rows) + " records, RecordCount says " +
                   std::to_string(table.RecordCount()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzz::ScratchDir::instance().fresh();
    fuzz::writeFile(dir / kDatanormFileName, std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        readStore(dir);
    } catch (const TableError&) {
        // A store that cannot be used is refused: what the layer promises.
    } catch (const std::exception& e) {
        fuzz::fail(std::string("not a TableError: ") + e.what());
    }
    return 0;
}
