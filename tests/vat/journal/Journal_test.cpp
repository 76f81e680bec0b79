/*
 * Tests the change journal from two sides. The format tests pass hand-built records through
 * ChangeJournal and ReadChangeJournal, partly editing the file in between with plain SQLite
 * statements. The run tests let the engine convert an installation, take a snapshot before and
 * after, and bring both the snapshots and the journal into the form of Differences, so that the
 * two can be compared as sets. They share the fixture's engine and folder, so one run starts from
 * what the last one left, and old journals are deleted before a run is measured.
 */
#include "tests/vat/RunTestSupport.h"

#include "platform/files/IniFile.h"
#include "vat/engine/RunSummary.h"
#include "vat/journal/ChangeJournal.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <ostream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <limits>
#include <set>
#include <tuple>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;
using Kind = ScriptedPresenter::Kind;

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes beyond ASCII.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// ---- the file format ----

// Every change of a journal, one per value, as the undo reads them.
std::vector<ValueChange> ValueChanges(const JournalContents& journal) {
    std::vector<ValueChange> changes;
    // The order of the records is kept and each is spread out in place: a record with the two
    // fields Schlüssel and Prozent becomes two neighbouring entries. The tests compare the result
    // as an ordered list.
    for (const RecordChange& record : journal.records)
        for (ValueChange& change : ValueChangesOf(record))
            changes.push_back(std::move(change));
    return changes;
}

// Builds a change of existing fields. The lists fields, before and after run in parallel, so a
// caller passes them equally long; entry i of each belongs to the same field.
RecordChange FieldChange(std::int32_t mandant, const char* table, std::vector<Value> key,
                         std::vector<std::string> fields, std::vector<Value> before,
                         std::vector<Value> after) {
    std::vector<std::string> keyFields;
    // Key fields are named by position: a key of two values gets K1 and K2, an empty key gets no
    // names at all.
    for (std::size_t i = 0; i < key.size(); ++i)
        keyFields.push_back("K" + std::to_string(i + 1));
    return {ChangeKind::Field, mandant, table, keyFields, key, fields, before, after};
}

TEST(JournalFormat, readsBackExactlyWhatWasWrittenWithEveryKindOfValue) {
    const TempDir temp;
    // The installation path holds a semicolon, a blank and quotes, and the last text holds blanks,
    // colons and a comma, so a header stored as joined text would have to escape them to come back
    // equal.
    const JournalHeader header{"/opt/zam; \"Haupt\"/", "2.1.0.7", {1, 12, 999}, "brutto", "19:20 7:7,5"};
    // The records differ in what a compact storage could mix up: empty values on either side, a
    // sum that needs 17 digits, the same key under tenants 1 and 2, a text key "0002" that must
    // not turn into the number 2, a record without a key, and a return to the first form after
    // others came in between.
    const std::vector<RecordChange> records{
        FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{100}}},
                    {"Mehrwertsteuer", "VKPreis1 Brutto", "VKPreis2 Brutto"},
                    {Value{std::int64_t{1}}, Value{23.19}, Value{}},
                    {Value{std::int64_t{9}}, Value{22.61}, Value{0.1 + 0.2}}),
        // Records of one table in a row whose values or fields differ in form.
        FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{101}}},
                    {"Mehrwertsteuer", "VKPreis1 Brutto", "VKPreis2 Brutto"},
                    {Value{std::int64_t{1}}, Value{}, Value{0.1 + 0.2}},
                    {Value{std::int64_t{9}}, Value{23.19}, Value{2.5}}),
        FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{102}}}, {"Mehrwertsteuer", "VKPreis1 Brutto"},
                    {Value{std::int64_t{1}}, Value{1.5}}, {Value{std::int64_t{9}}, Value{1.46}}),
        FieldChange(2, "ARTIKEL.DB", {Value{std::int64_t{102}}}, {"Mehrwertsteuer", "VKPreis1 Brutto"},
                    {Value{std::int64_t{1}}, Value{1.5}}, {Value{std::int64_t{9}}, Value{1.46}}),
        FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{103}}},
                    {"Mehrwertsteuer", "VKPreis1 Brutto", "VKPreis2 Brutto"},
                    {Value{std::int64_t{1}}, Value{23.19}, Value{}},
                    {Value{std::int64_t{9}}, Value{22.61}, Value{0.1 + 0.2}}),
        FieldChange(12, "ARTPREIS.DB", {Value{std::string("A;1")}, Value{std::string("0002")}}, {"Preis"},
                    {Value{-1e300}}, {Value{-0.05}}),
        {ChangeKind::NewRecord,
         3,
         "STSTEUER.DB",
         {"Schlüssel"},
         {Value{std::int64_t{7}}},
         {"Schlüssel", "Prozent", "Aktiv"},
         {Value{}, Value{}, Value{}},
         {Value{std::int64_t{7}}, Value{16.0}, Value{true}}},
        FieldChange(3, "WARTVAR.DB", {}, {"MwStSchluessel"}, {Value{std::int64_t{1}}},
                    {Value{std::int64_t{5}}}),
        {ChangeKind::SettingsEntry,
         999,
         "/opt/zam/Privat/Ben999.ini",
         {"Abschnitt"},
         {Value{std::string("ARTIKEL")}},
         {"Steuerschluessel"},
         {Value{std::string("1")}},
         {Value{std::string("5")}}},
    };
    // The path is kept outside the block because the journal object must be gone, and its file
    // closed, before the file is read by name.
    fs::path file;
    {
        ChangeJournal journal(temp.path(), header);
        file = journal.Path();
        for (const RecordChange& record : records)
            journal.Add(record);
        journal.Finish();
    }
    EXPECT_EQ(file.parent_path(), temp.path() / "MwSt-Protokolle");
    // After Finish the journal must no longer be offered as unfinished; without that call it would
    // be, as a later test shows.
    EXPECT_TRUE(UnfinishedJournals(temp.path()).empty());
    const JournalContents read = ReadChangeJournal(file);
    EXPECT_EQ(read.header, header);
    EXPECT_TRUE(read.finished);
    // The values are compared with their types, so an integer 1 that came back as the text "1" or
    // as a double would fail here.
    EXPECT_EQ(read.records, records);
}

