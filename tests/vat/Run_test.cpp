#include "InstallationSnapshot.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "demo/DemoInstallation.h"
#include "platform/IniFile.h"
#include "platform/TableError.h"
#include "platform/paradox/ParadoxWriter.h"
#include "tools/ScriptedPresenter.h"
#include "tools/Tools.h"
#include "vat/TDMMwSt.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;
using Kind = ScriptedPresenter::Kind;

// The key dialog as a test drives it: preparing it creates the missing keys,
// the answers come from a queue (OK when empty).
struct DialogScript {
    std::deque<bool> answers;
    bool failSetup = false;
    std::vector<std::pair<std::int32_t, std::string>> shown;
};

class ScriptedDialog : public KeyDialog {
public:
    explicit ScriptedDialog(DialogScript& script)
        : m_script(script) {}
    void Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) override {
        if (m_script.failSetup)
            throw TableError("STSTEUER.DB", "gesperrt");
        m_script.shown.emplace_back(mandant, name);
        m_keys = &keys;
        CreateMissingNewKeys(taxKeys, keys);
    }
    bool ShowModal() override {
        if (m_script.answers.empty())
            return true;
        const bool ok = m_script.answers.front();
        m_script.answers.pop_front();
        return ok;
    }
    TMwStKeys& GetKeys() override { return *m_keys; }

private:
    DialogScript& m_script;
    TMwStKeys* m_keys = nullptr;
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = MsgTools().SetPresenter(m_presenter);
        m_root = fs::temp_directory_path() / ("zam-run-" + std::to_string(std::random_device{}()));
        makeDemoInstallation({m_root, 6, 40, 60, 7});
        m_main.DataModuleCreate((m_root / "Programm").string());
        m_engine.DialogFactory = [this] { return std::make_unique<ScriptedDialog>(m_script); };
        m_engine.OnRunFinished = [this] { ++m_finished; };
    }

    void TearDown() override {
        MsgTools().SetPresenter(m_previous);
        fs::remove_all(m_root);
    }

    std::vector<std::int32_t> AllTenants() const { return {1, 2, 3, 4, 5, 6}; }

    void ExpectRun(const Snapshot& before, const RunExpectation& run) {
        const Snapshot after = TakeSnapshot(m_root);
        const auto differences = CheckConversion(m_root, before, after, run);
        EXPECT_TRUE(differences.empty()) << Lines(differences);
    }

    fs::path m_root;
    std::shared_ptr<ScriptedPresenter> m_presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<MessagePresenter> m_previous;
    DialogScript m_script;
    int m_finished = 0;
    TDMMain m_main;
    TDMTurboDB m_turboDB;
    TDMMwSt m_engine{m_main, m_turboDB};
};

TEST_F(RunTest, switchingOverAndBackConvertsEveryTenantAndARepeatedRunChangesNothing) {
    const Snapshot original = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), 0, false));
    ExpectRun(original, {0, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_EQ(m_finished, 1);
    EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));
    ASSERT_EQ(m_script.shown.size(), 6u);
    for (const auto& [mandant, name] : m_script.shown)
        EXPECT_EQ(name, original.tenants.at(mandant).name) << mandant;

    const Snapshot switchedOver = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), 0, false));
    EXPECT_EQ(ReadFiles(m_root), switchedOver.files) << "a second identical run changes no byte";

    ASSERT_TRUE(m_engine.Execute(AllTenants(), 1, false));
    ExpectRun(switchedOver, {1, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));
}

TEST_F(RunTest, aSettingsRunConvertsOnlyTheWorkstationFiles) {
    const Snapshot before = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute({2, 4, 5}, 0, true));
    ExpectRun(before, {0, true, {2, 4, 5}});
    EXPECT_EQ(m_finished, 1);
}

TEST_F(RunTest, cancellingTheThirdDialogConvertsNothingAndKeepsTheCreatedKeys) {
    const Snapshot before = TakeSnapshot(m_root);
    m_script.answers = {true, true, false};
    EXPECT_FALSE(m_engine.Execute({1, 2, 3, 4}, 0, false));
    EXPECT_EQ(m_script.shown.size(), 3u) << "no dialog after the cancelled one";
    ExpectRun(before, {0, false, {}, {1, 2, 3}});
    EXPECT_EQ(m_finished, 0);
}

