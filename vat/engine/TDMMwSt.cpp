#include "vat/engine/TDMMwSt.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"
#include "platform/installation/InstallationBackup.h"
#include "platform/table/WriteAhead.h"
#include "tools/ScopeExit.h"
#include "tools/Tools.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/journal/RecordEdit.h"

#include <stdexcept>

namespace zam {

namespace {

std::string orUnknown(const std::string& text) {
    return text.empty() ? "unbekannt" : text;
}

// "am 16.12.2026 um 05:52:23 Uhr" from the lock file's start time.
std::string startText(const std::string& start) {
    const auto blank = start.find(' ');
    if (blank == std::string::npos)
        return "am " + orUnknown(start);
    return "am " + start.substr(0, blank) + " um " + start.substr(blank + 1) + " Uhr";
}

std::string interruptedTaskText(const LockingTask& task, const RunLockHolder& holder) {
    return std::string("Es wurde eine unterbrochene ") + task.interrupted + " gefunden (Workstation \"" +
           orUnknown(holder.workstation) + "\", gestartet " + startText(holder.startTime) + ").\n\n" +
           task.resumption;
}

std::string unfinishedRestoreText(const std::filesystem::path& folder) {
    return "Eine Rücksicherung aus der Datensicherung \"" + orUnknown(os::displayPath(folder)) +
           "\" wurde nicht beendet: Die Daten sind nur teilweise zurückgespielt.\n\nSpielen Sie die "
           "Datensicherung erneut zurück, bevor jemand mit den Daten arbeitet (mwst-konsole --restore \"" +
           os::displayPath(folder) + "\"). Es wurde nichts geändert.";
}

std::string runLockHeldText(const RunLockHolder& holder) {
    return "Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation \"" +
           orUnknown(holder.workstation) + "\" (Benutzer " + orUnknown(holder.user) + ", gestartet " +
           startText(holder.startTime) +
           ").\n\nEs kann nur eine Umstellung zur Zeit laufen. Es wurde nichts geändert.";
}

const LockingTask Conversion{"Umstellung", "Sie wird jetzt vervollständigt."};

constexpr const char* RunNotStarted = "\n\nDie Umstellung wurde nicht gestartet. Es wurde nichts geändert.";

} // namespace

TDMMwSt::TDMMwSt()
    : TDMMwSt(DMMain(), DMTurboDB()) {
}

TDMMwSt::TDMMwSt(TDMMain& main, TDMTurboDB& turboDB)
    : m_main(main)
    , m_turboDB(turboDB) {
    for (const ConvertedTable& table : ConvertedTables())
        m_tables.push_back(MakeTable(table));
}

TDMMwSt::~TDMMwSt() = default;

std::unique_ptr<TTable> TDMMwSt::MakeTable(const ConvertedTable& table) const {
    std::unique_ptr<TTable> made;
    if (table.store == TableStore::Datanorm) {
        auto datanorm = std::make_unique<TTdbTable>();
        datanorm->Database = &m_turboDB.DatabaseTurboDB;
        made = std::move(datanorm);
    } else {
        made = std::make_unique<TTable>();
        made->DatabaseName = "VARNEX";
    }
    made->TableName = table.fileName;
    made->Name = table.componentName;
    return made;
}

TTable& TDMMwSt::Table(const ConvertedTable& table) {
    return *m_tables.at(static_cast<std::size_t>(&table - ConvertedTables().data()));
}

TTable& TDMMwSt::Table(const std::string& fileName) {
    const ConvertedTable* table = FindConvertedTable(fileName);
    if (!table)
        throw std::out_of_range("Die Umstellung verwendet keine Tabelle " + fileName);
    return Table(*table);
}

TTable& TDMMwSt::TableOf(TableRole role) {
    return Table(ConvertedTableOf(role));
}

std::optional<std::string> StartRefusal(const std::filesystem::path& systemDir) {
    if (const auto holder = LiveRunHolder(systemDir))
        return runLockHeldText(*holder);
    if (const auto folder = UnfinishedRestoreFolder(systemDir))
        return unfinishedRestoreText(*folder);
    return std::nullopt;
}

bool TakeRunLock(RunLock& lock, const LockingTask& task) {
    const RunLock::Outcome outcome = lock.Acquire();
    if (outcome == RunLock::Outcome::HeldElsewhere) {
        MsgTools().ShowError(runLockHeldText(lock.Holder()));
        return false;
    }
    if (const auto folder = UnfinishedRestoreFolder(lock.Path().parent_path());
        folder && task.purpose != LockPurpose::RestoreBackup) {
        MsgTools().ShowError(unfinishedRestoreText(*folder));
        return false;
    }
    if (outcome == RunLock::Outcome::TakenOver)
        MsgTools().ShowInfo(interruptedTaskText(task, lock.Holder()));
    return true;
}

std::optional<std::string> TDMMwSt::StartRefusal() const {
    return zam::StartRefusal(m_main.GetSystemDir());
}

bool TDMMwSt::Execute(const std::vector<std::int32_t>& mandanten, const RunRates& rates, RunScope scope) {
    if (!DialogFactory)
        throw std::logic_error("TDMMwSt::Execute ohne Schlüsseldialog");
    m_reportedErrors = 0;
    m_summary = {};
    m_journalFile.clear();
    // Before anything is written, the key dialogs included: they create keys.
    RunLock lock(m_main.GetSystemDir());
    if (!TakeRunLock(lock, Conversion))
        return false;
    const std::vector<std::string> problems = CheckRun(mandanten, scope);
    if (!problems.empty()) {
        MsgTools().ShowError(CheckProblemsText(problems));
        return false;
    }
    CompleteInterruptedRuns();
    if (KeepsJournal && !OpenJournal(RunJournalHeader(mandanten, rates)))
        return false;
    ScopeExit closeJournal([this] { CloseJournal(); });
    // Every store makes the journal durable before it writes what it was given.
    setWriteAheadLog({[this] { SyncJournal(); }, [this] { return m_journal ? m_journal->Ask() : 0; },
                      [this](std::uint64_t commit) { return !m_journal || m_journal->Durable(commit); }});
    ScopeExit noWriteAhead([] { setWriteAheadLog({}); });
    ScopeExit releaseKeys([this] { m_runKeys.clear(); });
    PriceModeOfRun = rates.prices;
    for (const std::int32_t mandant : mandanten) {
        if (!SelectKeys(mandant, rates.changes))
            return false;
        // A pair with an unknown key would rewrite records to or from key -1.
        if (!KeysComplete(m_runKeys.back())) {
            MsgTools().ShowError("Für Mandant " + std::to_string(mandant) +
                                 " konnten die Steuerschlüssel nicht bestimmt werden. "
                                 "Die Umstellung wird abgebrochen." +
                                 (m_dialogError.empty() ? "" : "\n\nUrsache: " + m_dialogError));
            return false;
        }
    }
    for (std::size_t i = 0; i < mandanten.size(); ++i)
        ConvertTenant(mandanten[i], m_runKeys[i], scope);
    // Every table is closed, so durable: the next run has nothing to complete.
    if (m_journal)
        m_journal->Finish();
    if (OnRunFinished)
        OnRunFinished();
    return true;
}

bool TDMMwSt::SelectKeys(std::int32_t mandant, const std::vector<RateChange>& changes) {
    ReportTableStart();
    TMwStKeys keys = MwStKeysFor(mandant, changes);
    m_main.SelectMandant(mandant);
    TTable& taxKeys = TableOf(TableRole::TaxKeys);
    ProposeKeys(taxKeys, keys);
    const std::unique_ptr<KeyDialog> dialog = DialogFactory();
    dialog->BeforeKeyPosted = [this, mandant](TTable& taxKeys) { Report(NewRecordChange(taxKeys, mandant)); };
    m_dialogError.clear();
    try {
        const std::string name = m_main.TableStMand.FieldByName("Name 1").AsString();
        dialog->Setup(mandant, name, taxKeys, keys);
        if (!dialog->ShowModal())
            return false;
        keys = dialog->GetKeys();
    } catch (const std::exception& e) {
        // A dialog that cannot be prepared or read back is dropped; the record
        // goes on as far as it got, and Execute refuses it, with this cause,
        // when a key is missing.
        m_dialogError = e.what();
    }
    m_runKeys.push_back(keys);
    return true;
}

JournalHeader TDMMwSt::RunJournalHeader(const std::vector<std::int32_t>& mandanten,
                                        const RunRates& rates) const {
    return {m_main.GetProgramDir(), SystemTools().GetFileVersionString(programFile()), mandanten,
            PriceModeName(rates.prices), RateChangesName(rates.changes)};
}

bool TDMMwSt::OpenJournal(const JournalHeader& header) {
    try {
        m_journal = std::make_unique<ChangeJournal>(m_main.GetSystemDir(), header);
    } catch (const JournalError& e) {
        MsgTools().ShowError(e.what() + std::string(RunNotStarted));
        return false;
    }
    m_journalFile = m_journal->Path();
    return true;
}

// A run that changed nothing leaves no journal behind. One that an error cut
// short stays unfinished (Execute finishes the others): the next run completes it.
void TDMMwSt::CloseJournal() {
    if (!m_journal)
        return;
    if (m_journal->Changes() == 0) {
        m_journal->Discard();
        m_journalFile.clear();
    }
    m_journal.reset();
}

// The journal takes the change into its open group, which is durable before
// any store writes the change (the write-ahead log).
void TDMMwSt::Report(const RecordChange& change) {
    m_summary.Add(change);
    if (OnValueChange)
        for (const ValueChange& value : ValueChangesOf(change))
            OnValueChange(value);
    if (m_journal)
        m_journal->Add(change);
}

void TDMMwSt::PostReported(TTable& table, RecordEdit& edit, RecordRole role,
                           const std::vector<TField*>& grossPrices, const std::vector<TField*>& netPrices) {
    const RecordChange change = edit.Change(m_main.CurrentMandant);
    m_summary.AddRecord(m_main.CurrentMandant, table.TableName, role, static_cast<int>(change.fields.size()),
                        {edit.ChangedAmong(grossPrices), edit.ChangedAmong(netPrices)});
    if (!change.fields.empty())
        Report(change);
    table.Post();
}

// Before a write that passes no store (a settings file), and before a store
// writes (the write-ahead log): the journal's open group becomes durable
// first. The wait for the journal's writer and its sync repeats the last
// progress, as the stores' long work does.
void TDMMwSt::SyncJournal() {
    if (!m_journal)
        return;
    StoreHeartbeat::Beating([this] { m_journal->Commit(); });
    StoreHeartbeat::RethrowFailure();
}

void TDMMwSt::ReportTableStart() {
    if (OnTableStart)
        OnTableStart();
}

void TDMMwSt::ConvertTenant(std::int32_t mandant, const TMwStKeys& keys, RunScope scope) {
    m_main.SelectMandant(mandant);
    m_turboDB.OpenDatanormDatabase(m_main.GetMandantDir());
    // A pair with a key still -1 is never applied (Execute refuses such tenants).
    std::vector<TMwStKeyPair> pairs;
    for (const TMwStKeyPair& pair : keys.Pairs)
        if (pair.Complete())
            pairs.push_back(pair);
    for (const TMwStKeyPair& pair : pairs)
        ConvertSettings(pair.FromKey, pair.ToKey, mandant, pair.ToPercent, SettingsScope::WorkstationFile);
    if (scope == RunScope::SettingsOnly)
        return;
    for (const TMwStKeyPair& pair : pairs)
        ConvertMasterData(mandant, pair.FromKey, pair.ToKey, pair.FromPercent, pair.ToPercent);
}

} // namespace zam
