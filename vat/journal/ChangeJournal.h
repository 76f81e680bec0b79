#pragma once

#include "platform/table/Value.h"
#include "vat/journal/ValueChange.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace zam {

// What a journal records about its run.
struct JournalHeader {
    std::string installation; // the program directory
    std::string version;      // the tool's version
    std::vector<std::int32_t> mandanten;
    std::string prices; // which prices the run kept: "netto" or "brutto"; empty from earlier versions
    std::string rates;  // the run's changes of rate: "19:16 7:5"; empty from earlier versions

    bool operator==(const JournalHeader&) const = default;
};

struct JournalContents {
    JournalHeader header;
    std::vector<RecordChange> records;
    bool finished = true; // false: a run that was cut short, whose writes a completion redoes
};

// A journal that cannot be created, written or read; the text names the folder or file.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The change journal of a run, a write-ahead log: an SQLite file of its own
// holding one entry per changed record (its key, the old and new value of
// each field it changes; numbers as numbers, exact amounts in cents as whole
// numbers), in the order of the changes.
//
// Add puts a record into the open group; Commit makes the group durable in
// one transaction (one sync of the log) and waits for that, Ask only hands it
// over. A thread of the log's own writes the entries; Add, Ask and Commit
// are called by one thread at a time. The file and
// its folder entry are durable when the constructor returns, before the run's
// first table write.
// Finish marks the run as ended: the journal of a run that was cut short stays
// unfinished, and the next run completes its writes from it (a redo).
class ChangeJournal {
public:
    static constexpr const char* FolderName = "MwSt-Protokolle";
    static constexpr const char* Extension = ".mwst";

    // Creates "MwSt-Protokoll_<date>_<time>_<workstation>.mwst" in the folder
    // FolderName of systemDir, and the folder when it is missing; JournalError
    // when either cannot be created or written.
    ChangeJournal(const std::filesystem::path& systemDir, const JournalHeader& header);
    // Creates or replaces exactly `file`.
    struct AtFile {};
    ChangeJournal(AtFile, const std::filesystem::path& file, const JournalHeader& header);
    ~ChangeJournal();
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    void Add(const RecordChange& change);
    // Hands the open group over to be committed, without waiting; the number
    // of its commit (of the last one when no group is open).
    std::uint64_t Ask();
    // Whether that commit is durable; the writer's failure when it failed.
    bool Durable(std::uint64_t commit);
    void Commit();
    void Finish();
    // Removes the file, and the folder when this journal created it (a run
    // that changed nothing leaves nothing behind).
    void Discard();

    const std::filesystem::path& Path() const { return m_path; }
    int Changes() const { return m_changes; } // records

private:
    class Log;
    void Open(const JournalHeader& header);

    std::filesystem::path m_path;
    bool m_createdFolder = false;
    std::unique_ptr<Log> m_log;
    int m_changes = 0;
};

// A value in the journal's text form: numbers in their shortest form that
// reads back to the same double, with a decimal comma; truth values "WAHR"
// and "FALSCH"; a null value empty.
std::string JournalText(const Value& value);
// The number of a journal text written from a number.
double JournalNumber(const std::string& text);
// The value of a journal text for a field of `type`; empty text is a blank
// field. JournalError when the text is no value of that type.
Value JournalValue(const std::string& text, FieldType type);

// Reads a journal, of either form: this one, or the CSV text of earlier
// versions (one line per value); JournalError when the file cannot be read,
// is no journal or is damaged.
JournalContents ReadChangeJournal(const std::filesystem::path& file);
// Writes a whole finished journal to `file`, replacing it (a copy of a run's
// journal outside the installation); JournalError when it cannot.
void WriteChangeJournal(const std::filesystem::path& file, const JournalContents& contents);

// The journals in the folder FolderName of systemDir whose runs were cut
// short, oldest first.
std::vector<std::filesystem::path> UnfinishedJournals(const std::filesystem::path& systemDir);
// Marks a journal's run as ended once a completion has redone its writes.
void MarkJournalFinished(const std::filesystem::path& file);

// The CSV journal of earlier versions.
JournalContents ReadTextJournal(const std::filesystem::path& file);

} // namespace zam
