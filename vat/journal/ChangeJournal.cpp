#include "vat/journal/ChangeJournal.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"
#include "tools/Text.h"

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

namespace zam {

namespace fs = std::filesystem;

namespace {

// An entry's columns c1, c2, ...: the key values, then the old and the new
// value of each field. SQLite stores no trailing empty columns, so an entry
// takes only the columns it fills.
constexpr int MaxColumns = 27;

constexpr const char* Schema = R"(
CREATE TABLE run(installation TEXT NOT NULL, version TEXT NOT NULL, tenants TEXT NOT NULL,
                 finished INTEGER NOT NULL);
CREATE TABLE shape(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, tenant INTEGER NOT NULL,
                   tbl TEXT NOT NULL, key_fields TEXT NOT NULL, fields TEXT NOT NULL,
                   types TEXT NOT NULL);
CREATE TABLE change(id INTEGER PRIMARY KEY, shape INTEGER NOT NULL, c1, c2, c3, c4, c5, c6, c7, c8, c9,
                    c10, c11, c12, c13, c14, c15, c16, c17, c18, c19, c20, c21, c22, c23, c24, c25,
                    c26, c27);
)";

// How a column holds its value: a number of cents as a whole number, a truth
// value as 0 or 1, anything else as SQLite's own value of its type.
constexpr char Cents = 'c';
constexpr char Truth = 'b';
constexpr char Plain = '-';

constexpr char FieldSeparator = '\n';

const char* KindText(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Field:
        return "Wert";
    case ChangeKind::NewRecord:
        return "Neuer Datensatz";
    case ChangeKind::SettingsEntry:
        return "Einstellung";
    }
    return "";
}

ChangeKind KindOf(const std::string& text) {
    for (const ChangeKind kind : {ChangeKind::Field, ChangeKind::NewRecord, ChangeKind::SettingsEntry})
        if (text == KindText(kind))
            return kind;
    throw JournalError("Unbekannte Art einer Änderung im Protokoll: " + text);
}

std::optional<std::int64_t> CentsOf(double value) {
    const double cents = std::round(value * 100);
    if (!(std::abs(cents) < 9e15) || static_cast<double>(static_cast<std::int64_t>(cents)) / 100 != value)
        return std::nullopt;
    return static_cast<std::int64_t>(cents);
}

char TypeOf(const Value& value) {
    if (std::holds_alternative<bool>(value))
        return Truth;
    if (const auto* d = std::get_if<double>(&value); d && CentsOf(*d))
        return Cents;
    return Plain;
}

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Connection = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

[[noreturn]] void Fail(sqlite3* db, const fs::path& file, const std::string& what) {
    throw JournalError("Das Änderungsprotokoll \"" + os::displayPath(file) + "\" kann nicht " + what +
                       " werden: " + (db ? sqlite3_errmsg(db) : "kein Speicher"));
}

fs::path WalOf(const fs::path& file) {
    fs::path wal = file;
    return wal += "-wal";
}

// The log runs in WAL mode with a sync at every commit, and without a shared
// memory file: only this connection ever opens it.
Connection OpenLog(const fs::path& file, int flags, const char* what) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8Text(file).c_str(), &db, flags, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK)
        Fail(db, file, what);
    if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(db, file, what);
    return connection;
}

void Exec(sqlite3* db, const fs::path& file, const char* sql, const char* what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(db, file, what);
}

Statement Prepare(sqlite3* db, const fs::path& file, std::string_view sql, const char* what) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
        Fail(db, file, what);
    return Statement(stmt);
}