// Many entries, some committed in a group of their own, read back in their order.
TEST(JournalFormat, readsBackManyEntriesInTheirOrderAcrossItsGroups) {
    const TempDir temp;
    std::vector<RecordChange> records;
    // Every third entry goes to another table: 0 and 3 to ARTPREIS.DB, 1, 2, 4 and 5 to
    // ARTIKEL.DB. An entry filed by table instead of by time would therefore come back out of
    // order. Quarters such as 0.25 are exact in a double.
    for (std::int64_t n = 0; n < 5000; ++n) // more than the log's writer queues at once
        records.push_back(FieldChange(1, n % 3 == 0 ? "ARTPREIS.DB" : "ARTIKEL.DB", {Value{n}}, {"Preis"},
                                      {Value{static_cast<double>(n) / 4}}, {Value{static_cast<double>(n)}}));
    fs::path file;
    {
        ChangeJournal journal(temp.path(), {"/i", "1", {1}, {}, {}});
        file = journal.Path();
        for (std::size_t i = 0; i < records.size(); ++i) {
            journal.Add(records[i]);
            // The first commit closes a group of 41 entries, the second a group of a single one,
            // and the remaining 4958 are left for Finish to write.
            if (i == 40 || i == 41)
                journal.Commit();
        }
        journal.Finish();
    }
    EXPECT_EQ(ReadChangeJournal(file).records, records);
}