TEST_F(RunTest, aTenantWhoseKeysCannotBeDeterminedCancelsTheRunNamingIt) {
    // Tenant 1 lacks a 16% key; a dialog that cannot be prepared creates none.
    const Snapshot before = TakeSnapshot(m_root);
    m_script.failSetup = true;
    EXPECT_FALSE(m_engine.Execute({1, 2}, 0, false));
    EXPECT_EQ(m_presenter->texts(Kind::Error),
              std::vector<std::string>{"Für Mandant 1 konnten die Steuerschlüssel nicht bestimmt werden. "
                                       "Die Umstellung wird abgebrochen."});
    ExpectRun(before, {0, false, {}, {}});
    EXPECT_EQ(m_finished, 0);
}

TEST_F(RunTest, aTaxKeyTableThatCannotBeOpenedStopsTheRunBeforeAnyConversion) {
    for (const auto& entry : fs::directory_iterator(m_root / "MAND002"))
        if (entry.path().stem() == "STSTEUER")
            fs::remove(entry.path());
    const Snapshot before = TakeSnapshot(m_root);
    EXPECT_THROW(m_engine.Execute({1, 2, 3}, 0, false), TableError);
    ExpectRun(before, {0, false, {}, {1}});
    EXPECT_EQ(m_finished, 0);
}

TEST_F(RunTest, aReadOnlyWorkstationFileStopsTheRunAfterTheTenantsBefore) {
    const fs::path ben2 = m_root / "Programm" / "Privat" / "Ben2.ini";
    fs::permissions(ben2, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Snapshot before = TakeSnapshot(m_root);
    try {
        m_engine.Execute({1, 2, 3}, 0, false);
        ADD_FAILURE() << "the write error must end the run";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("In ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("Ben2.ini kann nicht geschrieben werden"), std::string::npos)
            << e.what();
    }
    fs::permissions(ben2, fs::perms::owner_write, fs::perm_options::add);
    ExpectRun(before, {0, false, {1}, {2, 3}});
    EXPECT_EQ(m_finished, 0);
}

TEST_F(RunTest, aMissingPriceFieldIsReportedAndTheRunGoesOn) {
    {
        TTable services;
        services.DatabaseName = (m_root / "MAND001").string();
        services.TableName = "LEISTUNG.DB";
        services.Open();
        TableSchema schema = services.Schema();
        const int dropped = schema.fieldIndex("Pos VK Netto");
        ASSERT_GE(dropped, 0);
        ASSERT_TRUE(schema.secondaryIndexes.empty());
        std::vector<Record> records;
        for (services.First(); !services.Eof(); services.Next()) {
            Record r;
            for (int i = 0; i < services.FieldCount(); ++i)
                if (i != dropped)
                    r.push_back(services.Field(i).AsValue());
            records.push_back(std::move(r));
        }
        services.Close();
        schema.fields.erase(schema.fields.begin() + dropped);
        writeParadoxTable(m_root / "MAND001" / "LEISTUNG.DB", schema, std::move(records));
    }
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

    EXPECT_TRUE(m_engine.Execute({1, 2}, 0, false));
    EXPECT_EQ(m_presenter->texts(Kind::Error),
              std::vector<std::string>(static_cast<std::size_t>(failingPairs),
                                       "Fehler bei Umwandlung von Mandant 1"));
    EXPECT_EQ(m_engine.ReportedErrors(), failingPairs);
    ExpectRun(before, {0, false, {1, 2}, {}, {{1, "LEISTUNG.DB"}}});
    EXPECT_EQ(m_finished, 1);
}

TEST_F(RunTest, anEmptyTenantListFinishesAtOnce) {
    EXPECT_TRUE(m_engine.Execute({}, 0, false));
    EXPECT_EQ(m_finished, 1);
    EXPECT_TRUE(m_script.shown.empty());
}

} // namespace
} // namespace zam