void BindText(sqlite3_stmt* stmt, int column, const std::string& text) {
    sqlite3_bind_text(stmt, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindValue(sqlite3_stmt* stmt, int column, const Value& value, char type) {
    if (const auto* b = std::get_if<bool>(&value))
        sqlite3_bind_int(stmt, column, *b ? 1 : 0);
    else if (const auto* i = std::get_if<std::int64_t>(&value))
        sqlite3_bind_int64(stmt, column, *i);
    else if (const auto* d = std::get_if<double>(&value))
        type == Cents ? sqlite3_bind_int64(stmt, column, *CentsOf(*d))
                      : sqlite3_bind_double(stmt, column, *d);
    else if (const auto* s = std::get_if<std::string>(&value))
        BindText(stmt, column, *s);
    else
        sqlite3_bind_null(stmt, column);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

Value ColumnValue(sqlite3_stmt* stmt, int column, char type) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const std::int64_t number = sqlite3_column_int64(stmt, column);
        if (type == Cents)
            return Value{static_cast<double>(number) / 100};
        if (type == Truth)
            return Value{number != 0};
        return Value{number};
    }
    case SQLITE_FLOAT:
        return Value{sqlite3_column_double(stmt, column)};
    case SQLITE_TEXT:
        return Value{ColumnText(stmt, column)};
    default:
        return Value{};
    }
}

std::string Joined(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i > 0 ? std::string(1, separator) : std::string()) + parts[i];
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string TenantsText(const std::vector<std::int32_t>& mandanten) {
    std::vector<std::string> numbers;
    for (const std::int32_t mandant : mandanten)
        numbers.push_back(std::to_string(mandant));
    return Joined(numbers, ',');
}

std::vector<std::int32_t> TenantsOf(const std::string& text) {
    std::vector<std::int32_t> mandanten;
    for (const std::string& number : Split(text, ','))
        mandanten.push_back(static_cast<std::int32_t>(std::stoi(number)));
    return mandanten;
}

bool IsLogFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char start[16] = {};
    in.read(start, sizeof start);
    return in && std::string_view(start, sizeof start) == std::string_view("SQLite format 3\0", 16);
}

// Whether the log's run ended; nothing for a log without its run, which a run
// cut short while creating it leaves, before its first table write.
std::optional<bool> RunEnded(const fs::path& file) {
    const Connection connection = OpenLog(file, SQLITE_OPEN_READWRITE, "gelesen");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection.get(), "SELECT finished FROM run", -1, &stmt, nullptr) != SQLITE_OK)
        return std::nullopt;
    const Statement run(stmt);
    if (sqlite3_step(run.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int(run.get(), 0) != 0;
}

[[noreturn]] void FailFolder(const fs::path& folder, const std::string& cause) {
    throw JournalError("Das Änderungsprotokoll kann im Ordner \"" + os::displayPath(folder) +
                       "\" nicht angelegt werden (" + cause + ").");
}

// The folder, created when missing. Write bits are checked explicitly: a
// process of the superuser would otherwise write where the administrator
// withheld them.
bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec))
            FailFolder(folder, "kein Ordner");
        if (isWriteProtected(folder))
            FailFolder(folder, "schreibgeschützt");
        return false;
    }
    if (isWriteProtected(folder.parent_path()))
        FailFolder(folder, "schreibgeschützt");
    if (!fs::create_directory(folder, ec))
        FailFolder(folder, ec.message());
    return true;
}

} // namespace