TEST(JournalFormat, aJournalWrittenBeforeItsEntriesHeldTheirValuesInOneBlobStillReads) {
    const TempDir temp;
    const RecordChange record = FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{100}}},
                                            {"Mehrwertsteuer", "VKPreis1 Brutto", "Text"},
                                            {Value{std::int64_t{1}}, Value{23.19}, Value{0.1 + 0.2}},
                                            {Value{std::int64_t{9}}, Value{22.61}, Value{std::string("x")}});
    fs::path file;
    {
        ChangeJournal journal(temp.path(), {"/i", "1", {1}, {}, {}});
        file = journal.Path();
        // The record goes through the normal writer first, so that the file holds the description
        // of its form. Just the table with the values is replaced below.
        journal.Add(record);
        journal.Finish();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Puts the values into a column each: the key 100, then old and new value of each field in
    // turn, 1 and 9, 2319 and 2261, the long fraction and 'x'. The reader must turn 2319 back into
    // 23.19 but leave 100 as it is, which the row alone cannot tell; it has to follow the shape
    // the row refers to. Columns c8 to c27 stay NULL and must not be taken for values.
    EXPECT_EQ(
        sqlite3_exec(db,
                     "DROP TABLE change; CREATE TABLE change(id INTEGER PRIMARY KEY, shape INTEGER NOT "
                     "NULL, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, "
                     "c18, c19, c20, c21, c22, c23, c24, c25, c26, c27); INSERT INTO change(shape, c1, "
                     "c2, c3, c4, c5, c6, c7) VALUES (1, 100, 1, 9, 2319, 2261, 0.30000000000000004, 'x')",
                     nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_EQ(ReadChangeJournal(file).records, std::vector<RecordChange>{record});
}

// An entry whose values are cut short or run on is damage, never a record read half.
TEST(JournalFormat, anEntryWhoseValuesDoNotFitItsShapeIsRefused) {
    // The three kinds of damage are a value list one byte short, one with a zero byte too many,
    // and a single byte in place of the whole list.
    for (const char* damage : {"substr(vals, 1, length(vals) - 1)", "vals || x'00'", "x'07'"}) {
        SCOPED_TRACE(damage);
        // A new folder and journal for each damage, so that one kind is not laid over another.
        const TempDir temp;
        fs::path file;
        {
            ChangeJournal journal(temp.path(), {"/i", "1", {1}, {}, {}});
            file = journal.Path();
            journal.Add(FieldChange(1, "ARTPREIS.DB", {Value{std::string("A;1")}}, {"Preis"}, {Value{1.25}},
                                    {Value{std::string("x")}}));
            journal.Finish();
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // The damage is inserted as an SQL expression without quotes, so SQLite computes it from
        // the stored column; quoted, it would be stored as a plain text.
        const std::string update = std::string("UPDATE change SET vals = ") + damage;
        EXPECT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        EXPECT_THROW(ReadChangeJournal(file), JournalError);
    }
}

TEST(JournalFormat, aJournalWithoutCommitHoldsOnlyItsCommittedGroups) {
    const TempDir temp;
    const RecordChange first = FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{1}}}, {"Mehrwertsteuer"},
                                           {Value{std::int64_t{1}}}, {Value{std::int64_t{9}}});
    // The second record differs from the first in its key alone, so if it did reach the file, the
    // list of records read would show it.
    RecordChange second = first;
    second.key = {Value{std::int64_t{2}}};
    fs::path file;
    {
        ChangeJournal journal(temp.path(), {"/i", "1", {1}, "netto", "19:16"});
        file = journal.Path();
        journal.Add(first);
        journal.Commit();
        journal.Add(second); // dropped with the journal, like a run killed before its group's commit
    }
    const JournalContents read = ReadChangeJournal(file);
    EXPECT_FALSE(read.finished);
    EXPECT_EQ(read.records, std::vector<RecordChange>{first});
    EXPECT_EQ(UnfinishedJournals(temp.path()), std::vector<fs::path>{file});
    // Marking works on the closed file by its path, with no ChangeJournal object, and takes the
    // journal off the list of unfinished ones.
    MarkJournalFinished(file);
    EXPECT_TRUE(UnfinishedJournals(temp.path()).empty());
}

// Files of this process may grow no further than `bytes` while it lives.
class FileSizeLimit {
public:
    // Lowers the soft limit and leaves the hard one alone, which lets the destructor raise it
    // again without special rights. The signal is ignored first; in the other order, a write
    // between the two calls could end the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit is lifted before the old signal handling returns, so
    // at no point does a low limit meet a signal that kills.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_before);
        signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_before{};
    // The handler that was in force before, as returned by signal(); it is put back as it was,
    // whether a function or the default.
    void (*m_signal)(int);
};

// A full disk fails the log's writer: the next commit fails, and so does every
// one after it, so that no store writes what the log does not hold.
TEST(JournalFormat, aGroupTheLogCannotWriteFailsItsCommitAndEveryLaterOne) {
    const TempDir temp;
    const RecordChange first = FieldChange(1, "ARTIKEL.DB", {Value{std::int64_t{1}}}, {"Text"},
                                           {Value{std::string("alt")}}, {Value{std::string("neu")}});
    fs::path file;
    {
        ChangeJournal journal(temp.path(), {"/i", "1", {1}, "netto", "19:16"});
        file = journal.Path();
        journal.Add(first);
        journal.Commit();
        {
            // The 198 entries of 4000 characters come to 792000 bytes, about three times the
            // 262144 allowed, so they cannot fit however they are packed, short of compression.
            const FileSizeLimit full(256 * 1024);
            RecordChange large = first;
            large.after = {Value{std::string(4000, 'x')}};
            // The loop and the commit stand in one checked statement because the failure may
            // surface in either: in an Add while the writer already lags behind, or at the latest
            // in the Commit.
            EXPECT_THROW(
                {
                    for (std::int64_t n = 2; n < 200; ++n) {
                        // Keys start at 2, as 1 belongs to the committed record. An entry of the
                        // failed group found in the file would thus be told apart from it.
                        large.key = {Value{n}};
                        journal.Add(large);
                    }
                    journal.Commit();
                },
                JournalError);
        }
        EXPECT_THROW(journal.Commit(), JournalError); // with room again, too
    }
    // The group committed before the failure is still readable in full, and nothing of the failed
    // group is.
    EXPECT_EQ(ReadChangeJournal(file).records, std::vector<RecordChange>{first});
}

