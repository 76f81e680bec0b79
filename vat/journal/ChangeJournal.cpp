#include "vat/journal/ChangeJournal.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"
#include "tools/Text.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace zam {

namespace fs = std::filesystem;

namespace {

constexpr const char* Schema = R"(
CREATE TABLE run(installation TEXT NOT NULL, version TEXT NOT NULL, tenants TEXT NOT NULL,
                 finished INTEGER NOT NULL, prices TEXT NOT NULL DEFAULT '', rates TEXT NOT NULL DEFAULT '');
CREATE TABLE shape(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, tenant INTEGER NOT NULL,
                   tbl TEXT NOT NULL, key_fields TEXT NOT NULL, fields TEXT NOT NULL,
                   types TEXT NOT NULL);
CREATE TABLE change(id INTEGER PRIMARY KEY, shape INTEGER NOT NULL, vals BLOB NOT NULL);
)";

// An entry's values: the key values, then the old and the new value of each
// field, one after the other in one blob. Each is a tag and what it tags: a
// whole number as a variable-length integer (zigzag, seven bits a byte), a
// number as the eight bytes of its double, a text as its length and bytes.
// One column for all of them costs a fraction of a column each.
enum class Tag : char { Blank = 0, Whole = 1, Number = 2, Text = 3 };

constexpr std::size_t EntriesPerInsert = 32;

std::string InsertSql(std::size_t entries) {
    std::string sql = "INSERT INTO change VALUES (NULL, ?, ?)";
    for (std::size_t i = 1; i < entries; ++i)
        sql += ", (NULL, ?, ?)";
    return sql;
}

// How the shape takes a whole number: as a number of cents, as a truth value
// (0 or 1), or as itself.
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
// memory file: only this connection ever opens it, from one thread.
Connection OpenLog(const fs::path& file, int flags, const char* what) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8Text(file).c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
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

void PutVarint(std::string& out, std::uint64_t number) {
    for (; number >= 0x80; number >>= 7)
        out += static_cast<char>(number | 0x80);
    out += static_cast<char>(number);
}

void PutWhole(std::string& out, std::int64_t number) {
    out += static_cast<char>(Tag::Whole);
    PutVarint(out, (static_cast<std::uint64_t>(number) << 1) ^ static_cast<std::uint64_t>(number >> 63));
}

// Appends a value to an entry's blob and says how its shape takes it.
char PutValue(std::string& out, const Value& value) {
    if (const auto* b = std::get_if<bool>(&value)) {
        PutWhole(out, *b ? 1 : 0);
        return Truth;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        if (const auto cents = CentsOf(*d)) {
            PutWhole(out, *cents);
            return Cents;
        }
        char bytes[sizeof(double)];
        std::memcpy(bytes, d, sizeof bytes);
        out += static_cast<char>(Tag::Number);
        out.append(bytes, sizeof bytes);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        PutWhole(out, *i);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        out += static_cast<char>(Tag::Text);
        PutVarint(out, text->size());
        out += *text;
    } else {
        out += static_cast<char>(Tag::Blank);
    }
    return Plain;
}

// Reads the values of an entry's blob back; JournalError when it is cut short.
class ValueReader {
public:
    explicit ValueReader(std::string_view blob)
        : m_rest(blob) {}

    Value Next(char type) {
        switch (static_cast<Tag>(Byte())) {
        case Tag::Blank:
            return Value{};
        case Tag::Whole: {
            const std::uint64_t zigzag = Varint();
            const auto number =
                static_cast<std::int64_t>(zigzag >> 1) ^ -static_cast<std::int64_t>(zigzag & 1);
            if (type == Cents)
                return Value{static_cast<double>(number) / 100};
            if (type == Truth)
                return Value{number != 0};
            return Value{number};
        }
        case Tag::Number: {
            double number;
            std::memcpy(&number, Take(sizeof number).data(), sizeof number);
            return Value{number};
        }
        case Tag::Text:
            return Value{std::string(Take(Varint()))};
        }
        Damaged();
    }

    bool AtEnd() const { return m_rest.empty(); }

private:
    [[noreturn]] static void Damaged() { throw JournalError("Eine Änderung im Protokoll ist beschädigt"); }

    std::string_view Take(std::uint64_t size) {
        if (size > m_rest.size())
            Damaged();
        const std::string_view taken = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return taken;
    }

    char Byte() { return Take(1).front(); }

    std::uint64_t Varint() {
        std::uint64_t number = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(Byte());
            number |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (byte < 0x80)
                return number;
        }
        Damaged();
    }

    std::string_view m_rest;
};

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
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

