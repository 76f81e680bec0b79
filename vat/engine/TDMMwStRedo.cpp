// The completion of runs that were cut short, from their journals (a redo).
#include "vat/engine/ConvertedTables.h"
#include "vat/engine/TDMMwSt.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "tools/ScopeExit.h"
#include "tools/Text.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/journal/RecordEdit.h"

namespace zam {

namespace {

// Both values are compared in their journal text form, so a difference of type alone does not
// count.
bool HoldsText(const Value& now, const Value& text) {
    return JournalText(now) == JournalText(text);
}

// Each table leaves the list only after its Close returned. Once the list is empty, a further call
// does nothing, so the clean-up may follow a normal close.
void CloseAll(std::vector<TTable*>& open) {
    while (!open.empty()) {
        open.back()->Close();
        open.pop_back();
    }
}

void RedoSettingsEntry(const RecordChange& change) {
    if (!fileExistsNoCase(change.table))
        return;
    TIniFile ini(change.table);
    const std::string section = JournalText(change.key.front());
    const std::string& entry = change.fields.front();
    // An entry changed since to something else stays as it is, and so does one already holding the
    // new value.
    if (ini.ValueExists(section, entry) &&
        ini.ReadString(section, entry, "") == JournalText(change.before.front()))
        ini.WriteString(section, entry, JournalText(change.after.front()));
}

// A created record that is missing is created again.
void RedoNewRecord(TTable& table, const RecordChange& change) {
    // A record that was posted before the cut is not appended twice.
    if (LocateRecord(table, change.key))
        return;
    table.Append();
    for (std::size_t i = 0; i < change.fields.size(); ++i) {
        TField& field = table.FieldByName(change.fields[i]);
        field.SetValue(JournalValue(JournalText(change.after[i]), field.DataType()));
    }
    table.Post();
}

// The fields that still hold the value before the run get the one the run wrote.
void RedoFields(TTable& table, const RecordChange& change) {
    if (!LocateRecord(table, change.key))
        return;
    // With before 1 and after 3, a field holding 1 is listed, while one holding 3 or 7 is left
    // alone.
    std::vector<std::size_t> behind;
    for (std::size_t i = 0; i < change.fields.size(); ++i)
        if (HoldsText(table.FieldByName(change.fields[i]).AsValue(), change.before[i]))
            behind.push_back(i);
    if (behind.empty())
        return;
    table.Edit();
    for (const std::size_t i : behind) {
        TField& field = table.FieldByName(change.fields[i]);
        field.SetValue(JournalValue(JournalText(change.after[i]), field.DataType()));
    }
    table.Post();
}

} // namespace

TTable& TDMMwSt::TableNamed(const std::string& name) {
    const ConvertedTable* table = FindConvertedTable(name);
    // The exception ends the completion before the journal is marked finished.
    if (!table || !table->ChangedByRun())
        throw JournalError("Die Tabelle \"" + name + "\" ändert die Umstellung nicht");
    return Table(*table);
}

void TDMMwSt::Redo(const RecordChange& change, std::vector<TTable*>& open) {
    if (change.kind == ChangeKind::SettingsEntry) {
        RedoSettingsEntry(change);
        return;
    }
    TTable& table = TableNamed(change.table);
    // A table opens at its first change and stays open for the tenant's later ones; only tables
    // opened here are listed for closing.
    if (!table.Active()) {
        table.Open();
        open.push_back(&table);
    }
    // A range left set could hide the record from the lookup, and a new record would then be
    // appended again.
    table.CancelRange();
    if (change.kind == ChangeKind::NewRecord)
        RedoNewRecord(table, change);
    else
        RedoFields(table, change);
}

// The tables close, which makes the redone writes durable, before the journal
// is marked finished; a completion cut short starts again from the journal.
void TDMMwSt::CompleteInterruptedRuns() {
    for (const std::filesystem::path& file : UnfinishedJournals(m_main.GetSystemDir())) {
        const JournalContents journal = ReadChangeJournal(file);
        std::vector<TTable*> open;
        ScopeExit close([&] { CloseAll(open); });
        std::int32_t selected = -1;
        // Journal order matters: for a field recorded as 1 to 3 and later 3 to 5, the redo ends at
        // 5 whether it finds 1, 3 or 5.
        for (const RecordChange& change : journal.records) {
            if (change.mandant != selected) {
                // The open tables belong to the tenant selected before, so they close before the
                // database moves to another directory.
                CloseAll(open);
                m_main.SelectMandant(change.mandant);
                m_turboDB.OpenDatanormDatabase(m_main.GetMandantDir());
                selected = change.mandant;
            }
            Redo(change, open);
        }
        CloseAll(open);
        MarkJournalFinished(file);
    }
}

} // namespace zam
