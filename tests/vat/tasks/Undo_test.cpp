#include "support/RunLockChild.h"
#include "tests/vat/RunTestSupport.h"

#include "platform/files/IniFile.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/tasks/JournalUndo.h"

#include "vat/journal/Csv.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <functional>
#include <ostream>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;

std::string Text(const Value& value) {
    return JournalText(value);
}

std::string IniValue(const fs::path& file, const std::string& section, const std::string& key) {
    return TIniFile(file.string()).ReadString(section, key, "");
}

// The installation's files apart from the journals, which every run adds.
Files InstallationFiles(const fs::path& root) {
    Files files = ReadFiles(root);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("System/MwSt-Protokolle"); });
    return files;
}

// Normal work in the product after the switch-over, through the table layer,
// on tenant 1: the records it touches by table and first key value.
struct Work {
    std::map<std::string, std::set<std::string>> touched;
};

struct Mandant1Table {
    Mandant1Table(const fs::path& root, const std::string& name) {
        table.DatabaseName = (root / "MAND001").string();
        table.TableName = name;
        table.Open();
    }
    ~Mandant1Table() { table.Close(); }
    TTable table;
};

class UndoTest : public RunTest {
protected:
    UndoTest() { m_handSetPercent = 30; }

    fs::path SwitchOver() {
        EXPECT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
        return m_engine.JournalFile();
    }

    bool Undo(const fs::path& journal, bool dryRun = false, const fs::path& report = {}) {
        m_presenter->clear();
        return m_undo.Execute({journal, dryRun, report, m_toolVersion});
    }

    std::string m_toolVersion;
    JournalUndo m_undo{m_main, m_turboDB};
};

// The first record of `table` in tenant 1 holding key 5 (converted from 1)
// whose first key value also leads records of `details` (none: any).
std::string ConvertedRecord(const Snapshot& s, const std::string& table, const std::string& keyField,
                            const std::vector<std::string>& details) {
    const auto& tables = s.tenants.at(1).tables;
    const TableData& data = tables.at(table);
    for (const Record& row : data.rows) {
        if (Text(row[static_cast<std::size_t>(data.field(keyField))]) != "5")
            continue;
        const bool hasDetails = std::all_of(details.begin(), details.end(), [&](const std::string& d) {
            const auto& rows = tables.at(d).rows;
            return std::any_of(rows.begin(), rows.end(), [&](const Record& r) { return r[0] == row[0]; });
        });
        if (hasDetails)
            return Text(row[0]);
    }
    return {};
}

void SetField(TTable& table, const std::string& key, const std::string& field, const Value& value) {
    ASSERT_TRUE(table.FindKey({Value{std::stoll(key)}})) << table.TableName << " " << key;
    table.Edit();
    table.FieldByName(field).SetValue(value);
    table.Post();
}

// The product deletes a record: the table is written anew without it.
void DeleteRecord(const fs::path& dbFile, const std::string& key) {
    TTable table;
    table.DatabaseName = dbFile.parent_path().string();
    table.TableName = dbFile.filename().string();
    table.Open();
    const TableSchema schema = table.Schema();
    std::vector<Record> records;
    for (table.First(); !table.Eof(); table.Next())
        if (Text(table.Field(0).AsValue()) != key) {
            Record r;
            for (int i = 0; i < table.FieldCount(); ++i)
                r.push_back(table.Field(i).AsValue());
            records.push_back(std::move(r));
        }
    table.Close();
    writeParadoxTable(dbFile, schema, std::move(records));
}