// What the entries of one shape share: the record's table and the names of
// its key and changed fields, and how each column holds its value.
struct EntryShape {
    ChangeKind kind;
    std::int32_t mandant;
    std::string table;
    std::vector<std::string> keyFields;
    std::vector<std::string> fields;
    std::string types;
};

// The cheap comparisons first: most shapes differ in their types or table.
bool IsShapeOf(const EntryShape& shape, const RecordChange& change, const std::string& types) {
    return shape.kind == change.kind && shape.mandant == change.mandant && shape.types == types &&
           shape.table == change.table && shape.keyFields == change.keyFields &&
           shape.fields == change.fields;
}

// What the run hands the log's writer at once: the shapes its entries are
// the first of, up to EntriesPerInsert entries, and what to do after them.
struct Batch {
    enum class Then { Nothing, Commit, Finish };

    struct Entry {
        std::int64_t shape = 0;
        std::string values;
    };

    std::vector<std::pair<EntryShape, std::int64_t>> shapes;
    std::array<Entry, EntriesPerInsert> entries;
    std::size_t count = 0;
    Then then = Then::Nothing;
    std::uint64_t number = 0; // of the commit it asks for
};

// The log's file: its connection and statements, used by one thread at a time.
class LogFile {
public:
    LogFile(const fs::path& file, const JournalHeader& header)
        : m_file(file)
        , m_db(OpenLog(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "angelegt")) {
        Exec(db(), m_file, Schema, "angelegt");
        auto run = Prepare(db(), m_file, "INSERT INTO run VALUES (?, ?, ?, 0, ?, ?)", "angelegt");
        BindText(run.get(), 1, header.installation);
        BindText(run.get(), 2, header.version);
        BindText(run.get(), 3, TenantsText(header.mandanten));
        BindText(run.get(), 4, header.prices);
        BindText(run.get(), 5, header.rates);
        if (sqlite3_step(run.get()) != SQLITE_DONE)
            Fail(db(), m_file, "angelegt");
        // Into the file itself: the log file, truncated, stays.
        if (sqlite3_wal_checkpoint_v2(db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
            SQLITE_OK)
            Fail(db(), m_file, "angelegt");
        m_insertOne = Prepare(db(), m_file, InsertSql(1), "geschrieben");
        m_insertBatch = Prepare(db(), m_file, InsertSql(EntriesPerInsert), "geschrieben");
        m_shape = Prepare(db(), m_file, "INSERT INTO shape VALUES (?, ?, ?, ?, ?, ?, ?)", "geschrieben");
    }

    // Inserts the batch into the open group, then commits it when asked to.
    void Write(const Batch& batch) {
        Begin();
        for (const auto& [shape, id] : batch.shapes)
            InsertShape(shape, id);
        // A full batch in one statement, which costs a fraction of one
        // statement each; the rest of a group at its commit one by one.
        if (batch.count == EntriesPerInsert) {
            Insert(m_insertBatch.get(), batch, 0, EntriesPerInsert);
        } else {
            for (std::size_t i = 0; i < batch.count; ++i)
                Insert(m_insertOne.get(), batch, i, 1);
        }
        if (batch.then == Batch::Then::Finish)
            Exec(db(), m_file, "UPDATE run SET finished = 1", "geschrieben");
        if (batch.then != Batch::Then::Nothing) {
            m_open = false;
            Exec(db(), m_file, "COMMIT", "gesichert");
        }
    }

private:
    sqlite3* db() const { return m_db.get(); }

    void Begin() {
        if (m_open)
            return;
        Exec(db(), m_file, "BEGIN", "geschrieben");
        m_open = true;
    }

    void Insert(sqlite3_stmt* insert, const Batch& batch, std::size_t first, std::size_t count) {
        int parameter = 1;
        for (std::size_t i = first; i < first + count; ++i) {
            const Batch::Entry& entry = batch.entries[i];
            sqlite3_bind_int64(insert, parameter++, entry.shape);
            // Bound without a copy: the blob stays as it is until the step is done.
            sqlite3_bind_blob(insert, parameter++, entry.values.data(), static_cast<int>(entry.values.size()),
                              SQLITE_STATIC);
        }
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE)
            Fail(db(), m_file, "geschrieben");
    }

    void InsertShape(const EntryShape& shape, std::int64_t id) {
        sqlite3_stmt* statement = m_shape.get();
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, id);
        BindText(statement, 2, KindText(shape.kind));
        sqlite3_bind_int(statement, 3, shape.mandant);
        BindText(statement, 4, shape.table);
        BindText(statement, 5, Joined(shape.keyFields, FieldSeparator));
        BindText(statement, 6, Joined(shape.fields, FieldSeparator));
        BindText(statement, 7, shape.types);
        if (sqlite3_step(statement) != SQLITE_DONE)
            Fail(db(), m_file, "geschrieben");
    }

    fs::path m_file;
    Connection m_db;
    Statement m_insertOne;
    Statement m_insertBatch;
    Statement m_shape;
    bool m_open = false;
};

} // namespace

