/*
 * Builds a new SQLite file for the articles and fills it from a callback that supplies one record
 * at a time. A single schema, built on first use, gives both the CREATE TABLE text and the record
 * width to check, so columns and values share one order. The whole load runs in one transaction;
 * when it throws, the transaction and the connection are gone before the files are deleted. The
 * vector overload feeds the same path.
 */
#include "platform/datanorm/DatanormStore.h"

#include "platform/datanorm/Sqlite.h"
#include "platform/table/TableError.h"

namespace zam {

namespace {

TableSchema makeArticleSchema() {
    TableSchema schema;
    schema.fields.push_back({"Identnummer", FieldType::Long, 8});
    schema.fields.push_back({"Artikelnummer", FieldType::Alpha, 30});
    schema.fields.push_back({"Mehrwertsteuer", FieldType::Long, 8});
    const char* prices[] = {"VKPreis1",     "VKPreis2", "VKPreis3", "VKPreis4",    "VKPreis5",
                            "VKErsatzteil", "Betrag1",  "Betrag2",  "Sonderpreis", "StL VK"};
    // Ten names with two columns each make 20 price fields, 23 fields with the three above.
    for (const char* price : prices) {
        schema.fields.push_back({std::string(price) + " Netto", FieldType::Number, 8});
        schema.fields.push_back({std::string(price) + " Brutto", FieldType::Number, 8});
    }
    schema.keyFieldCount = 1;
    return schema;
}

const char* sqlType(FieldType type) {
    switch (type) {
    case FieldType::Long:
        return "INTEGER";
    case FieldType::Number:
        return "REAL";
    default:
        return "TEXT";
    }
}

void writeArticles(sqlite3* db, const std::function<bool(Record&)>& next, const std::string& label) {
    const TableSchema& schema = datanormArticleSchema();
    std::string columns;
    std::string placeholders;
    for (const auto& field : schema.fields) {
        // The first field becomes INTEGER PRIMARY KEY, which SQLite uses as the rowid itself.
        const bool first = columns.empty();
        columns += (first ? "" : ", ") + sqlite::quoteIdentifier(field.name) + " " + sqlType(field.type) +
                   (first ? " PRIMARY KEY" : "");
        placeholders += first ? "?" : ", ?";
    }
    const std::string table = sqlite::quoteIdentifier(kDatanormTableName);
    // Stands before the transaction because SQLite cannot switch to WAL inside one.
    sqlite::exec(db, "PRAGMA journal_mode=WAL", label);
    sqlite::Transaction transaction(db, label);
    sqlite::exec(db, ("CREATE TABLE " + table + " (" + columns + ")").c_str(), label);
    auto insert = sqlite::prepare(db, "INSERT INTO " + table + " VALUES (" + placeholders + ")", label);
    Record record;
    while (next(record)) {
        if (record.size() != schema.fields.size())
            throw TableError(label, "Datensatz hat die falsche Anzahl Felder");
        // A statement that has been stepped takes no new bindings until it is reset.
        sqlite3_reset(insert.get());
        for (std::size_t i = 0; i < record.size(); ++i)
            sqlite::bind(insert.get(), static_cast<int>(i + 1), record[i]);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            sqlite::fail(db, label, "Datensatz kann nicht angefügt werden");
    }
    transaction.commit();
}

} // namespace

const TableSchema& datanormArticleSchema() {
    static const TableSchema schema = makeArticleSchema();
    return schema;
}

void createDatanormStore(const std::filesystem::path& file, const std::function<bool(Record&)>& next) {
    const std::string label = file.filename().string();
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        throw TableError(label, "Die Datei existiert bereits");
    try {
        auto db = sqlite::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, label);
        writeArticles(db.get(), next, label);
    } catch (...) {
        // WAL mode can leave two side files next to the database. Removal errors land in `ec`, so
        // the rethrown exception remains the original one.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file.string() + suffix, ec);
        throw;
    }
}

void createDatanormStore(const std::filesystem::path& file, const std::vector<Record>& records) {
    std::size_t i = 0;
    createDatanormStore(file, [&](Record& record) {
        if (i == records.size())
            return false;
        record = records[i++];
        return true;
    });
}

} // namespace zam
