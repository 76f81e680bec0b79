#pragma once

// A demo installation, the engine over it and a key dialog that the test
// drives: what the run tests share.

#include "ConversionOracle.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "demo/DemoInstallation.h"
#include "platform/table/TableError.h"
#include "support/ScriptedPresenter.h"
#include "support/TempDir.h"
#include "tools/Tools.h"
#include "vat/engine/TDMMwSt.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>

namespace zam::test {

namespace fs = std::filesystem;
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
        CreateMissingNewKeys(taxKeys, keys, BeforeKeyPosted);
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

inline std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// Counts the records a run reports through OnProgress. While the run waits
// (a table opening or closing, a commit, a sync) it repeats its last progress
// as often as the wait takes, and 0 before a table's first record: neither is
// a record.
class RecordCounter {
public:
    // Whether the event reports a record, which it counts.
    bool Count(int total, int current, const std::string& table) {
        if (current == 0 || (total == m_total && current == m_current && table == m_table))
            return false;
        m_total = total;
        m_current = current;
        m_table = table;
        ++m_records;
        return true;
    }
    int Records() const { return m_records; }

private:
    int m_total = 0;
    int m_current = 0;
    std::string m_table;
    int m_records = 0;
};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = MsgTools().SetPresenter(m_presenter);
        m_root = m_dir.emplace().path();
        makeDemoInstallation({m_root, 6, 40, m_datanormArticles, 7, m_handSetPercent});
        m_main.DataModuleCreate((m_root / "Programm").string());
        m_engine.DialogFactory = [this] { return std::make_unique<ScriptedDialog>(m_script); };
        m_engine.OnRunFinished = [this] { ++m_finished; };
    }

    void TearDown() override {
        MsgTools().SetPresenter(m_previous);
        m_dir.reset();
    }

    std::vector<std::int32_t> AllTenants() const { return {1, 2, 3, 4, 5, 6}; }

    void ExpectRun(const Snapshot& before, const RunExpectation& run) {
        const Snapshot after = TakeSnapshot(m_root);
        const auto differences = CheckConversion(m_root, before, after, run);
        EXPECT_TRUE(differences.empty()) << Lines(differences);
    }

    int m_handSetPercent = 0;    // of the demo's gross prices, set before SetUp
    int m_datanormArticles = 60; // per tenant with a catalogue, set before SetUp
    std::optional<TempDir> m_dir;
    fs::path m_root;
    std::shared_ptr<ScriptedPresenter> m_presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<MessagePresenter> m_previous;
    DialogScript m_script;
    int m_finished = 0;
    TDMMain m_main;
    TDMTurboDB m_turboDB;
    TDMMwSt m_engine{m_main, m_turboDB};
};

} // namespace zam::test
