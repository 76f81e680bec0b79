#pragma once

#include "platform/datanorm/StoreHeartbeat.h"
#include "platform/installation/RunLock.h"
#include "platform/table/Table.h"
#include "vat/engine/ConvertedTables.h"
#include "vat/engine/KeyDialog.h"
#include "vat/engine/RunSummary.h"
#include "vat/engine/TMwStKeys.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/journal/ValueChange.h"

#include <filesystem>
#include <memory>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zam {

class RecordEdit;
class TDMMain;
class TDMTurboDB;
class TField;

// Which settings ConvertSettings converts: this workstation's settings file of
// the tenant, or the tenant's settings tables and the files its password query names.
enum class SettingsScope { WorkstationFile, TenantAndUsers };

// The switch-over engine: key pairs per tenant, the conversion of settings and
// master data, and the run over the selected tenants. Every table of the
// conversion (ConvertedTables) is opened on the alias "VARNEX", so it works on
// the tenant bound last; the Datanorm store on the tenant's Datanorm database.
class TDMMwSt {
public:
    using NotifyEvent = std::function<void()>;
    using ProgressEvent =
        std::function<void(int total, int current, std::int32_t mandant, const std::string& tableName,
                           long double oldPercent, long double newPercent)>;
    using CheckProgressEvent =
        std::function<void(int total, int current, std::int32_t mandant, const std::string& tableName)>;
    using FieldNames = zam::FieldNames;
    using ChangeEvent = std::function<void(const ValueChange& change)>;

    // The process-wide data modules DMMain() and DMTurboDB().
    TDMMwSt();
    TDMMwSt(TDMMain& main, TDMTurboDB& turboDB);
    ~TDMMwSt();
    TDMMwSt(const TDMMwSt&) = delete;
    TDMMwSt& operator=(const TDMMwSt&) = delete;

    // Confirms the keys of every tenant (one dialog each), then converts them
    // in order. First it takes the run lock and checks the installation
    // (CheckRun). False, after saying why, when another run holds the lock,
    // the check found problems, a dialog was cancelled or a tenant's keys
    // could not be determined; nothing is converted then. Other errors escape.
    // Every value it changes goes to OnValueChange and, before it is written,
    // to the run's change journal (JournalFile); a journal that cannot be
    // created refuses the run, after saying why.
    // `rates` gives the changes of rate, one key pair each, and the price mode.
    bool Execute(const std::vector<std::int32_t>& mandanten, const RunRates& rates, RunScope scope);
    // False runs without a change journal: only the benchmark does, to measure what the journal costs.
    bool KeepsJournal = true;
    // Checks, writing nothing, every table and file that such a run will touch
    // in every tenant and the free space it needs. Returns the problems found,
    // one line each ("Mandant 3, ARTIKEL.DB: cause"); empty when all is well.
    // The same for every change of rate and price mode.
    std::vector<std::string> CheckRun(const std::vector<std::int32_t>& mandanten, RunScope scope);
    // Why nothing may start on the installation right now (a run that holds
    // the lock, a restore that did not finish), if anything; writes nothing.
    // A check outside a run asks first, because opening a table completes or
    // rolls back the interrupted writes it finds.
    std::optional<std::string> StartRefusal() const;
    bool SelectKeys(std::int32_t mandant, const std::vector<RateChange>& changes);
    void ConvertTenant(std::int32_t mandant, const TMwStKeys& keys, RunScope scope);

    // The settings of `scope` that name tax keys.
    void ConvertSettings(std::int32_t fromKey, std::int32_t toKey, std::int32_t mandant,
                         long double toPercent, SettingsScope scope);
    void ConvertSettingsFile(const std::string& path, std::int32_t fromKey, std::int32_t toKey);

    // One pass over the master data for one pair; reports its own errors. The
    // prices of PriceModeOfRun stay.
    void ConvertMasterData(std::int32_t mandant, std::int32_t oldKey, std::int32_t newKey,
                           long double oldPercent, long double newPercent);
    void ConvertTable(TTable& table, std::int32_t oldKey, std::int32_t newKey, long double oldPercent,
                      long double newPercent, const std::string& keyField, const std::string& percentField,
                      const FieldNames& netFields, const FieldNames& grossFields);
    void ConvertDetailTable(TTable& detail, const Value& identnummer, long double newPercent,
                            const FieldNames& netFields, const FieldNames& grossFields);
    void SetGrossPrice(TField& gross, double net, long double percent);
    void SetNetPrice(TField& net, double gross, long double percent);
    // Which prices stay in a run's master data; Execute sets it to that of its rates.
    PriceMode PriceModeOfRun = PriceMode::KeepNet;
    // The detail tables whose gross prices a record of `table` carries along.
    std::vector<TTable*> DetailTablesOf(const TTable& table);
    // The table of the conversion named `name` (without regard to case);
    // JournalError when the conversion has none of that name.
    TTable& TableNamed(const std::string& name);
    // Completes the runs that were cut short (their journals are unfinished):
    // what a journal says was to be written and is not on disk is written,
    // then the journal is marked finished. Before a run or an undo starts.
    void CompleteInterruptedRuns();

