#include "tests/vat/VatTestSupport.h"

#include "support/InstallationSnapshot.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "platform/table/TableError.h"
#include "vat/engine/TDMMwSt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

namespace zam {
namespace {

using namespace zam::test;

const std::vector<std::string> ArticlePairs{"VKPreis1",     "VKPreis2", "VKPreis3", "VKPreis4",    "VKPreis5",
                                            "VKErsatzteil", "Betrag1",  "Betrag2",  "Sonderpreis", "StL VK"};

std::vector<std::string> Suffixed(const std::vector<std::string>& stems, const char* suffix) {
    std::vector<std::string> names;
    for (const auto& stem : stems)
        names.push_back(stem + suffix);
    return names;
}

// Net prices in cents for the ten pairs of an article; the gross fields start
// with a value no rule produces, so a recomputation is visible.
const std::vector<std::int64_t> NetCents{99, 1005, 1999, -10000, 11600, 430, 123456, 1, 9999, 0};
constexpr double StaleGross = 777.77;

// ARTIKEL.DB with a short key field and a currency pair: the engine must not
// depend on the product's choice of numeric types.
std::shared_ptr<MemoryStore> Articles(const std::vector<std::pair<int, int>>& idAndKey) {
    std::vector<FieldDef> fields{Def("Identnummer", FieldType::Long), Def("Bezeichnung", FieldType::Alpha),
                                 Def("Mehrwertsteuer", FieldType::Short)};
    for (const auto& stem : ArticlePairs) {
        const FieldType type = stem == "VKPreis2" ? FieldType::Currency : FieldType::Number;
        fields.push_back(Def(stem + " Netto", type));
        fields.push_back(Def(stem + " Brutto", type));
    }
    std::vector<Record> records;
    for (const auto& [id, key] : idAndKey) {
        Record r{Int(id), Text("Artikel " + std::to_string(id)), Int(key)};
        for (std::int64_t cents : NetCents) {
            r.push_back(Num(static_cast<double>(cents + id) / 100.0));
            r.push_back(Num(StaleGross));
        }
        records.push_back(std::move(r));
    }
    return MakeStore(std::move(fields), 1, std::move(records));
}

// A detail table keyed by owner and position with the given price pairs.
std::shared_ptr<MemoryStore> Details(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     const std::vector<int>& owners, int perOwner) {
    std::vector<FieldDef> fields{Def("Identnummer", FieldType::Long), Def("Position", FieldType::Long)};
    for (const auto& [net, gross] : pairs) {
        fields.push_back(Def(net, FieldType::Number));
        fields.push_back(Def(gross, FieldType::Number));
    }
    std::vector<Record> records;
    for (int owner : owners)
        for (int pos = 1; pos <= perOwner; ++pos) {
            Record r{Int(owner), Int(pos)};
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                r.push_back(
                    Num(static_cast<double>(owner * 1000 + pos * 7 + static_cast<int>(i) * 3) / 100.0));
                r.push_back(Num(StaleGross));
            }
            records.push_back(std::move(r));
        }
    return MakeStore(std::move(fields), 2, std::move(records));
}

std::vector<Record> AllRecords(const MemoryStore& store) {
    std::vector<Record> records;
    for (std::size_t row = 0; row < store.recordCount(); ++row)
        records.push_back(store.read(row));
    return records;
}

class MasterDataTest : public ::testing::Test {
protected:
    MasterDataTest() { m_main.CurrentMandant = 3; }