Work DoNormalWork(const fs::path& root, const Snapshot& switched) {
    Work work;
    const std::string article =
        ConvertedRecord(switched, "ARTIKEL.DB", "Mehrwertsteuer", {"ARTPREIS.DB", "ARTSTAFF.DB"});
    const std::string service = ConvertedRecord(switched, "LEISTUNG.DB", "Mehrwertsteuer", {});
    const std::string device = ConvertedRecord(switched, "STGERAET.DB", "Mehrwertsteuer", {});
    EXPECT_FALSE(article.empty() || service.empty() || device.empty()) << "the demo has records of each kind";
    {
        Mandant1Table owner(root, "ARTIKEL.DB");
        TTable& articles = owner.table;
        SetField(articles, article, "VKPreis1 Brutto", Value{12.34});
        articles.Append();
        articles.FieldByName("Identnummer").SetAsInteger(999999);
        articles.FieldByName("Mehrwertsteuer").SetAsInteger(5);
        articles.FieldByName("VKPreis1 Netto").SetAsFloat(10.0);
        articles.FieldByName("VKPreis1 Brutto").SetAsFloat(11.6);
        articles.Post();
        Mandant1Table services(root, "LEISTUNG.DB");
        SetField(services.table, service, "VKPreis2 Brutto", Value{99.99});
    }
    DeleteRecord(root / "MAND001" / "STGERAET.DB", device);
    TIniFile((root / "Programm" / "Privat" / "Ben1.ini").string()).WriteString("PROJEKT", "MwSt", "3");
    // A detail's gross prices go with its owner's key.
    work.touched = {{"ARTIKEL.DB", {article, "999999"}},
                    {"ARTPREIS.DB", {article}},
                    {"ARTSTAFF.DB", {article}},
                    {"ARTSTLST.DB", {article}},
                    {"LEISTUNG.DB", {service}},
                    {"LEISTPOS.DB", {service}},
                    {"STGERAET.DB", {device}}};
    return work;
}

// A table's rows apart from those the work touched (and, for the tax keys,
// those a run created).
std::vector<Record> Untouched(const Snapshot& s, std::int32_t mandant, const std::string& table,
                              const Work& work, const Snapshot& original) {
    std::vector<Record> rows = s.tenants.at(mandant).tables.at(table).rows;
    const auto& originalRows = original.tenants.at(mandant).tables.at(table).rows;
    std::erase_if(rows, [&](const Record& row) {
        if (table == "STSTEUER.DB")
            return std::none_of(originalRows.begin(), originalRows.end(),
                                [&](const Record& o) { return o[0] == row[0]; });
        const auto it = work.touched.find(table);
        return mandant == 1 && it != work.touched.end() && it->second.count(Text(row[0])) > 0;
    });
    return rows;
}