    // Conversion errors reported by ConvertMasterData since the last Execute began.
    int ReportedErrors() const { return m_reportedErrors; }
    // The change journal of the last run that changed anything; empty when none did.
    const std::filesystem::path& JournalFile() const { return m_journalFile; }
    // The first line of the journal of a run over `mandanten` with `rates`.
    JournalHeader RunJournalHeader(const std::vector<std::int32_t>& mandanten, const RunRates& rates) const;
    // What the last run changed, per tenant and table.
    const RunSummary& Summary() const { return m_summary; }

    // Before each table or settings file the run checks or converts, the
    // tax key table of a tenant's key dialog included.
    NotifyEvent OnTableStart;
    // Per record; and while a table opens or closes or the Datanorm store
    // works at length, again with the numbers of the last one (0 of 0 before
    // the first).
    ProgressEvent OnProgress;
    NotifyEvent OnRunFinished;
    // The table the check before a run reads; the Datanorm store's check, which
    // counts nothing, repeats 0 of 0 while it works at length.
    CheckProgressEvent OnCheckProgress;
    NotifyEvent OnCheckFinished;
    ChangeEvent OnValueChange;      // each value before it is written
    KeyDialogFactory DialogFactory; // creates the key dialog of each tenant
    // The longest a table's open or close, or the Datanorm store's work, goes
    // without a progress event.
    std::chrono::milliseconds HeartbeatInterval = StoreHeartbeat::DefaultInterval;

    // The engine's table of one of ConvertedTables().
    TTable& Table(const ConvertedTable& table);
    // The engine's table of a file name of ConvertedTables(), in any letter
    // case; std::out_of_range for another name.
    TTable& Table(const std::string& fileName);

private:
    struct DetailPass;
    std::vector<DetailPass> DetailPassesOf(const TTable& table);
    bool DatanormStoreToConvert() const;
    void ConvertUserSettingsFiles(std::int32_t fromKey, std::int32_t toKey, bool passwordQuery,
                                  const std::string& workstationFile);
    std::vector<std::string> UserSettingsFiles(bool passwordQuery, const std::string& workstationFile);
    std::string WorkstationSettingsFile() const;
    struct RunCheck;
    bool OpenJournal(const JournalHeader& header);
    void CloseJournal();
    void Report(const RecordChange& change);
    void Redo(const RecordChange& change, std::vector<TTable*>& open);
    // Reports the record's changes, counts it in the summary as `role` (with
    // the gross and net prices among those given that it changes) and posts it.
    void PostReported(TTable& table, RecordEdit& edit, RecordRole role,
                      const std::vector<TField*>& grossPrices = {},
                      const std::vector<TField*>& netPrices = {});
    void SyncJournal();
    void ReportTableStart();
    void ConvertSettingsRecord(const ConvertedTable& settings, std::int32_t fromKey, std::int32_t toKey,
                               long double toPercent);
    std::unique_ptr<TTable> MakeTable(const ConvertedTable& table) const;
    // The one table of `role` (the tax keys, the users).
    TTable& TableOf(TableRole role);
    bool ToConvert(const ConvertedTable& table);

    TDMMain& m_main;
    TDMTurboDB& m_turboDB;
    std::vector<std::unique_ptr<TTable>> m_tables; // one for each of ConvertedTables(), in its order
    std::vector<TMwStKeys> m_runKeys;
    int m_reportedErrors = 0;
    std::string m_dialogError;                // why the last key dialog could not be prepared
    std::unique_ptr<ChangeJournal> m_journal; // while a run converts
    std::filesystem::path m_journalFile;
    RunSummary m_summary;
};

// Why nothing may start on the installation with this system directory right
// now, if anything: a run that holds its lock, or a restore that did not
// finish. Writes nothing.
std::optional<std::string> StartRefusal(const std::filesystem::path& systemDir);

// Whether a task may go on over a restore that did not finish: only the
// restore itself may (running it again completes it).
enum class LockPurpose { ChangeData, RestoreBackup };

// A task that writes the installation, as the run lock's notice about an
// interrupted task names it.
struct LockingTask {
    const char* interrupted; // what the interrupted task may have been ("Umstellung oder Rücknahme")
    const char* resumption;  // what this task does about it
    LockPurpose purpose = LockPurpose::ChangeData;
};

// Takes the run lock for `task`. False, after saying why, when a live run
// holds it or a restore did not finish that the task may not go on over.
// When it takes over the lock of an interrupted task it says so first.
bool TakeRunLock(RunLock& lock, const LockingTask& task);

// The one error a task refused by CheckRun shows: its refusal ("Die Rücknahme
// wird nicht gestartet") and every problem found.
std::string CheckProblemsText(const std::string& refusal, const std::vector<std::string>& problems);
// That of a refused run.
std::string CheckProblemsText(const std::vector<std::string>& problems);

} // namespace zam
