#include "vat/engine/TDMMwSt.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/Workstation.h"
#include "platform/installation/InstallationBackup.h"
#include "tools/ScopeExit.h"
#include "tools/Tools.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/journal/RecordEdit.h"

#include <stdexcept>

namespace zam {

namespace {

void Bind(TTable& table, const char* tableName, const char* componentName) {
    table.DatabaseName = "VARNEX";
    table.TableName = tableName;
    table.Name = componentName;
}

bool KeysComplete(const TMwStKeys& keys) {
    return StandardPairComplete(keys) && (keys.FromKey2 == -1 || ReducedPairComplete(keys));
}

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

std::string interruptedRunText(const RunLockHolder& holder) {
    return "Es wurde eine unterbrochene Umstellung gefunden (Workstation \"" + orUnknown(holder.workstation) +
           "\", gestartet " + startText(holder.startTime) + ").\n\nSie wird jetzt vervollständigt.";
}

std::string unfinishedRestoreText(const std::filesystem::path& folder) {
    return "Eine Rücksicherung aus der Datensicherung \"" + orUnknown(folder.string()) +
           "\" wurde nicht beendet: Die Daten sind nur teilweise zurückgespielt.\n\nSpielen Sie die "
           "Datensicherung erneut zurück, bevor jemand mit den Daten arbeitet (mwst-konsole --restore \"" +
           folder.string() + "\"). Es wurde nichts geändert.";
}

std::string runLockHeldText(const RunLockHolder& holder) {
    return "Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation \"" +
           orUnknown(holder.workstation) + "\" (Benutzer " + orUnknown(holder.user) + ", gestartet " +
           startText(holder.startTime) +
           ").\n\nEs kann nur eine Umstellung zur Zeit laufen. Es wurde nichts geändert.";
}

} // namespace

TDMMwSt::TDMMwSt()
    : TDMMwSt(DMMain(), DMTurboDB()) {
}

TDMMwSt::TDMMwSt(TDMMain& main, TDMTurboDB& turboDB)
    : m_main(main)
    , m_turboDB(turboDB) {
    Bind(TableSteuer, "STSTEUER.DB", "TableSteuer");
    Bind(TableArtikel, "ARTIKEL.DB", "TableArtikel");
    Bind(TableArtPreis, "ARTPREIS.DB", "TableArtPreis");
    Bind(TableArtStaff, "ARTSTAFF.DB", "TableArtStaff");
    Bind(TableArtStLst, "ARTSTLST.DB", "TableArtStLst");
    Bind(TableLeistung, "LEISTUNG.DB", "TableLeistung");
    Bind(TableLeistPos, "LEISTPOS.DB", "TableLeistPos");
    Bind(TableStLohn, "STLOHN.DB", "TableStLohn");
    Bind(TableStVKost, "STVKOST.DB", "TableStVKost");
    Bind(TableStGeraet, "STGERAET.DB", "TableStGeraet");
    Bind(TableWartArt, "WARTART.DB", "TableWartArt");
    Bind(TableWartLeist, "WARTLEIST.DB", "TableWartLeist");
    Bind(TableWartVert, "WARTVERT.DB", "TableWartVert");
    Bind(TableWartVar, "WARTVAR.DB", "TableWartVar");
    Bind(TableVarnVar, "VARNVAR.DB", "TableVarnVar");
    Bind(TableAdressen, "ADRESSEN.DB", "TableAdressen");
    TableDatanorm.Database = &m_turboDB.DatabaseTurboDB;
    TableDatanorm.TableName = "Artikel.tdbt";
    TableDatanorm.Name = "TableDatanorm";
}

TDMMwSt::~TDMMwSt() = default;

std::optional<std::string> StartRefusal(const std::filesystem::path& systemDir) {
    if (const auto holder = LiveRunHolder(systemDir))
        return runLockHeldText(*holder);
    if (const auto folder = UnfinishedRestoreFolder(systemDir))
        return unfinishedRestoreText(*folder);
    return std::nullopt;
}

std::optional<RunLock::Outcome> TakeRunLock(RunLock& lock, bool restoring) {
    const RunLock::Outcome outcome = lock.Acquire();
    if (outcome == RunLock::Outcome::HeldElsewhere) {
        MsgTools().ShowError(runLockHeldText(lock.Holder()));
        return std::nullopt;
    }
    if (const auto folder = UnfinishedRestoreFolder(lock.Path().parent_path()); folder && !restoring) {
        MsgTools().ShowError(unfinishedRestoreText(*folder));
        return std::nullopt;
    }
    return outcome;
}

std::optional<std::string> TDMMwSt::StartRefusal() const {
    return zam::StartRefusal(m_main.GetSystemDir());
}

bool TDMMwSt::Execute(const std::vector<std::int32_t>& mandanten, int mode, bool settingsOnly) {
    if (!DialogFactory)
        throw std::logic_error("TDMMwSt::Execute ohne Schlüsseldialog");
    m_reportedErrors = 0;
    m_summary = {};
    m_journalFile.clear();
    // Before anything is written, the key dialogs included: they create keys.
    RunLock lock(m_main.GetSystemDir());
    const auto taken = TakeRunLock(lock);
    if (!taken)
        return false;
    if (*taken == RunLock::Outcome::TakenOver)
        MsgTools().ShowInfo(interruptedRunText(lock.Holder()));
    const std::vector<std::string> problems = CheckRun(mandanten, mode, settingsOnly);
    if (!problems.empty()) {
        MsgTools().ShowError(CheckProblemsText(problems));
        return false;
    }
    if (!OpenJournal(mandanten))
        return false;
    ScopeExit closeJournal([this] { CloseJournal(); });
    ScopeExit releaseKeys([this] { m_runKeys.clear(); });
    const TMwStKeys percentages = MwStKeysForMode(-1, mode);
    for (const std::int32_t mandant : mandanten) {
        if (!SelectKeys(mandant, percentages.FromPercent1, percentages.ToPercent1, percentages.FromPercent2,
                        percentages.ToPercent2))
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
        ConvertTenant(mandanten[i], m_runKeys[i], settingsOnly);
    m_journal->Sync();
    if (OnRunFinished)
        OnRunFinished();
    return true;
}

bool TDMMwSt::SelectKeys(std::int32_t mandant, long double fromPercent1, long double toPercent1,
                         long double fromPercent2, long double toPercent2) {
    TMwStKeys keys;
    keys.MandantNr = mandant;
    keys.FromPercent1 = fromPercent1;
    keys.ToPercent1 = toPercent1;
    keys.FromPercent2 = fromPercent2;
    keys.ToPercent2 = toPercent2;
    m_main.SelectMandant(mandant);
    ProposeKeys(TableSteuer, keys);
    const std::unique_ptr<KeyDialog> dialog = DialogFactory();
    dialog->BeforeKeyPosted = [this, mandant](TTable& taxKeys) {
        Report(NewRecordChanges(taxKeys, mandant));
        SyncJournal();
    };
    m_dialogError.clear();
    try {
        const std::string name = m_main.TableStMand.FieldByName("Name 1").AsString();
        dialog->Setup(mandant, name, TableSteuer, keys);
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

JournalHeader TDMMwSt::RunJournalHeader(const std::vector<std::int32_t>& mandanten) const {
    return {m_main.GetProgramDir(), SystemTools().GetFileVersionString(programFile()), mandanten};
}

bool TDMMwSt::OpenJournal(const std::vector<std::int32_t>& mandanten) {
    try {
        m_journal = std::make_unique<ChangeJournal>(m_main.GetSystemDir(), RunJournalHeader(mandanten));
    } catch (const JournalError& e) {
        MsgTools().ShowError(e.what());
        return false;
    }
    m_journalFile = m_journal->Path();
    return true;
}

// A run that changed nothing leaves no journal behind.
void TDMMwSt::CloseJournal() {
    if (m_journal->Changes() == 0) {
        m_journal->Discard();
        m_journalFile.clear();
    } else {
        m_journal->Sync();
    }
    m_journal.reset();
}

// Each change reaches the operating system before the write it describes.
void TDMMwSt::Report(const std::vector<ValueChange>& changes) {
    for (const ValueChange& change : changes) {
        m_summary.Add(change);
        if (OnValueChange)
            OnValueChange(change);
        if (m_journal)
            m_journal->Add(change);
    }
    if (m_journal)
        m_journal->Flush();
}

void TDMMwSt::PostReported(TTable& table, const RecordEdit& edit, RecordRole role,
                           const std::vector<TField*>& prices) {
    const std::vector<ValueChange> changes = edit.Changes(m_main.CurrentMandant);
    int pricesChanged = 0;
    for (const ValueChange& change : changes)
        for (const TField* price : prices)
            pricesChanged += change.field == price->FieldName() ? 1 : 0;
    m_summary.AddRecord(m_main.CurrentMandant, table.TableName, role, static_cast<int>(changes.size()),
                        pricesChanged);
    Report(changes);
    table.Post();
}

// Before a table's own durability point, so that its journal lines are never
// less durable than its changes.
void TDMMwSt::SyncJournal() {
    if (m_journal)
        m_journal->Sync();
}

void TDMMwSt::ConvertTenant(std::int32_t mandant, const TMwStKeys& keys, bool settingsOnly) {
    m_main.SelectMandant(mandant);
    m_turboDB.OpenDatanormDatabase(m_main.GetMandantDir());
    // A pair with a key still -1 is never applied (Execute refuses such tenants).
    const bool standard = StandardPairComplete(keys);
    const bool reduced = ReducedPairComplete(keys);
    if (standard)
        ConvertSettings(keys.FromKey1, keys.ToKey1, mandant, keys.ToPercent1, true);
    if (reduced)
        ConvertSettings(keys.FromKey2, keys.ToKey2, mandant, keys.ToPercent2, true);
    if (settingsOnly)
        return;
    if (standard)
        ConvertMasterData(mandant, keys.FromKey1, keys.ToKey1, keys.FromPercent1, keys.ToPercent1);
    if (reduced)
        ConvertMasterData(mandant, keys.FromKey2, keys.ToKey2, keys.FromPercent2, keys.ToPercent2);
}

} // namespace zam
