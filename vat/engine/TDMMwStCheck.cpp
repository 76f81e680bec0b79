// The check before a run: every table and file the run will touch, in every
// tenant, read once and judged before anything is written.
#include "vat/engine/TDMMwSt.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/datanorm/DatanormCheck.h"
#include "platform/datanorm/DatanormStore.h"
#include "platform/files/FileAccess.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/installation/RunLock.h"
#include "platform/paradox/ParadoxCheck.h"
#include "tools/BeatingCall.h"
#include "tools/ScopeExit.h"
#include "tools/Text.h"

#include <filesystem>
#include <future>
#include <map>

namespace zam {

namespace fs = std::filesystem;

namespace {

// Progress during the check, every 1,000 records: a few milliseconds of reading.
constexpr int ProgressStep = 1000;
// The lock file and what the file system needs besides the estimate.
constexpr std::uintmax_t Reserve = 1024 * 1024;
constexpr std::uintmax_t JournalBytesPerTableByte = 8;

std::uintmax_t SizeOf(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

std::string Kilobytes(std::uintmax_t bytes) {
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

} // namespace

std::string CheckProblemsText(const std::string& refusal, const std::vector<std::string>& problems) {
    std::string text =
        refusal + ", weil die Prüfung der Daten Probleme gefunden hat.\nEs wurde nichts geändert.\n";
    for (const std::string& problem : problems)
        text += "\n" + problem;
    return text;
}

std::string CheckProblemsText(const std::vector<std::string>& problems) {
    return CheckProblemsText("Die Umstellung wird nicht gestartet", problems);
}

struct TDMMwSt::RunCheck {
    struct Space {
        std::uintmax_t needed = 0;
        std::uintmax_t available = 0;
        fs::path where;
    };

    TDMMwSt& engine;
    RunScope scope;
    std::vector<std::string> problems;
    std::map<std::uintmax_t, Space> space; // by device

    void Tenant(std::int32_t mandant) {
        engine.m_main.SelectMandant(mandant);
        const fs::path dir = engine.m_main.GetMandantDir();
        const ConvertedTable& taxKeys = ConvertedTableOf(TableRole::TaxKeys);
        Table(mandant, dir, taxKeys);
        NeedForAppending(dir, taxKeys.fileName);
        const std::string workstationFile = engine.WorkstationSettingsFile();
        SettingsFile(mandant, workstationFile);
        if (scope == RunScope::SettingsOnly)
            return;
        // The store's check counts nothing, and much of it is one call into
        // SQLite: it runs on a thread of its own, on a connection of its own,
        // beside the checks of the tenant's tables.
        const auto store = TDMTurboDB::DatanormStoreFileOf(dir.string());
        std::future<std::vector<std::string>> storeCheck;
        if (store)
            storeCheck = std::async(std::launch::async,
                                    [file = *store] { return CheckDatanormStore(file, kDatanormTableName); });
        for (const ConvertedTable& table : ConvertedTables())
            if (table.store == TableStore::Paradox && &table != &taxKeys &&
                (!table.mayBeAbsent || findEntryNoCase(dir, table.fileName)))
                Table(mandant, dir, table);
        UserSettingsFiles(mandant, workstationFile);
        if (store) {
            for (const std::string& cause : DatanormStoreReportingProgress(mandant, storeCheck))
                Report(mandant, store->filename().string(), cause);
            // Until a checkpoint the store's log may hold a copy of every page changed.
            Need(*store, SizeOf(*store));
            NeedForJournal(*store);
        }
    }

    // Until the store's check is done, this thread reports that it goes on.
    std::vector<std::string> DatanormStoreReportingProgress(std::int32_t mandant,
                                                            std::future<std::vector<std::string>>& check) {
        const auto progress = [&] {
            if (engine.OnCheckProgress)
                engine.OnCheckProgress(0, 0, mandant, kDatanormFileName);
        };
        progress();
        return WaitBeating(check, progress, engine.HeartbeatInterval);
    }

    void Table(std::int32_t mandant, const fs::path& dir, const ConvertedTable& table) {
        const fs::path file = findEntryNoCase(dir, table.fileName).value_or(dir / table.fileName);
        engine.ReportTableStart();
        const auto progress = [&](int total, int current) {
            if (current % ProgressStep == 0 && engine.OnCheckProgress)
                engine.OnCheckProgress(total, current, mandant, table.fileName);
        };
        for (const std::string& cause : CheckParadoxTable(file, table.Use(), progress))
            Report(mandant, file.filename().string(), cause);
        if (table.Use() == FileUse::Update)
            NeedForJournal(file);
    }

    // The change journal's lines of a table: at most one line of a few dozen
    // bytes for each changed field of a record, bounded by eight times the
    // table's size (a demo tenant's journal takes about five).
    void NeedForJournal(const fs::path& table) {
        Need(engine.m_main.GetSystemDir(), JournalBytesPerTableByte * SizeOf(table));
    }

    void UserSettingsFiles(std::int32_t mandant, const std::string& workstationFile) {
        TTable& stMand = engine.m_main.TableStMand;
        try {
            if (!stMand.FindKey({Value{std::int64_t{mandant}}}))
                return;
            const bool passwordQuery = stMand.FieldByName("Kennwort").AsBoolean();
            for (const std::string& file : engine.UserSettingsFiles(passwordQuery, workstationFile))
                if (file != workstationFile)
                    SettingsFile(mandant, file);
        } catch (const std::exception& e) {
            Report(mandant, ConvertedTableOf(TableRole::Users).fileName, e.what());
        }
    }

    void SettingsFile(std::int32_t mandant, const std::string& path) {
        const auto file = resolveNoCase(path);
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec))
            return; // a missing settings file is skipped by the run
        for (const std::string& cause : CheckSettingsFile(*file))
            Report(mandant, file->filename().string(), cause);
        // The ini writer writes a whole new copy before it replaces the file.
        Need(*file, SizeOf(*file));
    }

