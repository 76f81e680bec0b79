#include "platform/datanorm/DatanormCheck.h"

#include "platform/datanorm/Sqlite.h"
#include "platform/files/FileAccess.h"
#include "platform/files/FileSystem.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <cctype>

namespace zam {

namespace fs = std::filesystem;

namespace {

std::string PercentEncoded(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// Read-only opening of a database in WAL mode still creates its log and
// shared-memory files. Without a log to replay the file is all there is, so
// it is opened as immutable, which creates nothing; a log left by a killed
// run is read as SQLite reads it.
fs::path StoreUri(const fs::path& file) {
    std::error_code ec;
    fs::path wal = file;
    wal += "-wal";
    const bool noLog = !fs::exists(wal, ec) || fs::file_size(wal, ec) == 0;
    return "file:" + PercentEncoded(utf8Text(absolutePath(file))) + (noLog ? "?immutable=1" : "");
}

} // namespace

std::vector<std::string> CheckDatanormStore(const fs::path& file, const std::string& table) {
    const std::string label = file.filename().string();
    std::vector<std::string> problems;
    try {
        const auto db = sqlite::open(StoreUri(file), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, label);
        const auto check = sqlite::prepare(db.get(), "PRAGMA quick_check", label);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
            const std::string line = text ? text : "";
            if (line != "ok" && problems.size() < 5)
                problems.push_back("Datanorm-Datenbank ist beschädigt: " + line);
        }
        if (rc != SQLITE_DONE)
            sqlite::fail(db.get(), label, "Prüfung nicht möglich");
        const auto query = sqlite::prepare(
            db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE", label);
        sqlite3_bind_text(query.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query.get()) != SQLITE_ROW)
            problems.push_back("Datanorm-Datenbank enthält die Tabelle " + table + " nicht");
    } catch (const TableError& e) {
        problems.push_back("Datanorm-Datenbank kann nicht gelesen werden: " + e.cause());
    }
    if (const auto refusal = WriteRefusal(file))
        problems.push_back(*refusal);
    return problems;
}

} // namespace zam