// A journal of the earlier CSV form is still read (the undo accepts it), each
// record's lines as one record, its values as the texts they are.
TEST(JournalFormat, aJournalWrittenBeforeItRecordedPricesAndRatesReadsThemAsEmpty) {
    const TempDir temp;
    fs::path file;
    {
        // Both the price and the rate text are filled here. Had they been empty from the start,
        // the empty ones expected at the end would prove nothing about the lacking columns.
        ChangeJournal journal(temp.path(), {"/i", "1", {1}, "brutto", "19:16"});
        file = journal.Path();
        journal.Finish();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Removing the two columns gives the table the form it had before they existed. The reader
    // must cope with their absence instead of failing on a query that names them.
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE run DROP COLUMN prices; ALTER TABLE run DROP COLUMN rates",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_EQ(ReadChangeJournal(file).header, (JournalHeader{"/i", "1", {1}, {}, {}}));
}

TEST(JournalFormat, readsTheCsvJournalOfEarlierVersions) {
    const TempDir temp;
    const fs::path file = temp / "alt.csv";
    // The key of the "Wert" line is quoted twice. Undoing the quotes of the CSV field gives
    // "A;1";2 with quotes around the first part, and splitting that as a key gives the two parts
    // A;1 and 2. The file starts with a UTF-8 byte order mark, which must not become part of the
    // first word.
    writeBytes(file, "\xEF\xBB\xBFInstallation;/opt/zam;Version;2.0.1;Mandanten;1;12\r\n"
                     "Art;Mandant;Tabelle;Schlüssel;Feld;Alter Wert;Neuer Wert\r\n"
                     "Neuer Datensatz;1;STSTEUER.DB;7;Schlüssel;;7\r\n"
                     "Neuer Datensatz;1;STSTEUER.DB;7;Prozent;;16\r\n"
                     "Wert;12;ARTPREIS.DB;\"\"\"A;1\"\";2\";VKPreis Brutto;1,19;1,16\r\n"
                     "Einstellung;1;/opt/zam/Privat/Ben1.ini;ARTIKEL;Steuerschluessel;1;9\r\n"
                     "Einstellung;1;/opt/zam/Privat/Ben1.ini;ARTIKEL;Steuerschluessel;9;1\r\n");
    const JournalContents read = ReadChangeJournal(file);
    EXPECT_EQ(read.header, (JournalHeader{"/opt/zam", "2.0.1", {1, 12}, {}, {}}));
    // Five change lines make four records: the two lines for the new key 7 are joined, while the
    // two for the same settings entry stay apart. Joined, the steps from 1 to 9 and from 9 back to
    // 1 would lose their order.
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.records[0].fields, (std::vector<std::string>{"Schlüssel", "Prozent"}));
    EXPECT_EQ(ValueChanges(read),
              (std::vector<ValueChange>{
                  {ChangeKind::NewRecord, 1, "STSTEUER.DB", {"7"}, "Schlüssel", "", "7"},
                  {ChangeKind::NewRecord, 1, "STSTEUER.DB", {"7"}, "Prozent", "", "16"},
                  {ChangeKind::Field, 12, "ARTPREIS.DB", {"A;1", "2"}, "VKPreis Brutto", "1,19", "1,16"},
                  {ChangeKind::SettingsEntry,
                   1,
                   "/opt/zam/Privat/Ben1.ini",
                   {"ARTIKEL"},
                   "Steuerschluessel",
                   "1",
                   "9"},
                  {ChangeKind::SettingsEntry,
                   1,
                   "/opt/zam/Privat/Ben1.ini",
                   {"ARTIKEL"},
                   "Steuerschluessel",
                   "9",
                   "1"},
              }));
    // Cuts off the final line break of two bytes and leaves the text of the line whole. A missing
    // line end is enough for the file to be refused, as the last value might have been longer.
    writeBytes(file, readBytes(file).substr(0, readBytes(file).size() - 2));
    EXPECT_THROW(ReadChangeJournal(file), JournalError) << "a line cut short";
}

TEST(JournalFormat, numbersAreTheirShortestRoundTripFormWithADecimalComma) {
    struct Case {
        double value;
        const char* text;
    };
    // The sum 0.1 + 0.2 keeps its 17 digits because 0,3 would read back as another double, while
    // 116.0 drops its fraction altogether and looks like an integer.
    const Case cases[] = {{23.19, "23,19"},
                          {116.0, "116"},
                          {0.1 + 0.2, "0,30000000000000004"},
                          {-0.05, "-0,05"},
                          {1.0 / 3, "0,3333333333333333"},
                          {1e-7, "1e-07"}};
    for (const Case& c : cases) {
        EXPECT_EQ(JournalText(Value{c.value}), c.text);
        // Compared for exact equality, with no tolerance: the text must lead back to the very same
        // double.
        EXPECT_EQ(JournalNumber(JournalText(Value{c.value})), c.value) << c.text;
    }
    // The largest double is tested for the absence of a point alone, since its digits do not
    // matter here; the comma has to replace the point at this length too.
    EXPECT_EQ(JournalText(Value{std::numeric_limits<double>::max()}).find('.'), std::string::npos);
    EXPECT_EQ(JournalText(Value{}), "");
    EXPECT_EQ(JournalText(Value{true}), "WAHR");
    EXPECT_EQ(JournalText(Value{std::int64_t{-42}}), "-42");
}