    // A new key may add a block to the table, and the rebuilt index files
    // are written beside the old ones before they replace them: room for the
    // table and its index files twice over.
    void NeedForAppending(const fs::path& dir, const std::string& tableName) {
        std::uintmax_t bytes = 0;
        std::error_code ec;
        const std::string stem = fs::path(tableName).stem().string();
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (equalsNoCase(it->path().stem().string(), stem))
                bytes += SizeOf(it->path());
        Need(dir, 2 * bytes);
    }

    void Need(const fs::path& path, std::uintmax_t bytes) {
        const auto free = FreeSpaceAt(path);
        if (!free)
            return;
        Space& s = space[free->device];
        std::error_code ec;
        if (s.where.empty())
            s.where = fs::is_directory(path, ec) ? path : path.parent_path();
        s.available = free->available;
        s.needed += bytes;
    }

    void ReportSpace() {
        for (const auto& [device, s] : space)
            if (s.needed + Reserve > s.available)
                problems.push_back("Datenträger mit " + os::displayPath(s.where) +
                                   ": zu wenig freier Speicherplatz (benötigt etwa " +
                                   Kilobytes(s.needed + Reserve) + ", frei " + Kilobytes(s.available) + ")");
    }

    void Report(std::int32_t mandant, const std::string& file, const std::string& cause) {
        problems.push_back("Mandant " + std::to_string(mandant) + ", " + file + ": " + cause);
    }
};

// Disk space estimate: Paradox records are rewritten in place and need none;
// a tax key table may grow and gets its index files rebuilt (twice its files);
// every settings file is copied once by the ini writer (its size); the
// Datanorm store's log may hold every page (its size); the change journal in
// the system directory takes up to eight times each converted table; plus a reserve of 1 MB
// per file system for the lock file and the file system's own needs.
// Every change of rate touches the same tables and files: the rates do not change the check.
std::vector<std::string> TDMMwSt::CheckRun(const std::vector<std::int32_t>& mandanten, RunScope scope) {
    RunCheck check{*this, scope, {}, {}};
    const ScopeExit finished([this] {
        if (OnCheckFinished)
            OnCheckFinished();
    });
    for (const std::int32_t mandant : mandanten) {
        try {
            check.Tenant(mandant);
        } catch (const std::exception& e) {
            check.problems.push_back("Mandant " + std::to_string(mandant) + ": " + e.what());
        }
    }
    check.Need(m_main.GetSystemDir(), 0);
    check.ReportSpace();
    return check.problems;
}

} // namespace zam