// The open log of one run: its connection, the entry statement, the shapes
// entries took so far and the open group.
class ChangeJournal::Log {
public:
    Log(const fs::path& file, const JournalHeader& header)
        : m_file(file)
        , m_db(OpenLog(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "angelegt")) {
        Exec(db(), m_file, Schema, "angelegt");
        auto run = Prepare(db(), m_file, "INSERT INTO run VALUES (?, ?, ?, 0)", "angelegt");
        BindText(run.get(), 1, header.installation);
        BindText(run.get(), 2, header.version);
        BindText(run.get(), 3, TenantsText(header.mandanten));
        if (sqlite3_step(run.get()) != SQLITE_DONE)
            Fail(db(), m_file, "angelegt");
        // Into the file itself: the log file, truncated, stays.
        if (sqlite3_wal_checkpoint_v2(db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
            SQLITE_OK)
            Fail(db(), m_file, "angelegt");
        m_insert =
            Prepare(db(), m_file,
                    "INSERT INTO change VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    "geschrieben");
        m_shape = Prepare(db(), m_file, "INSERT INTO shape VALUES (NULL, ?, ?, ?, ?, ?, ?)", "geschrieben");
    }

    void Add(const RecordChange& change) {
        Begin();
        const std::size_t columns = change.key.size() + 2 * change.fields.size();
        if (columns > MaxColumns || change.keyFields.size() != change.key.size())
            throw JournalError("Eine Änderung von " + change.table +
                               " hat mehr Felder, als das Protokoll fasst");
        std::string types;
        for (const Value& value : change.key)
            types += TypeOf(value);
        for (std::size_t i = 0; i < change.fields.size(); ++i) {
            types += TypeOf(change.before[i]);
            types += TypeOf(change.after[i]);
        }
        sqlite3_stmt* insert = m_insert.get();
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        sqlite3_bind_int64(insert, 1, ShapeOf(change, types));
        int column = 2;
        std::size_t type = 0;
        for (const Value& value : change.key)
            BindValue(insert, column++, value, types[type++]);
        for (std::size_t i = 0; i < change.fields.size(); ++i) {
            BindValue(insert, column++, change.before[i], types[type++]);
            BindValue(insert, column++, change.after[i], types[type++]);
        }
        if (sqlite3_step(insert) != SQLITE_DONE)
            Fail(db(), m_file, "geschrieben");
    }

    void Commit() {
        if (!m_open)
            return;
        m_open = false;
        Exec(db(), m_file, "COMMIT", "gesichert");
    }

    void Finish() {
        Begin();
        Exec(db(), m_file, "UPDATE run SET finished = 1", "geschrieben");
        Commit();
    }

private:
    sqlite3* db() const { return m_db.get(); }

    void Begin() {
        if (m_open)
            return;
        Exec(db(), m_file, "BEGIN", "geschrieben");
        m_open = true;
    }

    std::int64_t ShapeOf(const RecordChange& change, const std::string& types) {
        const std::string fields = Joined(change.fields, FieldSeparator);
        const std::string keyFields = Joined(change.keyFields, FieldSeparator);
        const auto id = std::make_tuple(change.kind, change.mandant, change.table, keyFields, fields, types);
        if (const auto found = m_shapes.find(id); found != m_shapes.end())
            return found->second;
        sqlite3_stmt* shape = m_shape.get();
        sqlite3_reset(shape);
        BindText(shape, 1, KindText(change.kind));
        sqlite3_bind_int(shape, 2, change.mandant);
        BindText(shape, 3, change.table);
        BindText(shape, 4, keyFields);
        BindText(shape, 5, fields);
        BindText(shape, 6, types);
        if (sqlite3_step(shape) != SQLITE_DONE)
            Fail(db(), m_file, "geschrieben");
        return m_shapes[id] = sqlite3_last_insert_rowid(db());
    }

    fs::path m_file;
    Connection m_db;
    Statement m_insert;
    Statement m_shape;
    std::map<std::tuple<ChangeKind, std::int32_t, std::string, std::string, std::string, std::string>,
             std::int64_t>
        m_shapes;
    bool m_open = false;
};

ChangeJournal::ChangeJournal(const fs::path& systemDir, const JournalHeader& header) {
    const fs::path folder = systemDir / FolderName;
    m_createdFolder = MakeFolder(folder);
    const std::string stem = "MwSt-Protokoll_" + fileNameTimeNow() + "_" + workstationFileName();
    // Two runs within one second get numbered names.
    std::error_code ec;
    for (int n = 1; m_path.empty() || fs::exists(m_path, ec); ++n) {
        if (n > 100)
            FailFolder(folder, "kein freier Dateiname");
        m_path = folder / (stem + (n == 1 ? "" : "_" + std::to_string(n)) + Extension);
    }
    try {
        Open(header);
        // The folder entries before the run's first table write.
        makeDirectoryDurable(folder);
        if (m_createdFolder)
            makeDirectoryDurable(systemDir);
    } catch (const std::exception& e) {
        Discard();
        FailFolder(folder, e.what());
    }
}

ChangeJournal::ChangeJournal(AtFile, const fs::path& file, const JournalHeader& header)
    : m_path(file) {
    removeFile(file);
    removeFile(WalOf(file));
    Open(header);
}

void ChangeJournal::Open(const JournalHeader& header) {
    m_log = std::make_unique<Log>(m_path, header);
}

ChangeJournal::~ChangeJournal() = default;

void ChangeJournal::Add(const RecordChange& change) {
    m_log->Add(change);
    ++m_changes;
}

void ChangeJournal::Commit() {
    m_log->Commit();
}

void ChangeJournal::Finish() {
    m_log->Finish();
}

void ChangeJournal::Discard() {
    m_log.reset();
    removeFile(m_path);
    removeFile(WalOf(m_path));
    if (m_createdFolder) {
        std::error_code ec;
        fs::remove(m_path.parent_path(), ec);
    }
}

JournalContents ReadChangeJournal(const fs::path& file) {
    if (!IsLogFile(file))
        return ReadTextJournal(file);
    const Connection connection = OpenLog(file, SQLITE_OPEN_READWRITE, "gelesen");
    sqlite3* db = connection.get();
    JournalContents contents;
    const auto run = Prepare(db, file, "SELECT installation, version, tenants, finished FROM run", "gelesen");
    if (sqlite3_step(run.get()) != SQLITE_ROW)
        throw JournalError("Die Datei ist kein Änderungsprotokoll der Mehrwertsteuer-Umstellung");
    contents.header = {ColumnText(run.get(), 0), ColumnText(run.get(), 1),
                       TenantsOf(ColumnText(run.get(), 2))};
    contents.finished = sqlite3_column_int(run.get(), 3) != 0;

    std::map<std::int64_t, RecordChange> shapes; // an entry of each shape, without values
    std::map<std::int64_t, std::string> types;
    const auto shape =
        Prepare(db, file, "SELECT id, kind, tenant, tbl, key_fields, fields, types FROM shape", "gelesen");
    while (sqlite3_step(shape.get()) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(shape.get(), 0);
        RecordChange& form = shapes[id];
        form.kind = KindOf(ColumnText(shape.get(), 1));
        form.mandant = sqlite3_column_int(shape.get(), 2);
        form.table = ColumnText(shape.get(), 3);
        form.keyFields = Split(ColumnText(shape.get(), 4), FieldSeparator);
        form.key.resize(form.keyFields.size());
        form.fields = Split(ColumnText(shape.get(), 5), FieldSeparator);
        types[id] = ColumnText(shape.get(), 6);
        if (types[id].size() != form.key.size() + 2 * form.fields.size() ||
            form.key.size() != form.keyFields.size())
            throw JournalError("Eine Form im Protokoll passt nicht zu ihren Feldern");
    }
    const auto change = Prepare(db, file, "SELECT * FROM change ORDER BY id", "gelesen");
    int rc;
    while ((rc = sqlite3_step(change.get())) == SQLITE_ROW) {
        const auto found = shapes.find(sqlite3_column_int64(change.get(), 1));
        if (found == shapes.end())
            throw JournalError("Eine Änderung im Protokoll hat keine bekannte Form");
        RecordChange record = found->second;
        const std::string& type = types[found->first];
        int column = 2;
        std::size_t t = 0;
        for (Value& value : record.key)
            value = ColumnValue(change.get(), column++, type[t++]);
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            record.before.push_back(ColumnValue(change.get(), column++, type[t++]));
            record.after.push_back(ColumnValue(change.get(), column++, type[t++]));
        }
        contents.records.push_back(std::move(record));
    }
    if (rc != SQLITE_DONE)
        Fail(db, file, "gelesen");
    return contents;
}

void WriteChangeJournal(const fs::path& file, const JournalContents& contents) {
    ChangeJournal journal(ChangeJournal::AtFile{}, file, contents.header);
    for (const RecordChange& record : contents.records)
        journal.Add(record);
    journal.Finish();
}

std::vector<fs::path> UnfinishedJournals(const fs::path& systemDir) {
    std::vector<fs::path> journals;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(systemDir / ChangeJournal::FolderName, ec)) {
        const fs::path& file = entry.path();
        if (file.extension() != ChangeJournal::Extension || !IsLogFile(file))
            continue;
        if (RunEnded(file) == false)
            journals.push_back(file);
    }
    std::sort(journals.begin(), journals.end());
    return journals;
}

void MarkJournalFinished(const fs::path& file) {
    const Connection connection = OpenLog(file, SQLITE_OPEN_READWRITE, "geschrieben");
    Exec(connection.get(), file, "UPDATE run SET finished = 1", "geschrieben");
}

} // namespace zam
