#include "platform/Database.h"

#include "platform/FileSystem.h"
#include "platform/Table.h"
#include "platform/TableError.h"
#include "platform/TableSchema.h"
#include "platform/paradox/ParadoxStore.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace zam {

namespace {

// The value of "PATH=" in the parameter list (key without regard to case).
std::string pathParameter(const std::vector<std::string>& params) {
    for (const auto& param : params) {
        const auto eq = param.find('=');
        if (eq != std::string::npos && equalsNoCase(param.substr(0, eq), "PATH"))
            return param.substr(eq + 1);
    }
    return {};
}

class StandardDirectoryDriver final : public TableDriver {
public:
    explicit StandardDirectoryDriver(std::filesystem::path directory)
        : m_directory(std::move(directory)) {}

    std::unique_ptr<RecordStore> OpenTable(TTable& table) override {
        return openParadoxStore(requireTableFile(m_directory, table.TableName));
    }
    void ReleaseTable(TTable&) override {}
    bool HasTable(const std::string& tableName) override {
        return findTableFile(m_directory, tableName).has_value();
    }

private:
    std::filesystem::path m_directory;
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
    if (!equalsNoCase(DriverName, "Standard"))
        throw TableError(DatabaseName, "Treiber '" + DriverName + "' wird nicht unterstützt");
    const std::string path = pathParameter(Params);
    // An empty PATH would otherwise mean the working directory.
    if (path.empty())
        throw TableError(DatabaseName, "Kein Verzeichnis (PATH) angegeben");
    const auto dir = resolveNoCase(path);
    std::error_code ec;
    if (!dir || !std::filesystem::is_directory(*dir, ec))
        throw TableError(DatabaseName, "Das Verzeichnis '" + path + "' existiert nicht");
    if (const TDatabase* other = Session().FindDatabase(DatabaseName); other && other != this)
        throw TableError(DatabaseName, "Eine Datenbank dieses Namens ist bereits geöffnet");
    m_directory = dir->string();
    m_connected = true;
    Session().Register(this);
}

void TDatabase::Close() {
    if (!m_connected)
        return;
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
    auto store = openParadoxStore(requireTableFile(m_directory, table.TableName));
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

std::unique_ptr<TableDriver> directoryDriver(const std::string& path) {
    if (path.empty() || !std::filesystem::path(path).is_absolute())
        return nullptr;
    auto directory = resolveNoCase(path);
    if (!directory)
        return nullptr;
    return std::make_unique<StandardDirectoryDriver>(std::move(*directory));
}

TSession& Session() {
    // Never destroyed: databases of other static objects unregister at exit.
    static TSession* session = new TSession;
    return *session;
}

} // namespace zam