// The open log of one run. The run's thread turns each change into an entry;
// a writer thread of the log's own inserts the entries, a batch at a time, so
// that the run goes on converting meanwhile. Commit hands over what is left
// and waits until the writer has committed it: only then may the stores write.
class ChangeJournal::Log {
public:
    Log(const fs::path& file, const JournalHeader& header)
        : m_file(file, header)
        , m_filling(std::make_unique<Batch>())
        , m_writer([this] { WriteBatches(); }) {}

    // Undone groups are not written: like a run cut short before their commit.
    ~Log() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_handed.notify_all();
        m_writer.join();
    }

    void Add(const RecordChange& change) {
        if (change.keyFields.size() != change.key.size())
            throw JournalError("Der Schlüssel einer Änderung von " + change.table +
                               " passt nicht zu seinen Feldern");
        m_types.clear();
        Batch::Entry& entry = m_filling->entries[m_filling->count++];
        entry.values.clear();
        for (const Value& value : change.key)
            m_types += PutValue(entry.values, value);
        for (std::size_t i = 0; i < change.fields.size(); ++i) {
            m_types += PutValue(entry.values, change.before[i]);
            m_types += PutValue(entry.values, change.after[i]);
        }
        entry.shape = ShapeOf(change);
        m_open = true;
        if (m_filling->count == EntriesPerInsert)
            Hand(Batch::Then::Nothing);
    }

    std::uint64_t Ask() {
        if (m_open) {
            m_asked = Hand(Batch::Then::Commit);
            m_open = false;
        }
        return m_asked;
    }

    bool Durable(std::uint64_t commit) {
        const std::lock_guard lock(m_mutex);
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_committed >= commit;
    }

    void Commit() { WaitFor(Ask()); }

    void Finish() {
        m_asked = Hand(Batch::Then::Finish);
        m_open = false;
        WaitFor(m_asked);
    }

