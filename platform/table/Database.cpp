/*
 * Connects tables to the files of a directory, either through a named database or through an
 * absolute path. Opening a database takes its driver's store opener from the process-wide session,
 * checks the PATH directory and registers the database last, so that tables can find it by name. A
 * table opened through the database stays in m_tables until it is released, which lets Close shut
 * the open tables before the name leaves the session. A driver must be registered with the session
 * before a database or a directory path can use it.
 */
#include "platform/table/Database.h"

#include "platform/files/FileSystem.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"
#include "platform/table/TableSchema.h"
#include "tools/Text.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace zam {

namespace {

// The value of "PATH=" in the parameter list (key without regard to case).
std::string pathParameter(const std::vector<std::string>& params) {
    for (const auto& param : params) {
        // Entries without "=" are skipped and the first match wins, even with an empty value. Only
        // the first "=" splits the entry, so "path=/data/a=b" gives "/data/a=b".
        const auto eq = param.find('=');
        if (eq != std::string::npos && equalsNoCase(param.substr(0, eq), "PATH"))
            return param.substr(eq + 1);
    }
    return {};
}

// Serves tables straight from one directory without a database. It keeps no list of its open
// tables, so ReleaseTable has nothing to undo.
class StandardDirectoryDriver final : public TableDriver {
public:
    StandardDirectoryDriver(std::filesystem::path directory, StoreOpener openStore)
        : m_directory(std::move(directory))
        , m_openStore(openStore) {}

    std::unique_ptr<RecordStore> OpenTable(TTable& table) override {
        return m_openStore(requireTableFile(m_directory, table.TableName));
    }
    void ReleaseTable(TTable&) override {}
    bool HasTable(const std::string& tableName) override {
        return findTableFile(m_directory, tableName).has_value();
    }

private:
    std::filesystem::path m_directory;
    StoreOpener m_openStore;
};

} // namespace

TDatabase::TDatabase() = default;

TDatabase::~TDatabase() {
    try {
        Close();
    } catch (...) {
        // Nobody to report a failed close to from a destructor.
    }
}

void TDatabase::Open() {
    if (m_connected)
        return;
    if (DatabaseName.empty())
        throw TableError(DatabaseName, "Kein Datenbankname angegeben");
    const StoreOpener openStore = Session().Driver(DriverName);
    if (!openStore)
        throw TableError(DatabaseName, "Treiber '" + DriverName + "' wird nicht unterstützt");
    const std::string path = pathParameter(Params);
    // An empty PATH would otherwise mean the working directory.
    if (path.empty())
        throw TableError(DatabaseName, "Kein Verzeichnis (PATH) angegeben");
    const auto dir = resolveNoCase(path);
    std::error_code ec;
    if (!dir || !std::filesystem::is_directory(*dir, ec))
        throw TableError(DatabaseName, "Das Verzeichnis '" + path + "' existiert nicht");
    // Names are compared without regard to case, so a second database "KUNDEN" is refused while
    // "Kunden" is open.
    if (const TDatabase* other = Session().FindDatabase(DatabaseName); other && other != this)
        throw TableError(DatabaseName, "Eine Datenbank dieses Namens ist bereits geöffnet");
    // The members change only after the checks have passed, so a failed Open leaves the database
    // closed and it can be tried again.
    m_directory = dir->string();
    m_openStore = openStore;
    m_connected = true;
    Session().Register(this);
}

void TDatabase::Close() {
    if (!m_connected)
        return;
    // A table that fails to close must not keep the database registered. The exception is held
    // until the name is gone and the state is reset, then passed on to the caller.
    std::exception_ptr failure;
    try {
        CloseDataSets();
    } catch (...) {
        failure = std::current_exception();
    }
    Session().Unregister(this);
    m_connected = false;
    m_directory.clear();
    if (failure)
        std::rethrow_exception(failure);
}

bool TDatabase::Connected() const {
    return m_connected;
}

void TDatabase::CloseDataSets() {
    m_tables.CloseAll();
}

std::string TDatabase::Directory() const {
    return m_directory;
}

std::unique_ptr<RecordStore> TDatabase::OpenTable(TTable& table) {
    // The table is listed only once its store exists, so an exception here leaves no entry behind
    // in m_tables.
    auto store = m_openStore(requireTableFile(m_directory, table.TableName));
    m_tables.Add(table);
    return store;
}

void TDatabase::ReleaseTable(TTable& table) {
    m_tables.Remove(table);
}

bool TDatabase::HasTable(const std::string& tableName) {
    return findTableFile(m_directory, tableName).has_value();
}

const std::vector<TTable*>& TDatabase::DataSets() const {
    return m_tables.List();
}

TDatabase* TSession::FindDatabase(const std::string& name) const {
    // The session holds plain pointers and does not own the databases. They stay valid because
    // TDatabase::Close, which the destructor also calls, unregisters them.
    for (TDatabase* db : m_databases) {
        if (equalsNoCase(db->DatabaseName, name))
            return db;
    }
    return nullptr;
}

void TSession::Register(TDatabase* db) {
    if (std::find(m_databases.begin(), m_databases.end(), db) == m_databases.end())
        m_databases.push_back(db);
}

void TSession::Unregister(TDatabase* db) {
    m_databases.erase(std::remove(m_databases.begin(), m_databases.end(), db), m_databases.end());
}

void TSession::RegisterDriver(const std::string& driverName, StoreOpener open) {
    // Registering a known name again replaces its opener. Databases that are already open keep the
    // opener they took in Open.
    for (auto& [name, opener] : m_drivers) {
        if (equalsNoCase(name, driverName)) {
            opener = open;
            return;
        }
    }
    m_drivers.emplace_back(driverName, open);
}

StoreOpener TSession::Driver(const std::string& driverName) const {
    for (const auto& [name, opener] : m_drivers) {
        if (equalsNoCase(name, driverName))
            return opener;
    }
    return nullptr;
}

std::unique_ptr<TableDriver> directoryDriver(const std::string& path) {
    const StoreOpener openStore = Session().Driver(StandardDriver);
    // A relative path is refused, so the name of a database that is not open, such as "Kunden", is
    // not taken for a folder below the working directory.
    if (!openStore || path.empty() || !std::filesystem::path(path).is_absolute())
        return nullptr;
    auto directory = resolveNoCase(path);
    if (!directory)
        return nullptr;
    return std::make_unique<StandardDirectoryDriver>(std::move(*directory), openStore);
}

TSession& Session() {
    // Never destroyed: databases of other static objects unregister at exit.
    static TSession* session = new TSession;
    return *session;
}

} // namespace zam
