#include "tests/vat/RunTestSupport.h"

#include "platform/files/IniFile.h"
#include "platform/table/TableError.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/tasks/RunScope.h"

#include <gtest/gtest.h>

#include <set>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;
using Kind = ScriptedPresenter::Kind;

TEST_F(RunTest, switchingOverAndBackConvertsEveryTenantAndARepeatedRunChangesNothing) {
    const Snapshot original = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
    ExpectRun(original, {0, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_EQ(m_finished, 1);
    EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));
    ASSERT_EQ(m_script.shown.size(), 6u);
    for (const auto& [mandant, name] : m_script.shown)
        EXPECT_EQ(name, original.tenants.at(mandant).name) << mandant;

    const Snapshot switchedOver = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(ReadFiles(m_root), switchedOver.files) << "a second identical run changes no byte";

    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchBack, RunScope::Full));
    ExpectRun(switchedOver, {1, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));
}

TEST_F(RunTest, anyChangesOfRateConvertKeysSettingsAndPricesAsThoseOf2020Do) {
    const Snapshot original = TakeSnapshot(m_root);
    const std::vector<RateChange> changes{{19, 20}, {7, 7.5L}};
    ASSERT_TRUE(m_engine.Execute(
        AllTenants(), RunRates(RunDirection::SwitchOver, changes, PriceMode::KeepNet), RunScope::Full));
    EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));
    ExpectRun(original, {0, false, {1, 2, 3, 4, 5, 6}, {}, {}, {{1900, 2000}, {700, 750}}});
    const Snapshot switchedOver = TakeSnapshot(m_root);
    const TableData& taxKeys = switchedOver.tenants.at(1).tables.at("STSTEUER.DB");
    const int percent = taxKeys.field("Prozent");
    EXPECT_TRUE(std::any_of(taxKeys.rows.begin(), taxKeys.rows.end(), [&](const Record& r) {
        return r[static_cast<std::size_t>(percent)] == Value{7.5};
    })) << "a key for 7,5 % is created";
    EXPECT_EQ(ReadChangeJournal(m_engine.JournalFile()).header.rates, "19:20 7:7,5");

    ASSERT_TRUE(m_engine.Execute(
        AllTenants(), RunRates(RunDirection::SwitchBack, changes, PriceMode::KeepNet), RunScope::Full));
    ExpectRun(switchedOver, {1, false, {1, 2, 3, 4, 5, 6}, {}, {}, {{2000, 1900}, {750, 700}}});
}

class LargeDatanormRunTest : public RunTest {
protected:
    // Enough that checking the store and loading its keys take many steps of SQLite.
    LargeDatanormRunTest() { m_datanormArticles = 4000; }
};