TEST(RunSummaryCount, countsPerTenantAndTableWhatTheRunDidToRecordsKeysAndSettings) {
    RunSummary summary;
    // A newly created tax key: the old values are empty and each listed field gets the number
    // itself. The count of fields is what matters to the summary, not the content.
    const auto key = [](std::int64_t number, std::vector<std::string> fields) {
        std::vector<Value> values;
        for (std::size_t i = 0; i < fields.size(); ++i)
            values.push_back(Value{number});
        return RecordChange{ChangeKind::NewRecord,
                            1,
                            "STSTEUER.DB",
                            {"Schlüssel"},
                            {Value{number}},
                            fields,
                            std::vector<Value>(fields.size()),
                            values};
    };
    summary.Add(key(7, {"Schlüssel", "Prozent"}));
    summary.Add(key(8, {"Schlüssel"}));
    // Records as the engine posts them: counted, then their changes reported.
    const auto post = [&](RecordRole role, std::vector<std::string> fields, int prices,
                          const char* table = "ARTIKEL.DB", std::int32_t mandant = 1,
                          ChangeKind kind = ChangeKind::Field) {
        // A record is counted even when it has no changed field, which is why this call stands
        // outside the condition below. It is how a record that was recomputed without effect gets
        // into the totals.
        summary.AddRecord(mandant, table, role, static_cast<int>(fields.size()), {prices, 0});
        // Old and new values are the same list, so the totals expected below rest on the number of
        // reported fields and not on a comparison of values.
        const std::vector<Value> values(fields.size(), Value{std::int64_t{1}});
        if (!fields.empty())
            summary.Add({kind, mandant, table, {"K"}, {Value{std::string("A")}}, fields, values, values});
    };
    post(RecordRole::Matched, {"Mehrwertsteuer", "VKPreis1 Brutto"}, 1);
    post(RecordRole::Recomputed, {"VKPreis Brutto"}, 1, "ARTPREIS.DB");
    post(RecordRole::Recomputed, {}, 0, "ARTPREIS.DB");
    post(RecordRole::Matched, {"Mehrwertsteuer"}, 0);
    post(RecordRole::Settings, {}, 0, "WARTVAR.DB");
    // Two entries of one settings file are posted as two records and must add up to one line that
    // speaks of two settings.
    for (const char* entry : {"MwSt", "MwStLeistung"})
        post(RecordRole::Settings, {entry}, 0, "/p/MAND001.INI", 1, ChangeKind::SettingsEntry);
    post(RecordRole::Matched, {"Mehrwertsteuer"}, 0, "ARTIKEL.DB", 2);
    // Tenant 3 has one recomputed record and no changed value. It gets a line in the table list,
    // with 0 prices, but none in the completion text.
    post(RecordRole::Recomputed, {}, 0, "ARTPREIS.DB", 3);

    const auto& tenants = summary.Tenants();
    ASSERT_EQ(tenants.size(), 3u);
    EXPECT_EQ(tenants.at(1).keysCreated, 2);
    // The nine are three from the new keys (two fields and one), two and one from ARTIKEL.DB, one
    // from ARTPREIS.DB and two settings entries. The unchanged records add nothing.
    EXPECT_EQ(tenants.at(1).values, 9);
    // Lines are ordered by tenant and then by name, where the slash of a path sorts before
    // letters. A count of zero prices is told for recomputed records, as for tenant 3, but left
    // out for those with the old key, as for tenant 2.
    EXPECT_EQ(summary.TableLines(),
              (std::vector<std::string>{
                  "Mandant 1, /p/MAND001.INI: 2 Einstellungen geändert",
                  "Mandant 1, ARTIKEL.DB: 2 Datensätze mit altem Schlüssel, 1 Bruttopreis geändert",
                  "Mandant 1, ARTPREIS.DB: 2 Datensätze neu berechnet, 1 Bruttopreis geändert",
                  "Mandant 1, STSTEUER.DB: 2 Steuerschlüssel angelegt",
                  "Mandant 2, ARTIKEL.DB: 1 Datensatz mit altem Schlüssel",
                  "Mandant 3, ARTPREIS.DB: 1 Datensatz neu berechnet, 0 Bruttopreise geändert",
              }))
        << "a settings record left as it was is no line";
    EXPECT_EQ(summary.CompletionText("/i/System/MwSt-Protokolle/p.csv"),
              "Mandant 1: 2 Steuerschlüssel angelegt, 9 Werte geändert\n"
              "Mandant 2: 0 Steuerschlüssel angelegt, 1 Wert geändert\n"
              "\nProtokoll der Änderungen:\n/i/System/MwSt-Protokolle/p.csv")
        << "tenant 3 changed no value";
    // An empty summary gives a sentence of its own instead of an empty list, and an empty path
    // leaves out the part about the journal file.
    EXPECT_EQ(RunSummary().TableLines(), std::vector<std::string>{"Es wurde kein Wert geändert."});
    EXPECT_EQ(RunSummary().CompletionText({}), "Es wurde kein Wert geändert.");
}