TEST_F(UndoTest, putsBackEveryUntouchedRecordAndLeavesTheUsersWorkAsConflicts) {
    const Snapshot original = TakeSnapshot(m_root);
    const Files originalFiles = InstallationFiles(m_root);
    {
        const TableData& articles = original.tenants.at(1).tables.at("ARTIKEL.DB");
        const auto net = static_cast<std::size_t>(articles.field("VKPreis1 Netto"));
        const auto gross = static_cast<std::size_t>(articles.field("VKPreis1 Brutto"));
        ASSERT_TRUE(std::any_of(articles.rows.begin(), articles.rows.end(), [&](const Record& r) {
            return r[3] == Value{std::int64_t{1}} &&
                   std::get<double>(r[gross]) != static_cast<double>(CalcTools().RoundCents(
                                                     CalcTools().GrossFromNet(std::get<double>(r[net]), 19)));
        })) << "hand-set gross prices that the rate-based switch-back cannot give back";
    }
    const fs::path journal = SwitchOver();
    const Work work = DoNormalWork(m_root, TakeSnapshot(m_root));
    const Snapshot worked = TakeSnapshot(m_root);
    const Files workedFiles = InstallationFiles(m_root);

    ASSERT_TRUE(Undo(journal)) << Lines(m_presenter->texts(Kind::Error));
    const Snapshot undone = TakeSnapshot(m_root);
    for (const auto& [mandant, tenant] : original.tenants)
        for (const auto& [table, data] : tenant.tables) {
            SCOPED_TRACE("Mandant " + std::to_string(mandant) + ", " + table);
            EXPECT_TRUE(Untouched(undone, mandant, table, work, original) ==
                        Untouched(original, mandant, table, work, original));
        }
    // The Paradox files of the other tenants and the settings files the user
    // left are byte-identical (a Datanorm store's file counts its writes).
    for (const auto& [path, bytes] : originalFiles) {
        const bool taxKeys = path.find("STSTEUER.") != std::string::npos;
        if (path.starts_with("MAND001/") || taxKeys || path.find("/Datanorm/") != std::string::npos ||
            path == "Programm/Privat/Ben1.ini")
            continue;
        EXPECT_TRUE(InstallationFiles(m_root).at(path) == bytes) << path;
    }
    EXPECT_EQ(IniValue(m_root / "Programm" / "Privat" / "Ben1.ini", "ARTIKEL", "Steuerschluessel"), "1");
    // What the user touched stays as the user left it.
    for (const auto& [table, keys] : work.touched) {
        const auto& now = undone.tenants.at(1).tables.at(table).rows;
        const auto& then = worked.tenants.at(1).tables.at(table).rows;
        for (const std::string& key : keys) {
            std::vector<Record> a, b;
            std::copy_if(now.begin(), now.end(), std::back_inserter(a),
                         [&](const Record& r) { return Text(r[0]) == key; });
            std::copy_if(then.begin(), then.end(), std::back_inserter(b),
                         [&](const Record& r) { return Text(r[0]) == key; });
            EXPECT_TRUE(a == b) << table << " " << key;
        }
    }
    EXPECT_EQ(IniValue(m_root / "Programm" / "Privat" / "Ben1.ini", "PROJEKT", "MwSt"), "3");

    const UndoSummary& summary = m_undo.Summary();
    const auto listed = [&](const std::vector<std::string>& lines, const std::string& start) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(start); });
    };
    const std::string article = *work.touched.at("ARTPREIS.DB").begin();
    EXPECT_EQ(listed(summary.conflicts, "Mandant 1, ARTIKEL.DB, Schlüssel " + article + ": "), 1)
        << Lines(summary.conflicts);
    EXPECT_GE(listed(summary.conflicts, "Mandant 1, ARTPREIS.DB, Schlüssel " + article + ", "), 1);
    EXPECT_EQ(listed(summary.conflicts,
                     "Mandant 1, LEISTUNG.DB, Schlüssel " + *work.touched.at("LEISTUNG.DB").begin()),
              1);
    EXPECT_EQ(listed(summary.conflicts, "Mandant 1, " +
                                            (m_root / "Programm" / "Privat" / "Ben1.ini").string() +
                                            ", [PROJEKT] MwSt: 3 (Umstellung: 5, vorher: 1)"),
              1);
    EXPECT_EQ(summary.missing, std::vector<std::string>{"Mandant 1, STGERAET.DB, Schlüssel " +
                                                        *work.touched.at("STGERAET.DB").begin()});
    EXPECT_EQ(listed(summary.keptKeys, "Mandant 1, STSTEUER.DB, Schlüssel "), 2) << "16 % and 5 % stay";
    EXPECT_GT(summary.restored, 100);
    EXPECT_EQ(summary.alreadyOriginal, 0);

    // The undo's own journal undoes the undo.
    ASSERT_FALSE(summary.journal.empty());
    ASSERT_TRUE(Undo(summary.journal)) << Lines(m_presenter->texts(Kind::Error));
    EXPECT_TRUE(m_undo.Summary().conflicts.empty()) << Lines(m_undo.Summary().conflicts);
    const Snapshot redone = TakeSnapshot(m_root);
    for (const auto& [mandant, tenant] : worked.tenants)
        for (const auto& [table, data] : tenant.tables) {
            EXPECT_TRUE(redone.tenants.at(mandant).tables.at(table) == data) << mandant << " " << table;
        }
    for (const auto& [path, bytes] : workedFiles) {
        if (path.ends_with(".ini") || path.ends_with(".INI")) {
            EXPECT_TRUE(InstallationFiles(m_root).at(path) == bytes) << path;
        }
    }
}

TEST_F(UndoTest, theUndoOfARunThatKeptTheGrossPricesGivesBackEveryNetAndGrossPrice) {
    const Snapshot before = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunRates(RunDirection::SwitchOver, PriceMode::KeepGross),
                                 RunScope::Full));
    const fs::path journal = m_engine.JournalFile();
    EXPECT_EQ(ReadChangeJournal(journal).header.prices, "brutto");
    int netPricesChanged = 0;
    for (const auto& [mandant, tenant] : m_engine.Summary().Tenants())
        for (const auto& [table, count] : tenant.tables)
            netPricesChanged += count.netPricesChanged;
    EXPECT_GT(netPricesChanged, 0);

    ASSERT_TRUE(Undo(journal)) << Lines(m_presenter->texts(Kind::Error));
    EXPECT_TRUE(m_undo.Summary().conflicts.empty()) << Lines(m_undo.Summary().conflicts);
    const Snapshot undone = TakeSnapshot(m_root);
    std::vector<std::string> differences;
    for (const auto& [mandant, tenant] : before.tenants)
        for (const auto& [name, table] : tenant.tables) {
            // The keys the run created stay.
            if (name == "STSTEUER.DB")
                continue;
            const std::string label = "Mandant " + std::to_string(mandant) + " " + name;
            for (std::string& line :
                 TableDifferences(label, table, undone.tenants.at(mandant).tables.at(name), 5))
                differences.push_back(std::move(line));
        }
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

