#pragma once

#include "platform/table/Value.h"
#include "vat/journal/ValueChange.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zam {

class WritableFile;

// What a journal's first line records about its run.
struct JournalHeader {
    std::string installation; // the program directory
    std::string version;      // the tool's version
    std::vector<std::int32_t> mandanten;

    bool operator==(const JournalHeader&) const = default;
};

struct JournalContents {
    JournalHeader header;
    std::vector<ValueChange> changes;
};

// A journal that cannot be created or written; the text names the folder or file.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The change journal of a run: a CSV file as a German spreadsheet program
// opens it (UTF-8 with byte-order mark, ";" between cells, decimal comma),
// one line per changed value. Add buffers a line; Flush hands what is
// buffered to the operating system in one write, so a killed run leaves every
// line flushed before its change was posted; Sync also makes it durable.
class ChangeJournal {
public:
    static constexpr const char* FolderName = "MwSt-Protokolle";

    // Creates "MwSt-Protokoll <date> <time> <workstation>.csv" in the folder
    // FolderName of systemDir, and the folder when it is missing; JournalError
    // when either cannot be created or written.
    ChangeJournal(const std::filesystem::path& systemDir, const JournalHeader& header);
    // Creates or replaces exactly `file` (a report named by the user).
    struct AtFile {};
    ChangeJournal(AtFile, const std::filesystem::path& file, const JournalHeader& header);
    ~ChangeJournal();
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    void Add(const ValueChange& change);
    void Flush();
    void Sync();
    // Removes the file, and the folder when this journal created it (a run
    // that changed nothing leaves nothing behind).
    void Discard();

    const std::filesystem::path& Path() const { return m_path; }
    int Changes() const { return m_changes; }

private:
    void Start(const JournalHeader& header);
    void WriteAll(const std::string& text);

    std::filesystem::path m_path;
    bool m_createdFolder = false;
    std::unique_ptr<WritableFile> m_file;
    std::uint64_t m_written = 0; // bytes in the file
    int m_changes = 0;
    std::string m_buffer;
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

// Reads a journal back exactly as it was written; JournalError when the file
// cannot be read, is no journal or is damaged (a line cut short included).
JournalContents ReadChangeJournal(const std::filesystem::path& file);
// Writes a whole journal to `file`, replacing it, in the same format (a copy
// of a run's journal outside the installation); JournalError when it cannot.
void WriteChangeJournal(const std::filesystem::path& file, const JournalContents& contents);

} // namespace zam