// ---- the journal of a run ----

// A changed cell of a table: tenant, table, row in the table before, field, old, new.
using Cell = std::tuple<std::int32_t, std::string, std::size_t, std::string, std::string, std::string>;

// The common form for what a run did and what its journal claims. Being sets, they ignore order
// and swallow duplicates, so a value listed twice has to be caught by a separate count.
struct Differences {
    std::set<Cell> cells;                // changed values of existing records
    std::set<Cell> created;              // values of records added (row in "after")
    std::set<std::string> settingsFiles; // relative paths of changed settings files
};

// Compares the key with the first fields of the row, as texts, because the journal's changes carry
// texts. A key shorter than the row is enough, and an empty key matches any row, which suits a
// table with a single record.
bool SameKey(const Record& row, const std::vector<std::string>& key) {
    for (std::size_t i = 0; i < key.size(); ++i)
        if (i >= row.size() || JournalText(row[i]) != key[i])
            return false;
    return true;
}

// What changed between two readings of the installation through the table
// layer. Tables keep their rows in key order; rows added (tax keys) are
// those whose first field was not there before.
Differences Compare(const Snapshot& before, const Snapshot& after) {
    Differences d;
    for (const auto& [number, tenant] : before.tenants) {
        for (const auto& [name, old] : tenant.tables) {
            // Looked up with at(), so a tenant or table that the run made disappear ends the test
            // with an exception and does not pass as unchanged.
            const TableData& now = after.tenants.at(number).tables.at(name);
            // With an equal number of rows, row r is taken for the same record in both readings.
            // This holds as long as a run leaves the key fields, and so the order, alone.
            if (old.rows.size() == now.rows.size()) {
                for (std::size_t r = 0; r < old.rows.size(); ++r)
                    for (std::size_t f = 0; f < old.fields.size(); ++f)
                        if (old.rows[r][f] != now.rows[r][f])
                            d.cells.emplace(number, Upper(name), r, old.fields[f],
                                            JournalText(old.rows[r][f]), JournalText(now.rows[r][f]));
                continue;
            }
            for (std::size_t r = 0; r < now.rows.size(); ++r) {
                // Added rows shift the positions, so they are found by value: with first fields 1
                // and 5 before and 1, 5 and 7 now, just row 2 counts as created.
                const bool existed = std::any_of(old.rows.begin(), old.rows.end(),
                                                 [&](const Record& o) { return o[0] == now.rows[r][0]; });
                // The loop ends at once for a row that existed. Empty fields of a new row are
                // passed over, so the journal is not expected to list them.
                for (std::size_t f = 0; !existed && f < now.fields.size(); ++f)
                    if (!std::holds_alternative<std::monostate>(now.rows[r][f]))
                        d.created.emplace(number, Upper(name), r, now.fields[f], "",
                                          JournalText(now.rows[r][f]));
            }
        }
    }
    // Changed table files are already covered value by value above, which leaves the settings
    // files. Programm/VARNEX.INI is excepted by its exact relative path, so a change to it needs
    // no journal entry.
    for (const std::string& path : ChangedFiles(before.files, after.files))
        if (Upper(fs::path(path).extension().string()) == ".INI" && path != "Programm/VARNEX.INI")
            d.settingsFiles.insert(path);
    return d;
}

// The journal's entries as cells of the same comparison; a field entry whose
// key matches no row of the table before is left out, so it shows as missing.
Differences FromJournal(const JournalContents& journal, const Snapshot& before, const Snapshot& after,
                        const fs::path& root) {
    Differences d;
    for (const ValueChange& c : ValueChanges(journal)) {
        if (c.kind == ChangeKind::SettingsEntry) {
            // The journal names settings files by their full path, and the snapshot by the path
            // below the root; without this step the two sets could not match.
            d.settingsFiles.insert(fs::relative(c.table, root).string());
            // Reads the file as it is on disk at this moment, so the function has to be called
            // before another run changes the settings again.
            EXPECT_EQ(TIniFile(c.table).ReadString(c.key.at(0), c.field, ""), c.newValue) << c.table;
            continue;
        }
        // A created record has no row in the earlier reading, so it is looked up in the later one.
        // That gives the same row numbers as Compare, which counts created rows in the later
        // reading and changed ones in the earlier.
        const auto& tables = (c.kind == ChangeKind::NewRecord ? after : before).tenants.at(c.mandant).tables;
        const auto table = std::find_if(tables.begin(), tables.end(),
                                        [&](const auto& t) { return Upper(t.first) == Upper(c.table); });
        if (table == tables.end())
            continue;
        const auto& rows = table->second.rows;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (SameKey(rows[r], c.key))
                (c.kind == ChangeKind::NewRecord ? d.created : d.cells)
                    .emplace(c.mandant, Upper(c.table), r, c.field, c.oldValue, c.newValue);
    }
    return d;
}