TEST_F(UndoTest, aDryRunWritesNothingAndReportsTheJournalTheUndoThenWrites) {
    const fs::path journal = SwitchOver();
    const Files before = ReadFiles(m_root);
    const fs::path report = fs::temp_directory_path() / (m_root.filename().string() + "-probe.csv");
    ASSERT_TRUE(Undo(journal, true, report)) << Lines(m_presenter->texts(Kind::Error));
    EXPECT_EQ(ReadFiles(m_root), before);
    const int wouldRestore = m_undo.Summary().restored;
    std::map<fs::path, std::string> dryReports;
    for (const fs::path& file : m_undo.Summary().reports)
        dryReports[file] = readBytes(file);
    EXPECT_TRUE(m_undo.Summary().journal.empty());

    ASSERT_TRUE(Undo(journal, false, report));
    EXPECT_EQ(m_undo.Summary().restored, wouldRestore);
    std::map<fs::path, std::string> reports;
    for (const fs::path& file : m_undo.Summary().reports) {
        reports[file] = readBytes(file);
        fs::remove(file);
    }
    EXPECT_FALSE(reports.empty());
    EXPECT_TRUE(reports == dryReports) << "the dry run reports what the undo then writes";
    EXPECT_FALSE(ReadChangeJournal(m_undo.Summary().journal).records.empty());

    // Undone once more, everything is already as before the run; nothing is written.
    const Files undone = ReadFiles(m_root);
    ASSERT_TRUE(Undo(journal));
    EXPECT_EQ(m_undo.Summary().restored, 0);
    EXPECT_EQ(m_undo.Summary().alreadyOriginal, wouldRestore);
    EXPECT_TRUE(m_undo.Summary().journal.empty());
    EXPECT_EQ(ReadFiles(m_root), undone);
}

TEST_F(UndoTest, theLockOfAKilledTaskIsTakenOverWithANoteOfWhatTheUndoDoes) {
    const fs::path journal = SwitchOver();
    { LockingChild killed(m_root / "System", true); }
    ASSERT_TRUE(Undo(journal));
    const auto infos = m_presenter->texts(Kind::Info);
    ASSERT_FALSE(infos.empty());
    EXPECT_TRUE(infos.front().starts_with(
        "Es wurde eine unterbrochene Umstellung oder Rücknahme gefunden (Workstation \""))
        << infos.front();
    EXPECT_TRUE(infos.front().ends_with(
        "Uhr).\n\nDie Rücknahme setzt nur Werte zurück, die noch so sind, wie das Protokoll sie nennt."))
        << infos.front();
}

// ---- refusals ----