    TDMMain m_main;
    TDMTurboDB m_turboDB;
    TDMMwSt m_engine{m_main, m_turboDB};
};

struct PairCase {
    const char* name;
    int oldKey, newKey;
    int oldPercent, newPercent;
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class ArticleConversion : public MasterDataTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ArticleConversion, convertsMatchingArticlesWithAllTheirDetailsAndNothingElse) {
    const PairCase& c = GetParam();
    const int other = c.oldKey + 100;
    const auto articles = Articles({{1, c.oldKey}, {2, other}, {3, c.oldKey}});
    const auto preise = Details({{"VKPreis Netto", "VKPreis Brutto"}}, {1, 2, 3}, 5);
    const auto staffel = Details({{"Staffelpreis Netto", "Staffelpreis Brutto"}}, {1, 2}, 2);
    const auto stueckliste =
        Details({{"VK-Preis Netto", "VK-Preis Brutto"}, {"Summe VK-Netto", "Summe VK-Brutto"}}, {2, 3}, 3);
    const auto articlesBefore = AllRecords(*articles);
    OpenShared(m_engine.Table("ARTIKEL.DB"), articles);
    OpenShared(m_engine.Table("ARTPREIS.DB"), preise);
    OpenShared(m_engine.Table("ARTSTAFF.DB"), staffel);
    OpenShared(m_engine.Table("ARTSTLST.DB"), stueckliste);
    int tableStarts = 0;
    std::vector<int> progress;
    m_engine.OnTableStart = [&] { ++tableStarts; };
    m_engine.OnProgress = [&](int total, int current, std::int32_t mandant, const std::string& table,
                              long double oldPercent, long double newPercent) {
        EXPECT_EQ(total, 3);
        EXPECT_EQ(mandant, 3);
        EXPECT_EQ(table, "ARTIKEL.DB");
        EXPECT_EQ(oldPercent, c.oldPercent);
        EXPECT_EQ(newPercent, c.newPercent);
        progress.push_back(current);
    };

    m_engine.ConvertTable(m_engine.Table("ARTIKEL.DB"), c.oldKey, c.newKey, c.oldPercent, c.newPercent,
                          "Mehrwertsteuer", "", Suffixed(ArticlePairs, " Netto"),
                          Suffixed(ArticlePairs, " Brutto"));

    EXPECT_EQ(tableStarts, 1);
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    for (TTable* t : {&m_engine.Table("ARTIKEL.DB"), &m_engine.Table("ARTPREIS.DB"),
                      &m_engine.Table("ARTSTAFF.DB"), &m_engine.Table("ARTSTLST.DB")})
        EXPECT_FALSE(t->Active()) << t->TableName;
    EXPECT_EQ(articles->read(1), articlesBefore[1]) << "an article with another key is not written";
    for (std::size_t row : {0u, 2u}) {
        EXPECT_EQ(IntAt(*articles, row, "Mehrwertsteuer"), c.newKey);
        for (const auto& stem : ArticlePairs) {
            const std::int64_t net = Cents(NumAt(*articles, row, stem + " Netto"));
            EXPECT_EQ(NumAt(*articles, row, stem + " Brutto"), GrossCents(net, c.newPercent) / 100.0)
                << stem << " net " << net;
            EXPECT_EQ(ValueAt(*articles, row, stem + " Netto"),
                      articlesBefore[row][static_cast<std::size_t>(
                          articles->schema().fieldIndex(stem + " Netto"))]);
        }
    }
    const struct {
        const MemoryStore& store;
        std::vector<std::pair<std::string, std::string>> pairs;
    } details[] = {
        {*preise, {{"VKPreis Netto", "VKPreis Brutto"}}},
        {*staffel, {{"Staffelpreis Netto", "Staffelpreis Brutto"}}},
        {*stueckliste, {{"VK-Preis Netto", "VK-Preis Brutto"}, {"Summe VK-Netto", "Summe VK-Brutto"}}}};
    for (const auto& detail : details)
        for (std::size_t row = 0; row < detail.store.recordCount(); ++row) {
            const bool converted = IntAt(detail.store, row, "Identnummer") != 2;
            for (const auto& [net, gross] : detail.pairs) {
                const double expected =
                    converted ? GrossCents(Cents(NumAt(detail.store, row, net)), c.newPercent) / 100.0
                              : StaleGross;
                EXPECT_EQ(NumAt(detail.store, row, gross), expected) << gross << " row " << row;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ArticleConversion,
                         ::testing::Values(PairCase{"standardOver", 1, 9, 19, 16},
                                           PairCase{"reducedOver", 2, 10, 7, 5},
                                           PairCase{"standardBack", 9, 1, 16, 19},
                                           PairCase{"keyZero", 0, 4, 7, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MasterDataTest, grossPricesFollowTheRuleToTheCent) {
    // Known values of the rule, independent of any computation.
    const struct {
        double net;
        long double percent;
        double gross;
    } cases[] = {{0.99, 16, 1.15},     {10.05, 16, 11.66},  {19.99, 16, 23.19}, {-100.00, 16, -116.00},
                 {116.00, 19, 138.04}, {100.00, 5, 105.00}, {4.30, 5, 4.52},    {0.00, 16, 0.00}};
    const auto store =
        MakeStore({Def("Nr", FieldType::Long), Def("Brutto", FieldType::Number)}, 1, {{Int(1), Num(0)}});
    TTable table;
    OpenShared(table, store);
    for (const auto& c : cases) {
        table.Edit();
        m_engine.SetGrossPrice(table.FieldByName("Brutto"), c.net, c.percent);
        table.Post();
        EXPECT_EQ(NumAt(*store, 0, "Brutto"), c.gross) << c.net;
    }
}

// An empty net price means that there is no such price: its gross price,
// empty, 0 or a price, stays as it is in both directions, in owners and details.
TEST_F(MasterDataTest, aGrossPriceWhoseNetPriceIsEmptyStaysAsItIs) {
    const Value grossValues[] = {Value{}, Num(0), Num(12.34)};
    for (const auto& [oldKey, newKey, newPercent] : {std::tuple{1, 9, 16}, std::tuple{9, 1, 19}}) {
        for (const Value& gross : grossValues) {
            const auto services = MakeStore(
                {Def("Identnummer", FieldType::Long), Def("Mehrwertsteuer", FieldType::Long),
                 Def("VKPreis1 Netto", FieldType::Number), Def("VKPreis1 Brutto", FieldType::Number),
                 Def("VKPreis2 Netto", FieldType::Number), Def("VKPreis2 Brutto", FieldType::Number)},
                1, {{Int(1), Int(oldKey), Value{}, gross, Num(10), Num(0)}});
            const auto positions = MakeStore(
                {Def("Identnummer", FieldType::Long), Def("Position", FieldType::Long),
                 Def("VK-Preis Netto", FieldType::Number), Def("VK-Preis Brutto", FieldType::Number),
                 Def("Summe VK-Netto", FieldType::Number), Def("Summe VK-Brutto", FieldType::Number)},
                2, {{Int(1), Int(1), Value{}, gross, Num(5), gross}});
            OpenShared(m_engine.Table("LEISTUNG.DB"), services);
            OpenShared(m_engine.Table("LEISTPOS.DB"), positions);
            m_engine.ConvertTable(m_engine.Table("LEISTUNG.DB"), oldKey, newKey, 19, newPercent,
                                  "Mehrwertsteuer", "", {"VKPreis1 Netto", "VKPreis2 Netto"},
                                  {"VKPreis1 Brutto", "VKPreis2 Brutto"});
            const double converted = GrossCents(1000, newPercent) / 100.0;
            EXPECT_EQ(services->read(0),
                      (Record{Int(1), Int(newKey), Value{}, gross, Num(10), Num(converted)}));
            EXPECT_EQ(positions->read(0), (Record{Int(1), Int(1), Value{}, gross, Num(5),
                                                  Num(GrossCents(500, newPercent) / 100.0)}));
        }
    }
}

// Keeping the gross prices, each net price is recomputed from its gross price
// with the new rate, checked against the exact calculation in cents; a gross
// price that is empty gets one from its net price, an empty net price stays.
TEST_F(MasterDataTest, keepingGrossPricesRecomputesEachNetPriceFromItsGrossPrice) {
    struct PriceCase {
        const char* name;
        Value net, gross;
    };
    const PriceCase prices[] = {
        {"fromNet", Num(10.00), Num(11.90)},      {"handSet", Num(8.40), Num(9.99)},
        {"halfCentAt20", Num(0.03), Num(0.03)},   {"negative", Num(-10.00), Num(-11.90)},
        {"zeroGross", Num(5.00), Num(0.00)},      {"emptyGross", Num(10.00), Value{}},
        {"emptyNet", Value{}, Num(12.34)},        {"bothEmpty", Value{}, Value{}},
        {"large", Num(123456.78), Num(146913.57)}};
    const struct {
        long double percent;
        std::int64_t hundredths;
    } rates[] = {{16, 1600}, {19, 1900}, {20, 2000}, {7.5L, 750}, {5, 500}};
    const std::vector<std::string> net{"VK-Preis Netto"}, gross{"VK-Preis Brutto"};
    m_engine.PriceModeOfRun = PriceMode::KeepGross;
    for (const auto& rate : rates) {
        std::vector<Record> services, positions;
        for (int i = 0; i < static_cast<int>(std::size(prices)); ++i) {
            services.push_back({Int(i + 1), Int(1), prices[i].net, prices[i].gross});
            positions.push_back({Int(i + 1), Int(1), prices[i].net, prices[i].gross});
        }
        const auto serviceStore =
            MakeStore({Def("Identnummer", FieldType::Long), Def("Mehrwertsteuer", FieldType::Long),
                       Def(net[0], FieldType::Number), Def(gross[0], FieldType::Number)},
                      1, services);
        const auto positionStore =
            MakeStore({Def("Identnummer", FieldType::Long), Def("Position", FieldType::Long),
                       Def(net[0], FieldType::Number), Def(gross[0], FieldType::Number),
                       Def("Summe VK-Netto", FieldType::Number), Def("Summe VK-Brutto", FieldType::Number)},
                      2, [&] {
                          for (Record& r : positions)
                              r.insert(r.end(), {Value{}, Value{}});
                          return positions;
                      }());
        OpenShared(m_engine.Table("LEISTUNG.DB"), serviceStore);
        OpenShared(m_engine.Table("LEISTPOS.DB"), positionStore);
        m_engine.ConvertTable(m_engine.Table("LEISTUNG.DB"), 1, 9, 19, rate.percent, "Mehrwertsteuer", "",
                              net, gross);
        for (std::size_t row = 0; row < std::size(prices); ++row) {
            const PriceCase& c = prices[row];
            Value expectedNet = c.net, expectedGross = c.gross;
            if (!std::holds_alternative<std::monostate>(c.net)) {
                if (std::holds_alternative<std::monostate>(c.gross))
                    expectedGross = Num(GrossCentsAt(Cents(DoubleOf(c.net)), rate.hundredths) / 100.0);
                else
                    expectedNet = Num(NetCentsAt(Cents(DoubleOf(c.gross)), rate.hundredths) / 100.0);
            }
            for (const MemoryStore* store : {serviceStore.get(), positionStore.get()}) {
                EXPECT_EQ(ValueAt(*store, row, net[0]), expectedNet)
                    << c.name << " at " << rate.hundredths << " in "
                    << (store == serviceStore.get() ? "service" : "position");
                EXPECT_EQ(ValueAt(*store, row, gross[0]), expectedGross)
                    << c.name << " at " << rate.hundredths;
            }
        }
    }
}

TEST_F(MasterDataTest, netPricesFollowTheRuleToTheCent) {
    // Known values, independent of any computation: the rule rounds halves
    // away from zero (0,03 / 1,2 is 0,025 exactly).
    const struct {
        double gross;
        long double percent;
        double net;
    } cases[] = {{11.90, 16, 10.26},  {0.03, 20, 0.03}, {-0.03, 20, -0.03},  {9.99, 16, 8.61},
                 {1.075, 7.5L, 1.00}, {0.00, 19, 0.00}, {138.04, 19, 116.00}};
    const auto store =
        MakeStore({Def("Nr", FieldType::Long), Def("Netto", FieldType::Number)}, 1, {{Int(1), Num(0)}});
    TTable table;
    OpenShared(table, store);
    for (const auto& c : cases) {
        table.Edit();
        m_engine.SetNetPrice(table.FieldByName("Netto"), c.gross, c.percent);
        table.Post();
        EXPECT_EQ(NumAt(*store, 0, "Netto"), c.net) << c.gross;
    }
}

TEST_F(MasterDataTest, maintenanceRecordsGetKeyAndPercentageOnly) {
    const auto store = MakeStore({Def("Identnummer", FieldType::Long), Def("MwStSchluessel", FieldType::Long),
                                  Def("MWStProzent", FieldType::Number), Def("Preis", FieldType::Number)},
                                 1, {{Int(1), Int(1), Num(19), Num(10)}, {Int(2), Int(2), Num(7), Num(10)}});
    OpenShared(m_engine.Table("WARTART.DB"), store);
    m_engine.ConvertTable(m_engine.Table("WARTART.DB"), 1, 9, 19, 16, "MwStSchluessel", "MWStProzent", {},
                          {});
    EXPECT_EQ(store->read(0), (Record{Int(1), Int(9), Num(16), Num(10)}));
    EXPECT_EQ(store->read(1), (Record{Int(2), Int(2), Num(7), Num(10)}));
}

TEST_F(MasterDataTest, aMissingPriceFieldFailsAtTheFirstMatchingRecordWithoutWritingIt) {
    const auto services =
        MakeStore({Def("Identnummer", FieldType::Long), Def("Mehrwertsteuer", FieldType::Long),
                   Def("VKPreis1 Netto", FieldType::Number), Def("VKPreis1 Brutto", FieldType::Number)},
                  1, {{Int(1), Int(2), Num(1), Num(1)}, {Int(2), Int(1), Num(1), Num(1)}});
    const auto positions = Details({{"VK-Preis Netto", "VK-Preis Brutto"}}, {2}, 1);
    const auto before = AllRecords(*services);
    OpenShared(m_engine.Table("LEISTUNG.DB"), services);
    OpenShared(m_engine.Table("LEISTPOS.DB"), positions);
    const std::vector<std::string> net{"VKPreis1 Netto", "Pos VK Netto"};
    const std::vector<std::string> gross{"VKPreis1 Brutto", "Pos VK Brutto"};
    EXPECT_THROW(
        m_engine.ConvertTable(m_engine.Table("LEISTUNG.DB"), 1, 9, 19, 16, "Mehrwertsteuer", "", net, gross),
        TableError);
    EXPECT_EQ(AllRecords(*services), before);
    EXPECT_FALSE(m_engine.Table("LEISTUNG.DB").Active());

    // Without a record of the old key nothing needs the field: no error.
    OpenShared(m_engine.Table("LEISTUNG.DB"), services);
    EXPECT_NO_THROW(
        m_engine.ConvertTable(m_engine.Table("LEISTUNG.DB"), 5, 9, 19, 16, "Mehrwertsteuer", "", net, gross));
}

// A store whose writes cannot be made durable when its table closes.
class UnsyncableStore : public SharedStore {
public:
    using SharedStore::SharedStore;
    void close() override { throw TableError("NICHTSYNC.DB", "Schreiben auf die Platte fehlgeschlagen"); }
};

struct CloseFailureCase {
    const char* name;
    bool detailFails; // else the article table itself
};

void PrintTo(const CloseFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseFailure : public MasterDataTest, public ::testing::WithParamInterface<CloseFailureCase> {};

// The clean-up that closes tables drops errors; a written table whose close
// fails must still fail the pass, or the run would report success.
TEST_P(CloseFailure, aTableThatCannotBeMadeDurableFailsThePass) {
    const auto articles = Articles({{1, 1}});
    const auto prices = Details({{"VKPreis Netto", "VKPreis Brutto"}}, {1}, 1);
    const auto staffel = Details({{"Staffelpreis Netto", "Staffelpreis Brutto"}}, {1}, 1);
    const auto positions =
        Details({{"VK-Preis Netto", "VK-Preis Brutto"}, {"Summe VK-Netto", "Summe VK-Brutto"}}, {1}, 1);
    auto openWith = [](TTable& table, const std::shared_ptr<MemoryStore>& store, bool failing) {
        table.Close();
        if (failing)
            table.OpenWith(std::make_unique<UnsyncableStore>(store));
        else
            table.OpenWith(std::make_unique<SharedStore>(store));
    };
    openWith(m_engine.Table("ARTIKEL.DB"), articles, !GetParam().detailFails);
    openWith(m_engine.Table("ARTPREIS.DB"), prices, GetParam().detailFails);
    openWith(m_engine.Table("ARTSTAFF.DB"), staffel, false);
    openWith(m_engine.Table("ARTSTLST.DB"), positions, false);
    EXPECT_THROW(m_engine.ConvertTable(m_engine.Table("ARTIKEL.DB"), 1, 9, 19, 16, "Mehrwertsteuer", "",
                                       Suffixed(ArticlePairs, " Netto"), Suffixed(ArticlePairs, " Brutto")),
                 TableError);
}

INSTANTIATE_TEST_SUITE_P(Tables, CloseFailure,
                         ::testing::Values(CloseFailureCase{"articleTable", false},
                                           CloseFailureCase{"detailTable", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MasterDataTest, aDetailRangeIsFoundWithoutReadingTheWholeDetailTable) {
    std::vector<int> owners(20000);
    for (int i = 0; i < 20000; ++i)
        owners[static_cast<std::size_t>(i)] = i + 1;
    const auto preise = Details({{"VKPreis Netto", "VKPreis Brutto"}}, owners, 5);
    OpenShared(m_engine.Table("ARTPREIS.DB"), preise);
    preise->resetReads();
    m_engine.ConvertDetailTable(m_engine.Table("ARTPREIS.DB"), std::int64_t{12345}, 16, {"VKPreis Netto"},
                                {"VKPreis Brutto"});
    EXPECT_LT(preise->reads(), 1000u)
        << "a range on the primary index is a search, not a scan of 100000 records";
    const std::size_t first = (12345 - 1) * 5;
    for (std::size_t row = first; row < first + 5; ++row)
        EXPECT_EQ(NumAt(*preise, row, "VKPreis Brutto"),
                  GrossCents(Cents(NumAt(*preise, row, "VKPreis Netto")), 16) / 100.0);
    EXPECT_EQ(NumAt(*preise, first - 1, "VKPreis Brutto"), StaleGross);
    EXPECT_EQ(NumAt(*preise, first + 5, "VKPreis Brutto"), StaleGross);
}

} // namespace
} // namespace zam
