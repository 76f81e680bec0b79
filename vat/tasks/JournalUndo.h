#pragma once

#include "vat/engine/TDMMwSt.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/journal/ValueChange.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zam {

class TDMMain;
class TDMTurboDB;

struct UndoRequest {
    std::filesystem::path journal; // the journal of the run to undo
    bool dryRun = false;           // write nothing to the installation
    std::filesystem::path report;  // empty: none; else the report of the undo's changes (ChangeReport.h)
    std::string toolVersion;       // of this tool; a journal of a newer version is refused
};

// What an undo did, or in a dry run would do. Records and settings entries
// are counted as units: a record with every field the run changed in it.
struct UndoSummary {
    int restored = 0;
    int alreadyOriginal = 0;
    std::vector<std::string> conflicts;         // one line each, with the current values
    std::vector<std::string> missing;           // records and entries no longer there
    std::vector<std::string> keptKeys;          // records the run created, which stay
    std::filesystem::path journal;              // the undo's own journal; empty when it changed nothing
    std::vector<std::filesystem::path> reports; // the report's files, when one was asked for

    // The summary for the terminal.
    std::vector<std::string> Lines(bool dryRun) const;
};

// Puts back what the run of a change journal changed, unit by unit: a record
// is restored only when every field the run changed in it still holds the
// value the run wrote, otherwise it stays wholly as it is and is a conflict;
// a detail record whose owner stays stays as well (its gross prices belong to
// the owner's key). Settings entries are units of their own; records the run
// created stay. Takes the run lock, checks like a run, and writes its own
// journal (each line before the change it describes), so it can be undone.
class JournalUndo {
public:
    JournalUndo(TDMMain& main, TDMTurboDB& turboDB);
    ~JournalUndo();
    JournalUndo(const JournalUndo&) = delete;
    JournalUndo& operator=(const JournalUndo&) = delete;

    // False, after saying why, when the journal is refused (damaged, of
    // another installation or a newer version) or the installation cannot be
    // changed now; nothing is written then. Other errors escape.
    bool Execute(const UndoRequest& request);
    const UndoSummary& Summary() const { return m_summary; }

private:
    enum class State { Restore, Original, Conflict, Missing };
    struct FieldChange {
        std::string field;
        std::string before; // the value before the run
        std::string after;  // the value the run wrote
        std::string now;
    };
    struct Unit {
        ChangeKind kind = ChangeKind::Field;
        std::int32_t mandant = 0;
        TTable* table = nullptr;      // a record's table
        std::string file;             // a settings entry's file
        std::vector<std::string> key; // the record's primary key; the entry's section
        std::vector<FieldChange> fields;
        State state = State::Restore;
        const Unit* keptOwner = nullptr; // the owner that stays, for a detail record
    };

    std::string Refusal(const JournalContents& journal, const UndoRequest& request);
    void Group(const JournalContents& journal);
    void Inspect(Unit& unit);
    void InspectSettingsEntry(Unit& unit);
    void KeepDetailsOfKeptOwners();
    void Apply(const UndoRequest& request);
    void Restore(const Unit& unit);
    void Summarize();

    void Select(std::int32_t mandant);
    void Open(TTable& table);
    void CloseTables();
    RecordChange Reversal(const Unit& unit) const;

    TDMMain& m_main;
    TDMTurboDB& m_turboDB;
    TDMMwSt m_engine;
    std::vector<Unit> m_units;
    std::vector<std::string> m_keptKeys;
    std::int32_t m_selected = -1;
    std::vector<TTable*> m_open;
    std::unique_ptr<ChangeJournal> m_journal;
    JournalContents m_dryRunJournal; // what a dry run would change
    UndoSummary m_summary;
};

} // namespace zam