private:
    // The writer's queue holds at most MaxHanded batches; a run that gets
    // ahead of it waits. The writer is woken when WakeAt batches wait or a
    // commit is asked for, not for each batch: a wake costs more than a batch.
    static constexpr std::size_t MaxHanded = 64;
    static constexpr std::size_t WakeAt = 16;

    void WaitFor(std::uint64_t commit) {
        std::unique_lock lock(m_mutex);
        m_written.wait(lock, [&] { return m_committed >= commit || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    // Queues the filled batch and starts the next; the number of the commit
    // it asks for. A failure of the writer is the run's from here on.
    std::uint64_t Hand(Batch::Then then) {
        m_filling->then = then;
        m_filling->number = then == Batch::Then::Nothing ? 0 : ++m_commits;
        const std::uint64_t commit = m_filling->number;
        bool wake = commit != 0;
        {
            std::unique_lock lock(m_mutex);
            m_written.wait(lock, [&] { return m_queue.size() < MaxHanded || m_failure; });
            if (m_failure)
                std::rethrow_exception(m_failure);
            m_queue.push_back(std::move(m_filling));
            wake = wake || m_queue.size() >= WakeAt;
        }
        if (wake)
            m_handed.notify_one();
        m_filling = TakeBatch();
        return commit;
    }

    // A batch written before, with its buffers, or a new one.
    std::unique_ptr<Batch> TakeBatch() {
        std::unique_ptr<Batch> batch;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                batch = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!batch)
            batch = std::make_unique<Batch>();
        batch->shapes.clear();
        batch->count = 0;
        return batch;
    }

    // The writer thread: each batch in the order handed, until the log
    // closes; after a failure it writes no more.
    void WriteBatches() {
        bool failed = false;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_handed.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
            if (m_stopping)
                return;
            std::unique_ptr<Batch> batch = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            std::exception_ptr failure;
            if (!failed) {
                try {
                    m_file.Write(*batch);
                } catch (...) {
                    failure = std::current_exception();
                    failed = true;
                }
            }
            lock.lock();
            if (failure)
                m_failure = failure;
            else if (!failed && batch->number != 0)
                m_committed = batch->number;
            m_spare.push_back(std::move(batch));
            m_written.notify_all();
        }
    }

    // A run has a few dozen shapes: a search through them costs less than
    // building a key to look one up. A new shape goes with the batch of its
    // first entry.
    std::int64_t ShapeOf(const RecordChange& change) {
        // The newest first: those of the table being converted.
        for (auto shape = m_shapes.rbegin(); shape != m_shapes.rend(); ++shape)
            if (IsShapeOf(shape->first, change, m_types))
                return shape->second;
        const auto id = static_cast<std::int64_t>(m_shapes.size() + 1);
        m_shapes.push_back(
            {{change.kind, change.mandant, change.table, change.keyFields, change.fields, m_types}, id});
        m_filling->shapes.push_back(m_shapes.back());
        return id;
    }

    LogFile m_file; // the writer's alone once it runs

    // The run's thread alone.
    std::vector<std::pair<EntryShape, std::int64_t>> m_shapes;
    std::string m_types; // of the entry being added
    std::unique_ptr<Batch> m_filling;
    std::uint64_t m_commits = 0; // handed over
    std::uint64_t m_asked = 0;   // the last commit handed over
    bool m_open = false;         // entries added since it

    // Shared, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_handed;  // a batch was queued, or the log closes
    std::condition_variable m_written; // a batch was written, or the writer failed
    std::deque<std::unique_ptr<Batch>> m_queue;
    std::vector<std::unique_ptr<Batch>> m_spare;
    std::uint64_t m_committed = 0;
    std::exception_ptr m_failure;
    bool m_stopping = false;

    std::thread m_writer; // last: it starts once everything above is ready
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

std::uint64_t ChangeJournal::Ask() {
    return m_log->Ask();
}

bool ChangeJournal::Durable(std::uint64_t commit) {
    return m_log->Durable(commit);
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

namespace {

// Whether the journal's tables have the columns `query` names: journals of
// earlier versions lack some.
bool HasColumns(sqlite3* db, const char* query) {
    sqlite3_stmt* probe = nullptr;
    const bool prepared = sqlite3_prepare_v2(db, query, -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    return prepared;
}

// A journal written before its entries held their values in one blob has a
// column for each value (c1, c2, ...), each as SQLite's own value of its type
// (cents and truth values as whole numbers).
bool HoldsValuesInOneBlob(sqlite3* db) {
    return HasColumns(db, "SELECT vals FROM change");
}

std::string_view BlobOf(sqlite3_stmt* stmt, int column) {
    return {static_cast<const char*>(sqlite3_column_blob(stmt, column)),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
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

// The run of a journal written before it recorded its prices and rates has
// no columns for them: they read as empty.
const char* RunQuery(sqlite3* db) {
    return HasColumns(db, "SELECT prices, rates FROM run")
               ? "SELECT installation, version, tenants, finished, prices, rates FROM run"
               : "SELECT installation, version, tenants, finished, '', '' FROM run";
}

} // namespace

JournalContents ReadChangeJournal(const fs::path& file) {
    if (!IsLogFile(file))
        return ReadTextJournal(file);
    const Connection connection = OpenLog(file, SQLITE_OPEN_READWRITE, "gelesen");
    sqlite3* db = connection.get();
    JournalContents contents;
    const auto run = Prepare(db, file, RunQuery(db), "gelesen");
    if (sqlite3_step(run.get()) != SQLITE_ROW)
        throw JournalError("Die Datei ist kein Änderungsprotokoll der Mehrwertsteuer-Umstellung");
    contents.header = {ColumnText(run.get(), 0), ColumnText(run.get(), 1),
                       TenantsOf(ColumnText(run.get(), 2)), ColumnText(run.get(), 4),
                       ColumnText(run.get(), 5)};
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
    const bool inOneBlob = HoldsValuesInOneBlob(db);
    const auto change =
        Prepare(db, file,
                inOneBlob ? "SELECT shape, vals FROM change ORDER BY id" : "SELECT * FROM change ORDER BY id",
                "gelesen");
    const int shapeColumn = inOneBlob ? 0 : 1;
    int rc;
    while ((rc = sqlite3_step(change.get())) == SQLITE_ROW) {
        const auto found = shapes.find(sqlite3_column_int64(change.get(), shapeColumn));
        if (found == shapes.end())
            throw JournalError("Eine Änderung im Protokoll hat keine bekannte Form");
        RecordChange record = found->second;
        const std::string& type = types[found->first];
        ValueReader values(inOneBlob ? BlobOf(change.get(), 1) : std::string_view());
        int column = shapeColumn + 1;
        const auto next = [&](char valueType) {
            return inOneBlob ? values.Next(valueType) : ColumnValue(change.get(), column++, valueType);
        };
        std::size_t t = 0;
        for (Value& value : record.key)
            value = next(type[t++]);
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            record.before.push_back(next(type[t++]));
            record.after.push_back(next(type[t++]));
        }
        if (!values.AtEnd())
            throw JournalError("Eine Änderung im Protokoll hat mehr Werte als ihre Form");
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