// With every step of the store's long work a beat: the check of the store
// reports itself, and each Datanorm pass reports 0 of 0 while it opens, then
// repeats the numbers of its last record.
TEST_F(LargeDatanormRunTest, theDatanormStoresLongWorkRepeatsTheLastProgress) {
    m_engine.HeartbeatInterval = std::chrono::milliseconds(0);
    struct Event {
        int pass, total, current;
    };
    std::vector<Event> datanorm;
    int passes = 0;
    int storeChecks = 0;
    bool checkFinished = false;
    m_engine.OnTableStart = [&] { ++passes; };
    m_engine.OnCheckProgress = [&](int total, int current, std::int32_t mandant, const std::string& table) {
        if (table == "Artikel.tdbt") {
            EXPECT_FALSE(checkFinished);
            EXPECT_EQ(mandant, 1);
            EXPECT_EQ(total, 0);
            EXPECT_EQ(current, 0);
            ++storeChecks;
        }
    };
    m_engine.OnCheckFinished = [&] { checkFinished = true; };
    m_engine.OnProgress = [&](int total, int current, std::int32_t, const std::string& table, long double,
                              long double) {
        if (table == "Artikel.tdbt")
            datanorm.push_back({passes, total, current});
    };
    ASSERT_TRUE(m_engine.Execute({1}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_GT(storeChecks, 0);
    ASSERT_FALSE(datanorm.empty());
    std::set<int> opening; // passes that reported 0 of 0 before their first record
    for (std::size_t i = 0; i < datanorm.size(); ++i) {
        const Event& e = datanorm[i];
        const bool first = i == 0 || datanorm[i - 1].pass != e.pass;
        const Event before = first ? Event{e.pass, 0, 0} : datanorm[i - 1];
        if (e.current == 0) {
            EXPECT_EQ(e.total, 0) << "event " << i;
            opening.insert(e.pass);
        } else {
            EXPECT_EQ(e.total, 4000) << "event " << i;
        }
        EXPECT_TRUE(e.current == before.current || e.current == before.current + 1)
            << "event " << i << ": " << e.current << " after " << before.current;
        EXPECT_TRUE(before.current == 0 || e.total == before.total) << "event " << i;
    }
    EXPECT_EQ(opening.size(), 2u) << "both Datanorm passes (19→16, 7→5)";
    EXPECT_EQ(datanorm.back().current, 4000);
}

class HandSetPricesRunTest : public RunTest {
protected:
    HandSetPricesRunTest() { m_handSetPercent = 30; }
};

// Keeping the gross prices there and back: every gross price stays as it was,
// and each net price is what the oracle computes from it at each step.
TEST_F(HandSetPricesRunTest, keepingTheGrossPricesThereAndBackLeavesEveryGrossPriceAsItWas) {
    const Snapshot original = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunRates(RunDirection::SwitchOver, PriceMode::KeepGross),
                                 RunScope::Full));
    EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));
    ExpectRun(original, {0, false, {1, 2, 3, 4, 5, 6}, {}, {}, {}, true});
    EXPECT_EQ(ReadChangeJournal(m_engine.JournalFile()).header.prices, "brutto");
    const std::vector<std::string> lines = m_engine.Summary().TableLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Nettopreise neu berechnet") != std::string::npos;
    })) << Lines(lines);
    const Snapshot switchedOver = TakeSnapshot(m_root);

    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunRates(RunDirection::SwitchBack, PriceMode::KeepGross),
                                 RunScope::Full));
    ExpectRun(switchedOver, {1, false, {1, 2, 3, 4, 5, 6}, {}, {}, {}, true});
    const Snapshot back = TakeSnapshot(m_root);
    for (const auto& [mandant, tenant] : original.tenants)
        for (const auto& [name, table] : tenant.tables) {
            if (name == "Artikel.tdbt")
                continue; // the Datanorm catalogue keeps its net prices instead
            const TableData& after = back.tenants.at(mandant).tables.at(name);
            for (std::size_t f = 0; f < table.fields.size(); ++f) {
                if (table.fields[f].find("Brutto") == std::string::npos)
                    continue;
                for (std::size_t row = 0; row < table.rows.size(); ++row)
                    EXPECT_EQ(after.rows.at(row)[f], table.rows[row][f])
                        << "Mandant " << mandant << " " << name << " " << table.fields[f] << " row " << row;
            }
        }
}

TEST_F(RunTest, aSettingsRunConvertsOnlyTheWorkstationFiles) {
    const Snapshot before = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute({2, 4, 5}, RunDirection::SwitchOver, RunScope::SettingsOnly));
    ExpectRun(before, {0, true, {2, 4, 5}});
    EXPECT_EQ(m_finished, 1);
}

