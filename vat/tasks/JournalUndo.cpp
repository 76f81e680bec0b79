/*
 * Takes back a conversion from its change journal, setting a record or settings entry back only
 * where it still holds what the run wrote. Execute groups the journal's lines into units, checks
 * that the journal fits this installation, and has Inspect give each unit a state by comparing
 * current values with the journal's. Details of owners that stay as they are get held back, the
 * summary is filled, and Apply writes the units marked Restore or, in a dry run, only lists them.
 * A real undo writes its own journal ahead of its changes.
 */
#include "vat/tasks/JournalUndo.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "platform/files/Os.h"
#include "platform/installation/RunLock.h"
#include "platform/table/TableSchema.h"
#include "platform/table/WriteAhead.h"
#include "tools/ScopeExit.h"
#include "tools/Text.h"
#include "tools/Tools.h"
#include "vat/engine/SettingsFileNames.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/journal/ChangeReport.h"
#include "vat/journal/RecordEdit.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

namespace zam {

namespace fs = std::filesystem;

namespace {

constexpr const char* NothingChanged = "\n\nEs wurde nichts geändert.";
constexpr const char* NotStarted = "\n\nDie Rücknahme wurde nicht gestartet. Es wurde nichts geändert.";

std::string DamagedText(const fs::path& file, const std::string& cause) {
    return "Das Änderungsprotokoll \"" + os::displayPath(file) +
           "\" ist beschädigt und wird nicht zurückgenommen:\n" + cause + NothingChanged;
}

// "2.1.0.7" as its numbers; empty text (a build without version) is the oldest.
std::optional<std::vector<int>> VersionParts(const std::string& text) {
    std::vector<int> parts;
    std::size_t start = 0;
    // The condition is <= so that a trailing dot is noticed: "2." reaches start 2 with an empty
    // part and yields nothing. "2.1" gives {2, 1} and ends with start at 4.
    while (!text.empty() && start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        int part = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, part);
        if (ec != std::errc() || ptr != text.data() + end || end == start)
            return std::nullopt;
        parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// By file identity; a trailing separator does not make another directory.
bool SameDirectory(const fs::path& a, const fs::path& b) {
    // Both paths must be readable. The type of the first is enough, since equal identities mean
    // the same directory.
    os::FileStatus first, second;
    return !os::status(normalPath(a), first) && !os::status(normalPath(b), second) &&
           first.type == os::FileType::Directory && first.identity == second.identity;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && equalsNoCase(text.substr(text.size() - end.size()), end);
}

// Leaves the key as strings; LocateRecord converts them to the types of the key fields.
std::vector<Value> KeyValues(const std::vector<std::string>& key) {
    return std::vector<Value>(key.begin(), key.end());
}

std::string Shown(const std::string& value) {
    return value.empty() ? "(leer)" : value;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Gives, for example, "Mandant 2, Artikel, Schlüssel 4711, 3"; the key part is dropped when there
// is no key.
std::string RecordText(std::int32_t mandant, const std::string& table, const std::vector<std::string>& key) {
    return "Mandant " + std::to_string(mandant) + ", " + table +
           (key.empty() ? "" : ", Schlüssel " + Joined(key));
}

const LockingTask Undoing{
    "Umstellung oder Rücknahme",
    "Die Rücknahme setzt nur Werte zurück, die noch so sind, wie das Protokoll sie nennt."};

} // namespace

// The four counts come first, then one line for each conflict, missing record and kept key, then
// the files written. In a dry run the wording says what would be set back.
std::vector<std::string> UndoSummary::Lines(bool dryRun) const {
    std::vector<std::string> lines;
    if (dryRun)
        lines.push_back("Probelauf der Rücknahme: es wurde nichts geändert.");
    lines.push_back((dryRun ? "Würden zurückgesetzt: " : "Zurückgesetzt: ") + std::to_string(restored));
    lines.push_back("Konflikte (bleiben, wie sie sind): " + std::to_string(conflicts.size()));
    lines.push_back("Bereits im ursprünglichen Zustand: " + std::to_string(alreadyOriginal));
    lines.push_back("Nicht mehr vorhanden: " + std::to_string(missing.size()));
    for (const std::string& line : conflicts)
        lines.push_back("Konflikt: " + line);
    for (const std::string& line : missing)
        lines.push_back("Nicht mehr vorhanden: " + line);
    for (const std::string& line : keptKeys)
        lines.push_back("Von der Umstellung angelegt, bleibt erhalten: " + line);
    if (!journal.empty())
        lines.push_back("Protokoll der Rücknahme:\n" + os::displayPath(journal));
    for (const fs::path& report : reports)
        lines.push_back((dryRun ? "Bericht des Probelaufs: " : "Bericht: ") + os::displayPath(report));
    return lines;
}

JournalUndo::JournalUndo(TDMMain& main, TDMTurboDB& turboDB)
    : m_main(main)
    , m_turboDB(turboDB)
    , m_engine(main, turboDB) {
}

JournalUndo::~JournalUndo() = default;

// Everything that can refuse the undo comes before Apply: an unreadable journal, a foreign
// installation, a live run, failed checks and damaged values each show a message and return false.
// True means that Apply ran to its end, even if no unit could be set back. An exception from Apply
// passes on to the caller, after the scope exit has closed the tables.
bool JournalUndo::Execute(const UndoRequest& request) {
    // Clears what an earlier Execute left. With -1 as the selected tenant, the first Select binds
    // the data modules anew.
    m_summary = {};
    m_units.clear();
    m_keptKeys.clear();
    m_selected = -1;
    JournalContents journal;
    try {
        journal = ReadChangeJournal(request.journal);
        Group(journal);
    } catch (const JournalError& e) {
        MsgTools().ShowError(DamagedText(request.journal, e.what()));
        return false;
    }
    if (const std::string refusal = Refusal(journal, request); !refusal.empty()) {
        MsgTools().ShowError(refusal);
        return false;
    }
    // A dry run keeps out of a live run's way without taking the lock.
    RunLock lock(m_main.GetSystemDir());
    if (request.dryRun) {
        if (const auto refusal = m_engine.StartRefusal()) {
            MsgTools().ShowError(*refusal);
            return false;
        }
    } else if (!TakeRunLock(lock, Undoing)) {
        return false;
    }
    const std::vector<std::string> problems = m_engine.CheckRun(journal.header.mandanten, RunScope::Full);
    if (!problems.empty()) {
        MsgTools().ShowError(CheckProblemsText("Die Rücknahme wird nicht gestartet", problems));
        return false;
    }
    // Done under the lock and before Inspect reads any value, so that the states are judged on the
    // data as it is after the completion.
    if (!request.dryRun)
        m_engine.CompleteInterruptedRuns();
    // Drops an unposted edit when a write fails; the journal lists what was
    // done, and stays unfinished for the next task to complete.
    ScopeExit close([this] {
        // The order matters: tables close while the write-ahead hook is still set, and the hook
        // goes before the journal, because its callback dereferences m_journal. As this object is
        // declared after the lock, it all happens while the lock is held.
        for (TTable* table : m_open)
            table->Close();
        m_open.clear();
        setWriteAheadLog({});
        m_journal.reset();
    });
    // Inspects every unit before one is written, so damage found in the last unit still leaves the
    // data as it was.
    try {
        for (Unit& unit : m_units)
            Inspect(unit);
    } catch (const JournalError& e) {
        MsgTools().ShowError(DamagedText(request.journal, e.what()));
        return false;
    }
    // Needs the final state of all owners, hence after the loop; Summarize follows so that it
    // counts the details held back as conflicts.
    KeepDetailsOfKeptOwners();
    Summarize();
    // The undo's own journal names this installation, the running tool's version and the same
    // tenants as the journal it takes back.
    const JournalHeader header{m_main.GetProgramDir(), request.toolVersion, journal.header.mandanten, {}, {}};
    if (request.dryRun) {
        m_dryRunJournal = {header, {}, true};
    } else {
        try {
            m_journal = std::make_unique<ChangeJournal>(m_main.GetSystemDir(), header);
        } catch (const JournalError& e) {
            MsgTools().ShowError(e.what() + std::string(NotStarted));
            return false;
        }
        // The table layer calls this before it stores records, which puts the reversals added so
        // far on disk first.
        setWriteAheadLog({[this] { m_journal->Commit(); }, {}, {}});
    }
    Apply(request);
    return true;
}

// Returns the reason not to undo this journal, or empty text. It tests the directory, then the
// version, then whether each tenant named in the header exists here.
std::string JournalUndo::Refusal(const JournalContents& journal, const UndoRequest& request) {
    const JournalHeader& header = journal.header;
    if (!SameDirectory(header.installation, m_main.GetProgramDir()))
        return "Das Änderungsprotokoll \"" + os::displayPath(request.journal) +
               "\" stammt von einer anderen Installation (\"" + header.installation +
               "\"); dieses Programm arbeitet mit \"" + m_main.GetProgramDir() + "\"." + NothingChanged;
    const auto written = VersionParts(header.version);
    if (!written)
        return DamagedText(request.journal, "Keine Versionsnummer in der Kopfzeile: " + header.version);
    // Vectors compare part by part, so {2, 1, 0, 7} is older than {2, 1, 1}, and {2, 1} older than
    // {2, 1, 0}. When this tool's own version is empty or unreadable it counts as the oldest, and
    // just journals without a version pass.
    if (*written > VersionParts(request.toolVersion).value_or(std::vector<int>{}))
        return "Das Änderungsprotokoll \"" + os::displayPath(request.journal) +
               "\" wurde von einer neueren Version des Mehrwertsteuer-Tools geschrieben (" + header.version +
               "; diese Version: " + (request.toolVersion.empty() ? "unbekannt" : request.toolVersion) +
               ")." + NothingChanged;
    TTable& stMand = m_main.TableStMand;
    stMand.Open();
    for (const std::int32_t mandant : header.mandanten)
        if (!stMand.FindKey({Value{std::int64_t{mandant}}}))
            return "Das Änderungsprotokoll \"" + os::displayPath(request.journal) + "\" nennt Mandant " +
                   std::to_string(mandant) +
                   ", den diese Installation nicht hat: es stammt von einer anderen Installation." +
                   NothingChanged;
    return {};
}

// The journal's lines as units: each record with every field the run changed
// in it (the first value before, the last one written), each settings entry.
void JournalUndo::Group(const JournalContents& journal) {
    const auto& mandanten = journal.header.mandanten;
    // Maps a unit's identity to its index in m_units. An index stays valid when the vector grows;
    // a pointer would not.
    std::map<std::tuple<std::int32_t, std::string, std::vector<std::string>, std::string>, std::size_t> units;
    std::set<std::tuple<std::int32_t, std::string, std::vector<std::string>>> created;
    std::vector<ValueChange> changes;
    for (const RecordChange& record : journal.records)
        for (ValueChange& change : ValueChangesOf(record))
            changes.push_back(std::move(change));
    for (const ValueChange& c : changes) {
        if (std::find(mandanten.begin(), mandanten.end(), c.mandant) == mandanten.end())
            throw JournalError("Eine Zeile nennt Mandant " + std::to_string(c.mandant) +
                               ", den die Kopfzeile nicht nennt");
        if (c.kind == ChangeKind::SettingsEntry && c.key.size() != 1)
            throw JournalError("Eine Einstellung ohne Abschnitt: " + c.table);
        TTable* table = c.kind == ChangeKind::SettingsEntry ? nullptr : &m_engine.TableNamed(c.table);
        // The name comes from the table that was found, not from the journal's line, so one table
        // has one name in the identities below.
        const std::string where = table ? table->TableName : c.table;
        // Created records are not deleted, only listed as kept. They arrive as one line per field,
        // and the set lets each record into the list once.
        if (c.kind == ChangeKind::NewRecord) {
            if (created.emplace(c.mandant, where, c.key).second)
                m_keptKeys.push_back(RecordText(c.mandant, where, c.key));
            continue;
        }
        // The field belongs to the identity of a settings entry but not of a record: two entries
        // of a section are two units, while all fields of a record share one.
        const auto id = std::make_tuple(c.mandant, where, c.key,
                                        c.kind == ChangeKind::SettingsEntry ? c.field : std::string());
        // m_units.size() is the index the new unit gets in the push_back below.
        const auto [it, added] = units.try_emplace(id, m_units.size());
        if (added)
            m_units.push_back({c.kind, c.mandant, table, table ? std::string() : c.table, c.key, {}});
        auto& fields = m_units[it->second].fields;
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const FieldChange& f) { return f.field == c.field; });
        // A field changed more than once keeps its first old value and takes the last new one: 16
        // to 19 and later 19 to 20 leave before 16 and after 20.
        if (field == fields.end())
            fields.push_back({c.field, c.oldValue, c.newValue, {}});
        else
            field->after = c.newValue;
    }
}

// Reads the unit's current values and sets its state. Nothing is written here, and a record or
// entry that is gone becomes Missing, not an error.
void JournalUndo::Inspect(Unit& unit) {
    Select(unit.mandant);
    if (unit.kind == ChangeKind::SettingsEntry) {
        InspectSettingsEntry(unit);
    } else {
        TTable& table = *unit.table;
        Open(table);
        if (!LocateRecord(table, KeyValues(unit.key))) {
            unit.state = State::Missing;
            return;
        }
        for (FieldChange& f : unit.fields) {
            const TField* field = table.FindField(f.field);
            if (!field)
                throw JournalError("Die Tabelle " + table.TableName + " hat kein Feld \"" + f.field + "\"");
            // Called for its exception alone; the value is converted again when the unit is
            // written.
            JournalValue(f.before, field->DataType()); // a value that cannot be written back is damage
            // Current values are compared in the journal's text form, so a double 16.5 matches the
            // "16,5" of the journal.
            f.now = JournalText(field->AsValue());
        }
    }
    if (unit.state == State::Missing)
        return;
    // Restored only when every field still holds what the run wrote.
    const auto all = [&](std::string FieldChange::*value) {
        return std::all_of(unit.fields.begin(), unit.fields.end(),
                           [&](const FieldChange& f) { return f.now == f.*value; });
    };
    // The value after is tested first, so a unit whose fields match both sides counts as Restore.
    // A record with one field as the run wrote it and another back at its old value matches
    // neither side and is a conflict as a whole.
    unit.state = all(&FieldChange::after)    ? State::Restore
                 : all(&FieldChange::before) ? State::Original
                                             : State::Conflict;
}

// Only the settings files a run converts: the workstation's file of the
// tenant and the users' files in the tenant's directory.
void JournalUndo::InspectSettingsEntry(Unit& unit) {
    const fs::path file(unit.file);
    const std::string name = file.filename().string();
    const bool workstationFile = SameDirectory(file.parent_path(), m_main.GetPrivatDir()) &&
                                 equalsNoCase(name, WorkstationSettingsFileName(unit.mandant));
    // A user's file is named "B", the user part, ".ini". More than five characters leaves at least
    // one for the user part: "Bkasse.ini" has ten, and substr(1, 5) gives "kasse".
    const bool userFile = SameDirectory(file.parent_path(), m_main.GetMandantDir()) && name.size() > 5 &&
                          (name[0] == 'B' || name[0] == 'b') && EndsWithNoCase(name, ".ini") &&
                          UserSettingsFileName(name.substr(1, name.size() - 5));
    // The path comes from the journal, and Restore writes to it, so a path outside these two kinds
    // of file stops the whole undo as damage.
    if (!workstationFile && !userFile)
        throw JournalError("Die Datei ist keine Einstellungsdatei dieser Installation: " + unit.file);
    FieldChange& entry = unit.fields.front();
    std::error_code ec;
    // A file or an entry that no longer exists is not created again.
    if (!fs::is_regular_file(file, ec) || !TIniFile(unit.file).ValueExists(unit.key.front(), entry.field)) {
        unit.state = State::Missing;
        return;
    }
    entry.now = TIniFile(unit.file).ReadString(unit.key.front(), entry.field, "");
}

// A detail record's gross prices belong to its owner's key: when the owner
// stays as it is, so do they.
void JournalUndo::KeepDetailsOfKeptOwners() {
    std::map<std::tuple<std::int32_t, const TTable*, std::string>, const Unit*> owners;
    // An owner is a unit whose table has detail tables and whose key is a single value. The map
    // points into m_units, which no longer grows after Group, so these pointers and keptOwner stay
    // valid.
    for (const Unit& unit : m_units)
        if (unit.table && unit.key.size() == 1 && !m_engine.DetailTablesOf(*unit.table).empty())
            owners[{unit.mandant, unit.table, unit.key.front()}] = &unit;
    for (const auto& [id, owner] : owners) {
        // An owner already in its original state does not hold its details back; they are still
        // set back.
        if (owner->state != State::Conflict && owner->state != State::Missing)
            continue;
        const auto details = m_engine.DetailTablesOf(*owner->table);
        // A detail belongs to the owner when its first key value equals the owner's key: with
        // owner "4711", the detail "4711, 3" is held back. Details in another state than Restore
        // keep it.
        for (Unit& unit : m_units)
            if (unit.state == State::Restore && unit.mandant == owner->mandant && !unit.key.empty() &&
                unit.key.front() == owner->key.front() &&
                std::find(details.begin(), details.end(), unit.table) != details.end()) {
                unit.state = State::Conflict;
                unit.keptOwner = owner;
            }
    }
}

// Counts units, not fields: a record with three fields to set back adds one to restored. It runs
// before Apply, from the states alone.
void JournalUndo::Summarize() {
    for (const Unit& unit : m_units) {
        const bool entry = unit.kind == ChangeKind::SettingsEntry;
        std::string text = entry ? RecordText(unit.mandant, unit.file, {}) + ", [" + unit.key.front() + "] " +
                                       unit.fields.front().field
                                 : RecordText(unit.mandant, unit.table->TableName, unit.key);
        switch (unit.state) {
        case State::Restore:
            ++m_summary.restored;
            break;
        case State::Original:
            ++m_summary.alreadyOriginal;
            break;
        case State::Missing:
            m_summary.missing.push_back(text);
            break;
        case State::Conflict: {
            std::vector<std::string> values;
            // A part reads like "Satz 20 (Umstellung: 19, vorher: 16)": the value now, what the
            // run wrote and what was there before. An entry leaves the field out, as its name is
            // already in the text.
            for (const FieldChange& f : unit.fields)
                values.push_back((entry ? "" : f.field + " ") + Shown(f.now) +
                                 " (Umstellung: " + Shown(f.after) + ", vorher: " + Shown(f.before) + ")");
            text += ": " + Joined(values);
            if (unit.keptOwner)
                text += "; gehört zu " +
                        RecordText(unit.keptOwner->mandant, unit.keptOwner->table->TableName,
                                   unit.keptOwner->key) +
                        ", der nicht zurückgesetzt wird";
            m_summary.conflicts.push_back(text);
            break;
        }
        }
    }
    m_summary.keptKeys = m_keptKeys;
}

// Handles the units marked Restore in the order the journal first names them, either collecting
// their reversals or writing them, then closes the tables and completes the journal or report.
void JournalUndo::Apply(const UndoRequest& request) {
    for (const Unit& unit : m_units) {
        if (unit.state != State::Restore)
            continue;
        Select(unit.mandant);
        if (unit.table)
            Open(*unit.table); // Reversal reads the types of its fields
        if (request.dryRun)
            m_dryRunJournal.records.push_back(Reversal(unit));
        else
            Restore(unit);
    }
    // Has to come before Finish, so that the tables' writes are durable by the time the journal is
    // completed.
    CloseTables();
    if (request.dryRun) {
        if (!request.report.empty())
            m_summary.reports = WriteChangeReport(request.report, m_dryRunJournal);
        return;
    }
    if (m_journal->Changes() == 0) {
        m_journal->Discard(); // an undo that changed nothing leaves no journal
        m_journal.reset();
        return;
    }
    m_journal->Finish();
    // The path is taken before the journal object goes, and the report below is made from the file
    // as read back, so it shows what the journal really holds.
    m_summary.journal = m_journal->Path();
    m_journal.reset();
    if (!request.report.empty())
        m_summary.reports = WriteChangeReport(request.report, ReadChangeJournal(m_summary.journal));
}

// Each change is in the journal's open group, which is durable before any
// store writes it; a settings entry's change is durable before its file is replaced.
void JournalUndo::Restore(const Unit& unit) {
    // Added before the data is touched. Reversal uses the values Inspect read, so it needs no
    // current record yet.
    m_journal->Add(Reversal(unit));
    if (unit.kind == ChangeKind::SettingsEntry) {
        // The write-ahead hook belongs to the table layer and does not see settings files, so the
        // commit is made here.
        m_journal->Commit();
        const FieldChange& entry = unit.fields.front();
        TIniFile(unit.file).WriteString(unit.key.front(), entry.field, entry.before);
        return;
    }
    TTable& table = *unit.table;
    // Located again because other units have moved the table's current record since Inspect. If it
    // is gone, the exception ends the undo, and the changes made until then remain in its journal.
    if (!LocateRecord(table, KeyValues(unit.key)))
        throw std::runtime_error("Der Datensatz " + RecordText(unit.mandant, table.TableName, unit.key) +
                                 " ist nicht mehr vorhanden");
    // All fields in one post, which the table layer writes as one record.
    table.Edit();
    for (const FieldChange& f : unit.fields) {
        TField& field = table.FieldByName(f.field);
        // Empty text turns into a blank value, so a field that was blank before the run is blank
        // again.
        field.SetValue(JournalValue(f.before, field.DataType()));
    }
    table.Post();
}

// The values as the fields hold them; a settings entry's as text.
RecordChange JournalUndo::Reversal(const Unit& unit) const {
    // Describes the undo as a change of its own, with the direction turned round: where the run
    // went from 16 to 19, before is 19 and after is 16.
    RecordChange change{
        unit.kind, unit.mandant, unit.table ? unit.table->TableName : unit.file, {}, {}, {}, {}, {}};
    // Reads the type from the table's field, which is why the table must be open, in a dry run as
    // well.
    const auto typed = [&](const std::string& text, const std::string& field) {
        return unit.table ? JournalValue(text, unit.table->FieldByName(field).DataType()) : Value{text};
    };
    for (std::size_t i = 0; i < unit.key.size(); ++i) {
        const std::string name =
            unit.table ? unit.table->Field(static_cast<int>(i)).FieldName() : "Abschnitt";
        change.keyFields.push_back(name);
        change.key.push_back(typed(unit.key[i], name));
    }
    for (const FieldChange& f : unit.fields) {
        change.fields.push_back(f.field);
        change.before.push_back(typed(f.now, f.field));
        change.after.push_back(typed(f.before, f.field));
    }
    return change;
}

// Binds the data modules to a tenant. Units of one tenant in a row cost nothing. The tables must
// be closed first, because the open ones still belong to the previous tenant's directory.
void JournalUndo::Select(std::int32_t mandant) {
    if (mandant == m_selected)
        return;
    CloseTables();
    m_main.SelectMandant(mandant);
    m_turboDB.OpenDatanormDatabase(m_main.GetMandantDir());
    m_selected = mandant;
}

// Only tables opened here enter m_open, so one that was already active is left open by
// CloseTables. The range is cancelled so that it cannot hide records from LocateRecord.
void JournalUndo::Open(TTable& table) {
    if (table.Active())
        return;
    table.Open();
    table.CancelRange();
    m_open.push_back(&table);
}

// The tables' close makes their writes durable, each after its journal entries.
void JournalUndo::CloseTables() {
    while (!m_open.empty()) {
        TTable* table = m_open.back();
        // Removed from the list before it is closed: should Close throw, the scope exit in Execute
        // does not close the same table a second time.
        m_open.pop_back();
        table->Close();
    }
}

} // namespace zam