// A folder that does not exist yet gives an empty list. The order of several files is unspecified,
// so callers can rely on it for one file at most. Files SQLite puts beside a database have a
// suffix after the extension and are not counted.
std::vector<fs::path> Journals(const fs::path& root) {
    std::vector<fs::path> files;
    const fs::path folder = root / "System" / "MwSt-Protokolle";
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ChangeJournal::Extension)
                files.push_back(entry.path());
    return files;
}

class JournalRunTest : public RunTest {};

TEST_F(JournalRunTest, theJournalOfARunListsEveryChangedValueAndNothingElse) {
    // The order matters: the switch-back works on the installation that the switch-over has just
    // converted.
    for (const RunDirection direction : {RunDirection::SwitchOver, RunDirection::SwitchBack}) {
        SCOPED_TRACE(direction == RunDirection::SwitchOver ? "switch-over" : "switch-back");
        for (const fs::path& file : Journals(m_root))
            fs::remove(file);
        const Snapshot before = TakeSnapshot(m_root);
        std::vector<ValueChange> reported;
        // Set anew in each pass, because the handler refers to a list that lives for one pass.
        m_engine.OnValueChange = [&](const ValueChange& change) { reported.push_back(change); };
        ASSERT_TRUE(m_engine.Execute(AllTenants(), direction, RunScope::Full));
        const Snapshot after = TakeSnapshot(m_root);

        // One journal and no more may lie in the folder, and the engine must name that very file.
        ASSERT_EQ(Journals(m_root), std::vector<fs::path>{m_engine.JournalFile()});
        const JournalContents journal = ReadChangeJournal(m_engine.JournalFile());
        EXPECT_EQ(journal.header.installation, m_main.GetProgramDir());
        EXPECT_EQ(journal.header.mandanten, AllTenants());
        EXPECT_TRUE(journal.finished);
        EXPECT_EQ(ValueChanges(journal), reported) << "the event reports what the journal lists";

        const Differences expected = Compare(before, after);
        const Differences listed = FromJournal(journal, before, after, m_root);
        // Guards the comparisons that follow: two empty sets would be equal and prove nothing.
        ASSERT_FALSE(expected.cells.empty());
        EXPECT_TRUE(listed.cells == expected.cells);
        const std::vector<ValueChange> changes = ValueChanges(journal);
        // Counts the entries in the list itself, since the sets compared above would hide a value
        // that was journaled twice.
        EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                                [](const ValueChange& c) { return c.kind == ChangeKind::Field; }),
                  static_cast<std::ptrdiff_t>(expected.cells.size()))
            << "each changed value once";
        EXPECT_TRUE(listed.created == expected.created);
        EXPECT_EQ(listed.settingsFiles, expected.settingsFiles);
        if (direction == RunDirection::SwitchOver) {
            EXPECT_FALSE(expected.created.empty()) << "the demo lacks keys the switch-over creates";
        }
    }
}