TEST_F(RunTest, cancellingTheThirdDialogConvertsNothingAndKeepsTheCreatedKeys) {
    const Snapshot before = TakeSnapshot(m_root);
    m_script.answers = {true, true, false};
    EXPECT_FALSE(m_engine.Execute({1, 2, 3, 4}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(m_script.shown.size(), 3u) << "no dialog after the cancelled one";
    ExpectRun(before, {0, false, {}, {1, 2, 3}});
    EXPECT_EQ(m_finished, 0);
}

TEST_F(RunTest, aTenantWhoseKeysCannotBeDeterminedCancelsTheRunNamingIt) {
    // Tenant 1 lacks a 16% key; a dialog that cannot be prepared creates none.
    const Snapshot before = TakeSnapshot(m_root);
    m_script.failSetup = true;
    EXPECT_FALSE(m_engine.Execute({1, 2}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(m_presenter->texts(Kind::Error),
              std::vector<std::string>{"Für Mandant 1 konnten die Steuerschlüssel nicht bestimmt werden. "
                                       "Die Umstellung wird abgebrochen.\n\n"
                                       "Ursache: Tabelle 'STSTEUER.DB': gesperrt"});
    ExpectRun(before, {0, false, {}, {}});
    EXPECT_EQ(m_finished, 0);
}

TEST_F(RunTest, aTaxKeyTableThatCannotBeOpenedStopsTheRunBeforeAnyWrite) {
    for (const auto& entry : fs::directory_iterator(m_root / "MAND002"))
        if (entry.path().stem() == "STSTEUER")
            fs::remove(entry.path());
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(m_engine.Execute({1, 2, 3}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(m_presenter->texts(Kind::Error), std::vector<std::string>{CheckProblemsText(
                                                   {"Mandant 2, STSTEUER.DB: Tabelle nicht gefunden"})});
    EXPECT_TRUE(m_script.shown.empty()) << "no key dialog, so no key is created";
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{});
    EXPECT_EQ(m_finished, 0);
}

// A settings file that becomes read-only while the run is under way: the
// check before the run passed, so the Part's handling applies.
TEST_F(RunTest, aWorkstationFileThatCannotBeWrittenMidRunStopsTheRunAfterTheTenantsBefore) {
    const fs::path ben2 = m_root / "Programm" / "Privat" / "Ben2.ini";
    m_engine.OnProgress = [&](int, int, std::int32_t mandant, const std::string&, long double, long double) {
        if (mandant == 1)
            fs::permissions(ben2, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    const Snapshot before = TakeSnapshot(m_root);
    try {
        m_engine.Execute({1, 2, 3}, RunDirection::SwitchOver, RunScope::Full);
        ADD_FAILURE() << "the write error must end the run";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("In ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("Ben2.ini kann nicht geschrieben werden"), std::string::npos)
            << e.what();
    }
    fs::permissions(ben2, fs::perms::owner_write, fs::perm_options::add);
    ExpectRun(before, {0, false, {1}, {2, 3}});
    EXPECT_EQ(m_finished, 0);
    EXPECT_FALSE(fs::exists(m_root / "System" / "MWST-TOOL.LCK")) << "the lock goes however the run ends";
}

TEST_F(RunTest, aMissingPriceFieldIsReportedAndTheRunGoesOn) {
    DropField(m_root / "MAND001" / "LEISTUNG.DB", "Pos VK Netto");
    const Snapshot before = TakeSnapshot(m_root);
    int failingPairs = 0;
    for (const KeyPair& pair : ExpectKeys(before.tenants.at(1).tables.at("STSTEUER.DB"), 0).pairs) {
        const TableData& services = before.tenants.at(1).tables.at("LEISTUNG.DB");
        const int key = services.field("Mehrwertsteuer");
        failingPairs += std::any_of(services.rows.begin(), services.rows.end(), [&](const Record& r) {
            return r[static_cast<std::size_t>(key)] == Value{pair.from};
        });
    }
    ASSERT_GT(failingPairs, 0) << "the demo tenant has services";

    EXPECT_TRUE(m_engine.Execute({1, 2}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(m_presenter->texts(Kind::Error),
              std::vector<std::string>(static_cast<std::size_t>(failingPairs),
                                       "Fehler bei Umwandlung von Mandant 1"));
    EXPECT_EQ(m_engine.ReportedErrors(), failingPairs);
    ExpectRun(before, {0, false, {1, 2}, {}, {{1, "LEISTUNG.DB"}}});
    EXPECT_EQ(m_finished, 1);
}

TEST_F(RunTest, anEmptyTenantListFinishesAtOnce) {
    EXPECT_TRUE(m_engine.Execute({}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(m_finished, 1);
    EXPECT_TRUE(m_script.shown.empty());
}

TEST_F(RunTest, everyFileARunChangesLiesInItsScopeAndOtherTenantsStayOutside) {
    const std::vector<std::int32_t> selected{2, 4};
    std::set<std::string> scope;
    for (const fs::path& file : FilesARunMayChange(m_main, selected))
        scope.insert(fs::relative(file, m_root).generic_string());
    const Files before = ReadFiles(m_root);
    ASSERT_TRUE(m_engine.Execute(selected, RunDirection::SwitchOver, RunScope::Full));

    const auto changed = ChangedFiles(before, ReadFiles(m_root));
    EXPECT_GT(changed.size(), 3u);
    for (const std::string& path : changed) {
        const bool journal = path.find("MwSt-Protokolle") != std::string::npos;
        EXPECT_TRUE(journal || scope.count(path)) << path << " changed outside the scope";
    }
    for (const std::string& path : scope)
        EXPECT_EQ(path.find("MAND003"), std::string::npos) << path;
    EXPECT_TRUE(scope.count("System/STMAND.DB"));
}

} // namespace
} // namespace zam