struct Refusal {
    const char* name;
    std::function<std::string(std::string journal, const fs::path& root)> damage;
    std::string toolVersion;
    const char* message; // part of the error shown
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The journal in the CSV form of earlier versions, which the undo still accepts.
std::string EarlierCsvJournal(const JournalContents& journal) {
    std::vector<std::string> header{"Installation", journal.header.installation, "Version",
                                    journal.header.version, "Mandanten"};
    for (const std::int32_t mandant : journal.header.mandanten)
        header.push_back(std::to_string(mandant));
    std::string text = std::string(csv::ByteOrderMark) + csv::Row(header) + csv::LineEnd +
                       "Art;Mandant;Tabelle;Schlüssel;Feld;Alter Wert;Neuer Wert" + csv::LineEnd;
    const std::map<ChangeKind, std::string> kinds{{ChangeKind::Field, "Wert"},
                                                  {ChangeKind::NewRecord, "Neuer Datensatz"},
                                                  {ChangeKind::SettingsEntry, "Einstellung"}};
    for (const RecordChange& record : journal.records)
        for (const ValueChange& c : ValueChangesOf(record))
            text += csv::Row({kinds.at(c.kind), std::to_string(c.mandant), c.table, csv::Row(c.key, true),
                              c.field, c.oldValue, c.newValue}) +
                    csv::LineEnd;
    return text;
}

class UndoRefusalTest : public UndoTest, public ::testing::WithParamInterface<Refusal> {};

// On a journal of the earlier CSV form, whose text the cases damage.
TEST_P(UndoRefusalTest, isSaidInGermanAndWritesNothing) {
    const fs::path journal = m_root / "Protokoll.csv";
    writeBytes(journal, GetParam().damage(EarlierCsvJournal(ReadChangeJournal(SwitchOver())), m_root));
    const Files before = ReadFiles(m_root);
    m_toolVersion = GetParam().toolVersion;
    EXPECT_FALSE(Undo(journal));
    EXPECT_EQ(ReadFiles(m_root), before);
    const auto errors = m_presenter->texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << Lines(errors);
    EXPECT_NE(errors.front().find(GetParam().message), std::string::npos) << errors.front();
    EXPECT_TRUE(errors.front().ends_with("Es wurde nichts geändert.")) << errors.front();
}

const char* const Damaged = "ist beschädigt und wird nicht zurückgenommen";

const Refusal Refusals[] = {
    {"lastLineCutShort", [](std::string j, const fs::path&) { return j.substr(0, j.size() - 9); }, "",
     Damaged},
    {"unknownTable",
     [](std::string j, const fs::path&) { return Replaced(j, ";ARTIKEL.DB;", ";../ARTIKEL.DB;"); }, "",
     Damaged},
    {"valueNotOfTheFieldsType",
     [](std::string j, const fs::path&) {
         return Replaced(j, ";Mehrwertsteuer;1;5\r\n", ";Mehrwertsteuer;eins;5\r\n");
     },
     "", Damaged},
    {"settingsFileOutsideTheInstallation",
     [](std::string j, const fs::path& root) {
         return Replaced(j, (root / "Programm" / "Privat").string(), "/etc");
     },
     "", Damaged},
    {"otherInstallation",
     [](std::string j, const fs::path& root) {
         return Replaced(j, "Installation;" + (root / "Programm").string(), "Installation;/tmp");
     },
     "", "stammt von einer anderen Installation"},
    {"tenantTheInstallationLacks",
     [](std::string j, const fs::path&) {
         return Replaced(j, "Mandanten;1;2;3;4;5;6", "Mandanten;1;2;3;4;5;6;7");
     },
     "", "Mandant 7, den diese Installation nicht hat"},
    {"newerVersion",
     [](std::string j, const fs::path&) { return Replaced(j, ";Version;;", ";Version;2.1.0.8;"); }, "2.1.0.7",
     "von einer neueren Version des Mehrwertsteuer-Tools"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UndoRefusalTest, ::testing::ValuesIn(Refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what stops an undo after its journal was read ----

struct Stop {
    const char* name;
    std::function<void(const fs::path& root)> block;
    const char* start;  // of the error shown
    const char* ending; // of the error shown
};

void PrintTo(const Stop& s, std::ostream* os) {
    *os << s.name;
}

void RemoveWriteBits(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

class UndoStopTest : public UndoTest, public ::testing::WithParamInterface<Stop> {};

// The texts of the check and of the journal belong to the undo, not to the run.
TEST_P(UndoStopTest, saysThatTheUndoDidNotStartAndWritesNothing) {
    const fs::path journal = SwitchOver();
    GetParam().block(m_root);
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(Undo(journal));
    EXPECT_EQ(ReadFiles(m_root), before);
    const auto errors = m_presenter->texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << Lines(errors);
    EXPECT_TRUE(errors.front().starts_with(GetParam().start)) << errors.front();
    EXPECT_TRUE(errors.front().ends_with(GetParam().ending)) << errors.front();
    EXPECT_EQ(errors.front().find("Umstellung"), std::string::npos) << errors.front();
}

const Stop Stops[] = {
    {"tableTheCheckRefuses", [](const fs::path& root) { RemoveWriteBits(root / "MAND002" / "STLOHN.DB"); },
     "Die Rücknahme wird nicht gestartet, weil die Prüfung der Daten Probleme gefunden hat.\n"
     "Es wurde nichts geändert.\n\n",
     "\nMandant 2, STLOHN.DB: Datei ist schreibgeschützt (keine Schreibrechte)"},
    {"journalFolderWithoutWriteBits",
     [](const fs::path& root) { RemoveWriteBits(root / "System" / ChangeJournal::FolderName); },
     "Das Änderungsprotokoll kann im Ordner \"",
     ").\n\nDie Rücknahme wurde nicht gestartet. Es wurde nichts geändert."},
};

INSTANTIATE_TEST_SUITE_P(Cases, UndoStopTest, ::testing::ValuesIn(Stops),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zam