TEST_F(JournalRunTest, aRunWithNothingToChangeLeavesNoJournal) {
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
    // The first run brings the installation to its target state. The files are read between the
    // runs, so that any write of the second one shows.
    const Files after = ReadFiles(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
    // The path must be empty after the second run and not still name the journal of the first.
    EXPECT_TRUE(m_engine.JournalFile().empty());
    EXPECT_EQ(ReadFiles(m_root), after);
}

TEST_F(JournalRunTest, aRunKilledAtAnyRecordLeavesAJournalOfEveryValueItChanged) {
    // Each run is completed before the next is killed in the other direction.
    struct Kill {
        RunDirection direction;
        int atRecord;
    };
    constexpr RunDirection Over = RunDirection::SwitchOver;
    constexpr RunDirection Back = RunDirection::SwitchBack;
    for (const auto [direction, killAt] : {Kill{Over, 1}, Kill{Back, 37}, Kill{Over, 180}, Kill{Back, 400}}) {
        SCOPED_TRACE(std::string(direction == Over ? "switch-over" : "switch-back") +
                     ", killed after record " + std::to_string(killAt));
        for (const fs::path& file : Journals(m_root))
            fs::remove(file);
        const Snapshot before = TakeSnapshot(m_root);
        // The child works on the same files but on its own copy of the memory. When it dies, the
        // parent's engine knows nothing of the broken run, much like a program started again.
        const pid_t child = fork();
        if (child == 0) {
            // The counter lives inside the handler and changes with each call, hence the mutable
            // lambda. It turns progress calls into a number of records, as one record may not
            // match one call.
            m_engine.OnProgress = [killAt, records = RecordCounter()](int total, int current, std::int32_t,
                                                                      const std::string& table, long double,
                                                                      long double) mutable {
                if (records.Count(total, current, table) && records.Records() == killAt)
                    _exit(9);
            };
            m_engine.Execute(AllTenants(), direction, RunScope::Full);
            // Reached if the run ends before the kill point. The exit code 0 then fails the check
            // in the parent, and the child never goes on into the parent's test code.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal has crashed for another reason and must not pass as the
        // intended kill.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9) << "the child died at its kill point";

        const Snapshot after = TakeSnapshot(m_root);
        const auto journals = Journals(m_root);
        ASSERT_EQ(journals.size(), 1u);
        const JournalContents journal = ReadChangeJournal(journals.front());
        const Differences changed = Compare(before, after);
        const Differences listed = FromJournal(journal, before, after, m_root);
        ASSERT_FALSE(changed.cells.empty() && changed.created.empty())
            << "the run was killed after its first write";
        // Checked in one direction: each changed value must be in the journal, but the journal may
        // hold more, since an entry can be committed whose write the kill prevented.
        for (const Cell& cell : changed.cells)
            EXPECT_TRUE(listed.cells.count(cell))
                << std::get<0>(cell) << " " << std::get<1>(cell) << " row " << std::get<2>(cell) << " "
                << std::get<3>(cell) << ": " << std::get<4>(cell) << " -> " << std::get<5>(cell);
        for (const Cell& cell : changed.created)
            EXPECT_TRUE(listed.created.count(cell)) << std::get<1>(cell) << " " << std::get<3>(cell);
        for (const std::string& file : changed.settingsFiles)
            EXPECT_TRUE(listed.settingsFiles.count(file)) << file;
        // The next run completes the work; its own journal starts afresh.
        ASSERT_TRUE(m_engine.Execute(AllTenants(), direction, RunScope::Full));
    }
}

struct BlockedFolder {
    const char* name;
    std::function<void(const fs::path& system)> block;
};

// GoogleTest finds this function by its name in the namespace of the type. Without it, a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const BlockedFolder& c, std::ostream* os) {
    *os << c.name;
}

class JournalFolderTest : public RunTest, public ::testing::WithParamInterface<BlockedFolder> {};

TEST_P(JournalFolderTest, aJournalThatCannotBeCreatedStopsTheRunBeforeAnyWrite) {
    const fs::path system = m_root / "System";
    GetParam().block(system);
    // Read after the folder has been blocked, so that the obstacle itself is not taken for a
    // change made by the run.
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
    // The rights are given back before the first assertion that can leave the test, because a
    // folder without write permission could not be emptied in the cleanup.
    fs::permissions(system, fs::perms::owner_all, fs::perm_options::add);
    if (fs::is_directory(system / "MwSt-Protokolle"))
        fs::permissions(system / "MwSt-Protokolle", fs::perms::owner_all, fs::perm_options::add);

    const auto errors = m_presenter->texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << Lines(errors);
    // Checks the beginning and the end of the message separately. The reason given in brackets
    // between them differs with the obstacle and is left open.
    EXPECT_EQ(errors.front().rfind("Das Änderungsprotokoll kann im Ordner \"" +
                                       (system / "MwSt-Protokolle").string() + "\" nicht angelegt werden",
                                   0),
              0u)
        << errors.front();
    EXPECT_TRUE(
        errors.front().ends_with(").\n\nDie Umstellung wurde nicht gestartet. Es wurde nichts geändert."))
        << errors.front();
    EXPECT_TRUE(m_script.shown.empty()) << "no key dialog, so no key created";
    EXPECT_EQ(ReadFiles(m_root), before);
    EXPECT_TRUE(m_engine.JournalFile().empty());
}

// Checks by stat that the bits are really gone, so a case cannot run without its obstacle
// unnoticed. A failed assertion leaves just this function; the test that called it goes on.
void RemoveWriteBits(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
}

// The obstacles sit at different steps: a file occupies the folder's name, the parent does not let
// the folder be created, or the folder exists but takes no new file.
const BlockedFolder BlockedFolders[] = {
    {"aFileInItsPlace", [](const fs::path& system) { std::ofstream(system / "MwSt-Protokolle") << "x"; }},
    {"systemWithoutWriteBits", [](const fs::path& system) { RemoveWriteBits(system); }},
    {"folderWithoutWriteBits",
     [](const fs::path& system) {
         fs::create_directory(system / "MwSt-Protokolle");
         RemoveWriteBits(system / "MwSt-Protokolle");
     }},
};

// The names become part of the test names, so they have to be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JournalFolderTest, ::testing::ValuesIn(BlockedFolders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zam
