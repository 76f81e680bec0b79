/*
 * Covers the way from a pair of tax rates to confirmed tax keys. MwStKeysFor turns the rate
 * changes of a run into pairs without keys, ProposeKeys looks up existing keys by percentage, and
 * CreateMissingNewKeys appends the new ones that are still absent. AutoKeyDialog does the creating
 * and checking without a user and reports through the message presenter. Throughout, -1 stands for
 * a key not found, and percentages are matched exactly, without tolerance.
 */
#include "tests/vat/VatTestSupport.h"

#include "support/ScriptedPresenter.h"
#include "tools/Tools.h"
#include "vat/engine/AutoKeyDialog.h"
#include "vat/engine/KeyCheck.h"
#include "vat/engine/TMwStKeys.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace zam {
namespace {

using namespace zam::test;

using KeyTable = std::map<int, double>; // "Schlüssel" -> "Prozent"

// The map hands over its entries in ascending key order, so the row number in a fresh store equals
// the rank of the key. The missing-key test relies on this when it looks up rows. Each record gets
// a description, which lets a test tell it from one appended later with that field blank.
std::shared_ptr<MemoryStore> TaxKeyStore(const KeyTable& keys) {
    std::vector<Record> records;
    for (const auto& [key, percent] : keys)
        records.push_back({Int(key), Num(percent), Text("Satz " + std::to_string(key))});
    return MakeStore({Def("Schlüssel", FieldType::Long), Def("Prozent", FieldType::Number),
                      Def("Bezeichnung", FieldType::Alpha)},
                     1, std::move(records), {{"-Prozent", {1, 0}, false}});
}

// Reads the store directly rather than through a TTable, so the result does not depend on the
// table's current record. Two rows with the same key would merge into one entry.
KeyTable ReadKeys(const MemoryStore& store) {
    KeyTable keys;
    for (std::size_t row = 0; row < store.recordCount(); ++row)
        keys[static_cast<int>(IntAt(store, row, "Schlüssel"))] = NumAt(store, row, "Prozent");
    return keys;
}

constexpr RunDirection Over = RunDirection::SwitchOver;
constexpr RunDirection Back = RunDirection::SwitchBack;

struct ProposalCase {
    const char* name;
    KeyTable keys;
    RunDirection direction;
    int from1, to1, from2, to2;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of the type. Failures then show the case name instead of raw bytes.
void PrintTo(const ProposalCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(KeyProposal, proposesTheLowestKeyWithExactlyThePercentage) {
    const ProposalCase& c = GetParam();
    const auto store = TaxKeyStore(c.keys);
    TTable taxKeys;
    OpenShared(taxKeys, store);
    TMwStKeys keys = MwStKeysFor(4, RunRates(c.direction).changes);
    ProposeKeys(taxKeys, keys);
    EXPECT_EQ(keys.Pairs[0].FromKey, c.from1);
    EXPECT_EQ(keys.Pairs[0].ToKey, c.to1);
    EXPECT_EQ(keys.Pairs[1].FromKey, c.from2);
    EXPECT_EQ(keys.Pairs[1].ToKey, c.to2);
    EXPECT_TRUE(taxKeys.Active()) << "the dialog uses the table next";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyProposal,
    ::testing::Values(
        ProposalCase{"duplicates", {{1, 19}, {2, 7}, {5, 19}}, Over, 1, -1, 2, -1},
        ProposalCase{"exactOnly", {{1, 19.00001}, {2, 19}, {3, 7.0000001}, {4, 16.0}}, Over, 2, 4, -1, -1},
        ProposalCase{"newKeysExist", {{1, 19}, {2, 7}, {9, 16}, {10, 5}, {11, 16}}, Over, 1, 9, 2, 10},
        ProposalCase{"switchBack", {{1, 19}, {2, 7}, {9, 16}, {10, 5}}, Back, 9, 1, 10, 2},
        ProposalCase{"empty", {}, Over, -1, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Pair 0 carries the standard rate and pair 1 the reduced one, in both directions. Keys are still
// -1 at this stage because no table has been consulted yet.
TEST(DirectionPercentages, theSwitchOverLowersTheRatesAndTheSwitchBackRaisesThem) {
    const struct {
        RunDirection direction;
        long double from1, to1, from2, to2;
    } cases[] = {{Over, 19, 16, 7, 5}, {Back, 16, 19, 5, 7}};
    for (const auto& c : cases) {
        const TMwStKeys keys = MwStKeysFor(12, RunRates(c.direction).changes);
        const char* trace = c.direction == Over ? "switch-over" : "switch-back";
        EXPECT_EQ(keys.MandantNr, 12);
        EXPECT_EQ(keys.Pairs[0].FromPercent, c.from1) << trace;
        EXPECT_EQ(keys.Pairs[0].ToPercent, c.to1) << trace;
        EXPECT_EQ(keys.Pairs[1].FromPercent, c.from2) << trace;
        EXPECT_EQ(keys.Pairs[1].ToPercent, c.to2) << trace;
        EXPECT_EQ(keys.Pairs[0].FromKey, -1);
        EXPECT_EQ(keys.Pairs[1].ToKey, -1);
    }
}

struct CreationCase {
    const char* name;
    KeyTable keys;
    RunDirection direction;
    int to1, to2;
    KeyTable created; // keys expected to be appended
};

void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingKeys : public ::testing::TestWithParam<CreationCase> {};

// New keys count up from the highest existing key, whatever its percentage: with keys 1, 2 and 8
// they are 9 and 10. With 1, 2 and 40 the next is 41, not 3. An empty table starts at 0, so 0 is a
// valid key and must not be taken for "none".
TEST_P(MissingKeys, appendsAfterTheHighestKeyOnlyWhatIsMissing) {
    const CreationCase& c = GetParam();
    const auto store = TaxKeyStore(c.keys);
    TTable taxKeys;
    OpenShared(taxKeys, store);
    TMwStKeys keys = MwStKeysFor(1, RunRates(c.direction).changes);
    // The proposal has to come first. It fills in new keys that already exist, and creation then
    // skips them; otherwise a second key with the same percentage would be appended.
    ProposeKeys(taxKeys, keys);
    CreateMissingNewKeys(taxKeys, keys);
    EXPECT_EQ(keys.Pairs[0].ToKey, c.to1);
    EXPECT_EQ(keys.Pairs[1].ToKey, c.to2);
    KeyTable expected = c.keys;
    expected.insert(c.created.begin(), c.created.end());
    EXPECT_EQ(ReadKeys(*store), expected);
    for (const auto& [key, percent] : c.created) {
        // Created keys lie above all the old ones and are appended at the end, so the position in
        // the sorted map is also the row in the store.
        const auto row = static_cast<std::size_t>(std::distance(expected.begin(), expected.find(key)));
        EXPECT_TRUE(isBlank(ValueAt(*store, row, "Bezeichnung"))) << "only key and percentage are set";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingKeys,
    ::testing::Values(CreationCase{"bothMissing", {{1, 19}, {2, 7}, {8, 0}}, Over, 9, 10, {{9, 16}, {10, 5}}},
                      CreationCase{"emptyTable", {}, Over, 0, 1, {{0, 16}, {1, 5}}},
                      CreationCase{"noReducedKeyStillCreatesIt", {{1, 19}, {3, 16}}, Over, 3, 4, {{4, 5}}},
                      CreationCase{"gapsAreNotReused", {{1, 19}, {2, 7}, {40, 16}}, Over, 40, 41, {{41, 5}}},
                      CreationCase{"nothingMissing", {{1, 19}, {2, 7}, {9, 16}, {10, 5}}, Over, 9, 10, {}},
                      CreationCase{
                          "switchBackKeysExist", {{1, 19}, {2, 7}, {9, 16}, {10, 5}}, Back, 1, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Key 7 is not in the table and still comes back unchanged: a key that is already set is not
// verified here. That is the task of CheckKey.
TEST(CreateMissingKey, aSetKeyIsReturnedWithoutTouchingTheTable) {
    const auto store = TaxKeyStore({{1, 19}});
    TTable taxKeys;
    OpenShared(taxKeys, store);
    // Resetting after the table is open keeps reads made while opening out of the count.
    store->resetReads();
    EXPECT_EQ(CreateMissingKey(7, taxKeys, 16.0L), 7);
    EXPECT_EQ(store->reads(), 0u);
    EXPECT_EQ(store->recordCount(), 1u);
}

// A key that exists with another percentage gives WrongPercent, and 19.00001 is already another
// percentage. An unset key of -1 is reported as NotFound, the same as the unknown key 99.
TEST(KeyCheck, passesOnlyAnExistingKeyWithExactlyThePercentage) {
    const auto store = TaxKeyStore({{1, 19}, {2, 7}, {3, 19.00001}});
    TTable taxKeys;
    OpenShared(taxKeys, store);
    const struct {
        int key;
        long double percent;
        KeyCheck result;
    } cases[] = {{1, 19, KeyCheck::Passed},       {2, 19, KeyCheck::WrongPercent},
                 {3, 19, KeyCheck::WrongPercent}, {99, 19, KeyCheck::NotFound},
                 {-1, 19, KeyCheck::NotFound},    {2, 7, KeyCheck::Passed}};
    for (const auto& c : cases)
        EXPECT_EQ(CheckKey(taxKeys, c.key, c.percent), c.result)
            << c.key << " " << static_cast<double>(c.percent);
    // The caller formats the percentage, so the message shows whatever text it is given;
    // PercentText writes two decimals with a comma.
    EXPECT_EQ(WrongPercentMessage(2, PercentText(19)), "Dem Steuerschlüssel 2 sind keine 19,00% zugewiesen");
    EXPECT_EQ(PercentText(7), "7,00");
}

class AutoConfirmation : public ::testing::Test {
protected:
    // The presenter set here would outlast the test, so the previous one is kept and put back in
    // TearDown. The scripted one records the messages for the tests to compare.
    void SetUp() override { m_previous = MsgTools().SetPresenter(m_presenter); }
    void TearDown() override { MsgTools().SetPresenter(m_previous); }

    std::shared_ptr<ScriptedPresenter> m_presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<MessagePresenter> m_previous;
};

TEST_F(AutoConfirmation, acceptsProposedKeysAfterCreatingTheMissingOnes) {
    const auto store = TaxKeyStore({{1, 19}, {2, 7}});
    TTable taxKeys;
    OpenShared(taxKeys, store);
    TMwStKeys keys = MwStKeysFor(3, RunRates(Over).changes);
    ProposeKeys(taxKeys, keys);
    AutoKeyDialog dialog;
    dialog.Setup(3, "Muster GmbH", taxKeys, keys);
    ASSERT_TRUE(dialog.ShowModal());
    const TMwStKeys& confirmed = dialog.GetKeys();
    // The dialog works on the caller's object rather than on a copy, so keys must outlive the
    // dialog, and the created keys 3 and 4 show up in it directly.
    EXPECT_EQ(&confirmed, &keys);
    EXPECT_EQ(confirmed.Pairs[0].FromKey, 1);
    EXPECT_EQ(confirmed.Pairs[0].ToKey, 3);
    EXPECT_EQ(confirmed.Pairs[1].FromKey, 2);
    EXPECT_EQ(confirmed.Pairs[1].ToKey, 4);
    EXPECT_EQ(ReadKeys(*store), (KeyTable{{1, 19}, {2, 7}, {3, 16}, {4, 5}}));
}

TEST_F(AutoConfirmation, handlesEveryPairOfARunAndSkipsALaterOneWithoutItsOldKey) {
    // 10,7 % as the table stores it: the double nearest the decimal.
    const long double flat = static_cast<double>(10.7);
    const auto store = TaxKeyStore({{1, 19}, {2, 7}, {4, 10.7}});
    TTable taxKeys;
    OpenShared(taxKeys, store);
    // The highest key is 4, so the four new rates get keys 5 to 8 in pair order. No key has 5
    // percent, so the last pair keeps -1 as its old key but still receives new key 8.
    TMwStKeys keys = MwStKeysFor(3, {{19, 20}, {7, 7.5L}, {flat, 9}, {5, 6}});
    ProposeKeys(taxKeys, keys);
    AutoKeyDialog dialog;
    dialog.Setup(3, "Muster GmbH", taxKeys, keys);
    ASSERT_TRUE(dialog.ShowModal());
    const std::vector<std::pair<int, int>> expected = {{1, 5}, {2, 6}, {4, 7}, {-1, 8}};
    ASSERT_EQ(keys.Pairs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(keys.Pairs[i].FromKey, expected[i].first) << i;
        EXPECT_EQ(keys.Pairs[i].ToKey, expected[i].second) << i;
    }
    EXPECT_EQ(ReadKeys(*store), (KeyTable{{1, 19}, {2, 7}, {4, 10.7}, {5, 20}, {6, 7.5}, {7, 9}, {8, 6}}));
    // A later pair without an old key counts as skipped, not as incomplete, so the run can go on
    // with the other three.
    EXPECT_TRUE(KeysComplete(keys));
    EXPECT_TRUE(PairSkipped(keys, 3));
    EXPECT_EQ(
        m_presenter->texts(ScriptedPresenter::Kind::Info),
        std::vector<std::string>{"Mandant 3: Muster GmbH\nSchlüssel 1 (19%) wird durch 5 (20%) ersetzt\n"
                                 "Schlüssel 2 (7%) wird durch 6 (7,5%) ersetzt\n"
                                 "Schlüssel 4 (10,7%) wird durch 7 (9%) ersetzt\n"
                                 "Kein Mehrwertsteuerschlüssel für 5% gefunden. Keine Umwandlung nötig."});
}

// A missing old key is fatal in the first pair, unlike in a later one. The other two cases
// overwrite a valid proposal: key 2 exists but has 7 percent instead of 19, and key 77 does not
// exist.
TEST_F(AutoConfirmation, refusesKeysTheDialogWouldRefuseAndSaysWhy) {
    const struct {
        const char* name;
        KeyTable keys;
        // The marker is -2 because -1 already means that no key was found.
        int pickFrom1; // -2: keep the proposal
        const char* message;
    } cases[] = {
        {"noOldStandardKey",
         {{2, 7}},
         -2,
         "Mandant 3: Muster GmbH\nKein Mehrwertsteuerschlüssel für 19% gefunden."},
        {"wrongPercentage",
         {{1, 19}, {2, 7}},
         2,
         "Mandant 3: Muster GmbH\nDem Steuerschlüssel 2 sind keine 19% zugewiesen"},
        {"unknownKey",
         {{1, 19}, {2, 7}},
         77,
         "Mandant 3: Muster GmbH\nDer Steuerschlüssel 77 ist nicht vorhanden."},
    };
    for (const auto& c : cases) {
        // Earlier messages are dropped so that the comparison sees exactly the one message of the
        // current case.
        m_presenter->clear();
        const auto store = TaxKeyStore(c.keys);
        TTable taxKeys;
        OpenShared(taxKeys, store);
        TMwStKeys keys = MwStKeysFor(3, RunRates(Over).changes);
        ProposeKeys(taxKeys, keys);
        if (c.pickFrom1 != -2)
            keys.Pairs[0].FromKey = c.pickFrom1;
        AutoKeyDialog dialog;
        dialog.Setup(3, "Muster GmbH", taxKeys, keys);
        EXPECT_FALSE(dialog.ShowModal()) << c.name;
        EXPECT_EQ(m_presenter->texts(ScriptedPresenter::Kind::Info), std::vector<std::string>{c.message})
            << c.name;
    }
}

} // namespace
} // namespace zam
