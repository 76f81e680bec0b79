// Paradox codec: writing a tenant-sized article table, opening it, a key
// search by bisection over readField, and in-place updates of one price.
// Then the article pass of a switch-over (ARTIKEL.DB with its three detail
// tables, 100,000 articles of a generated tenant) twice: through TTable as
// the engine drives it, and as the floor, a bare loop of the codec that reads
// every record and writes each changed record once.

#include "demo/DemoInstallation.h"
#include "platform/files/FileSystem.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "platform/table/Table.h"
#include "tools/Tools.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_set>

namespace {

// Tables opened by directory are Paradox tables, as in the tool.
const bool paradoxDriver = (zam::registerParadoxDriver(), true);

using namespace zam;

constexpr int Articles = 100000;

// The order of the fields is binding: articles() fills records by position and UpdateOnePrice
// addresses a price by index. Five fixed fields are followed by ten pairs of net and gross, so
// there are 25 fields, and index 6 is "VKPreis1 Brutto".
TableSchema articleSchema() {
    TableSchema schema;
    schema.fields = {{"Identnummer", FieldType::Long, 4},
                     {"Artikelnummer", FieldType::Alpha, 30},
                     {"Bezeichnung", FieldType::Alpha, 80},
                     {"Mehrwertsteuer", FieldType::Long, 4},
                     {"EKPreis", FieldType::Number, 8}};
    for (const char* price : {"VKPreis1", "VKPreis2", "VKPreis3", "VKPreis4", "VKPreis5", "VKErsatzteil",
                              "Betrag1", "Betrag2", "Sonderpreis", "StL VK"}) {
        schema.fields.push_back({std::string(price) + " Netto", FieldType::Number, 8});
        schema.fields.push_back({std::string(price) + " Brutto", FieldType::Number, 8});
    }
    // The first field, Identnummer, is the key, and articles() delivers it ascending, which the
    // bisection further down relies on.
    schema.keyFieldCount = 1;
    return schema;
}

std::vector<Record> articles() {
    std::vector<Record> records;
    records.reserve(Articles);
    for (int i = 0; i < Articles; ++i) {
        // For i = 41 this gives Identnummer 42, "A-41", "Schraube M1 verzinkt", key 1 and an
        // EKPreis of 0.41.
        Record r = {std::int64_t{i + 1}, "A-" + std::to_string(i),
                    "Schraube M" + std::to_string(i % 40) + " verzinkt", std::int64_t{1}, i * 0.01};
        for (int p = 0; p < 20; ++p)
            r.push_back(i * 0.01 + p);
        records.push_back(std::move(r));
    }
    return records;
}

std::filesystem::path benchFile() {
    // The process id in the folder name keeps two benchmark processes running at once from
    // overwriting each other's table.
    return std::filesystem::temp_directory_path() / ("zam-bench-" + std::to_string(::getpid())) /
           "ARTIKEL.DB";
}

void BM_WriteArticleTable(benchmark::State& state) {
    const auto file = benchFile();
    std::filesystem::create_directories(file.parent_path());
    const auto records = articles();
    for (auto _ : state)
        writeParadoxTable(file, articleSchema(), records);
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(BM_WriteArticleTable)->Unit(benchmark::kMillisecond);

class ArticleTable : public benchmark::Fixture {
public:
    // The table is written anew for each run of a benchmark, outside the timed loop, so the prices
    // UpdateOnePrice changed do not carry over to the next one.
    void SetUp(const benchmark::State&) override {
        file = benchFile();
        std::filesystem::create_directories(file.parent_path());
        writeParadoxTable(file, articleSchema(), articles());
    }
    void TearDown(const benchmark::State&) override { std::filesystem::remove_all(file.parent_path()); }
    std::filesystem::path file;
};

BENCHMARK_F(ArticleTable, OpenStore)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(openParadoxStore(file)->recordCount());
}

BENCHMARK_F(ArticleTable, KeySearchByBisection)(benchmark::State& state) {
    const auto store = openParadoxStore(file);
    std::int64_t wanted = 1;
    for (auto _ : state) {
        // Searches the first row whose key is not below `wanted`. Rows before `lo` are known to
        // have smaller keys, rows from `hi` on keys that are equal or greater, and the search ends
        // when the two meet. With 100,000 rows that takes 16 or 17 calls of readField.
        std::size_t lo = 0;
        std::size_t hi = store->recordCount();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (std::get<std::int64_t>(store->readField(mid, 0)) < wanted)
                lo = mid + 1;
            else
                hi = mid;
        }
        benchmark::DoNotOptimize(lo);
        // Scatters successive searches over the table: 1 is followed by 7920, then by 18481. The
        // remainder plus 1 stays within 1 to 100,000, so the key searched for exists.
        wanted = wanted * 7919 % Articles + 1;
    }
}

BENCHMARK_F(ArticleTable, UpdateOnePrice)(benchmark::State& state) {
    const auto store = openParadoxStore(file);
    // The record has a place for each field of the schema, although the list {6} names the one
    // column to be written; the other values stay default.
    Record values(store->schema().fields.size());
    std::size_t row = 0;
    for (auto _ : state) {
        values[6] = static_cast<double>(row) * 1.19;
        store->update(row, {6}, values);
        // Wraps to row 0 after the last one, so any number of iterations stays inside the table.
        row = (row + 1) % store->recordCount();
    }
}

// ---- the article pass ----

struct PriceTable {
    const char* file;
    // The lists run in step: the gross price at an index is computed from the net price at the
    // same index.
    std::vector<std::string> net;
    std::vector<std::string> gross;
};

const PriceTable ArticlePrices{
    "ARTIKEL.DB",
    {"VKPreis1 Netto", "VKPreis2 Netto", "VKPreis3 Netto", "VKPreis4 Netto", "VKPreis5 Netto",
     "VKErsatzteil Netto", "Betrag1 Netto", "Betrag2 Netto", "Sonderpreis Netto", "StL VK Netto"},
    {"VKPreis1 Brutto", "VKPreis2 Brutto", "VKPreis3 Brutto", "VKPreis4 Brutto", "VKPreis5 Brutto",
     "VKErsatzteil Brutto", "Betrag1 Brutto", "Betrag2 Brutto", "Sonderpreis Brutto", "StL VK Brutto"}};
const PriceTable DetailPrices[] = {
    {"ARTPREIS.DB", {"VKPreis Netto"}, {"VKPreis Brutto"}},
    {"ARTSTAFF.DB", {"Staffelpreis Netto"}, {"Staffelpreis Brutto"}},
    {"ARTSTLST.DB", {"VK-Preis Netto", "Summe VK-Netto"}, {"VK-Preis Brutto", "Summe VK-Brutto"}},
};

// One pass switches the articles of key `from` to key `to`; the next pass
// switches them back, so every pass rewrites the same records (an even
// number of iterations leaves the tenant as it was).
struct Switch {
    std::int64_t from;
    std::int64_t to;
    // The rate belonging to `to`. The old rate is not needed, since gross prices are computed from
    // the net prices, which no pass changes.
    long double percent;
};

Switch nextSwitch(bool back) {
    return back ? Switch{99, 1, 19} : Switch{1, 99, 16};
}

double gross(double net, long double percent) {
    return static_cast<double>(CalcTools().RoundCents(CalcTools().GrossFromNet(net, percent)));
}

// A tenant of 100,000 articles, generated once and kept between runs.
const std::filesystem::path& benchTenant() {
    // The static local runs the lambda once per process, at the first call, so the generation
    // falls outside the timed loops of both passes.
    static const std::filesystem::path tenant = [] {
        const auto root = std::filesystem::temp_directory_path() / "zam-paradox-bench-100k";
        // The marker is written after the generation has finished, so a folder left by an
        // interrupted one is deleted and built again. An existing marker keeps the old data in
        // use: after a change to the arguments below, the folder has to be removed by hand.
        if (!std::filesystem::exists(root / "ready")) {
            std::filesystem::remove_all(root);
            makeDemoInstallation({root, 1, Articles, 0, 11});
            std::ofstream(root / "ready") << "ok";
        }
        return root / "MAND001";
    }();
    return tenant;
}

void setGross(TTable& table, const std::vector<TField*>& net, const std::vector<TField*>& grossFields,
              long double percent) {
    // Walks the two lists in step, so `grossFields` needs at least as many entries as `net`, and
    // the table has to be in Edit before the call.
    for (std::size_t i = 0; i < net.size(); ++i)
        grossFields[i]->SetAsFloat(gross(net[i]->AsFloat(), percent));
    (void)table;
}

std::vector<TField*> fieldsOf(TTable& table, const std::vector<std::string>& names) {
    std::vector<TField*> fields;
    for (const std::string& name : names)
        fields.push_back(&table.FieldByName(name));
    return fields;
}

// What the engine does: First/Next, Edit, set fields, Post, and a detail
// range per converted article.
void BM_ArticlePassThroughTTable(benchmark::State& state) {
    const auto dir = benchTenant();
    bool back = false;
    std::int64_t written = 0;
    for (auto _ : state) {
        const Switch sw = nextSwitch(back);
        back = !back;
        // Tables are created, opened and closed inside the timed loop, so these costs count as
        // part of the pass.
        TTable articles;
        articles.DatabaseName = dir.string();
        articles.TableName = ArticlePrices.file;
        std::vector<std::unique_ptr<TTable>> details;
        for (const PriceTable& d : DetailPrices) {
            details.push_back(std::make_unique<TTable>());
            details.back()->DatabaseName = dir.string();
            details.back()->TableName = d.file;
            details.back()->Open();
        }
        articles.Open();
        TField& key = articles.FieldByName("Mehrwertsteuer");
        TField& id = articles.FieldByName("Identnummer");
        const auto net = fieldsOf(articles, ArticlePrices.net);
        const auto grossFields = fieldsOf(articles, ArticlePrices.gross);
        for (articles.First(); !articles.Eof(); articles.Next()) {
            // The articles are selected by a test on each record, so the pass reads the whole
            // table however few articles carry the key.
            if (key.AsInteger() != sw.from)
                continue;
            articles.Edit();
            key.SetAsInteger(sw.to);
            setGross(articles, net, grossFields, sw.percent);
            articles.Post();
            ++written;
            const std::string identnummer = id.AsString();
            for (std::size_t t = 0; t < details.size(); ++t) {
                TTable& detail = *details[t];
                // The range of the previous article is dropped first. Equal lower and upper bounds
                // then leave the records whose leading key value is this article's Identnummer.
                detail.CancelRange();
                detail.SetRange({Value{identnummer}}, {Value{identnummer}});
                // Spares the field lookups below for an article without records in this detail
                // table.
                if (detail.IsEmpty())
                    continue;
                const auto dn = fieldsOf(detail, DetailPrices[t].net);
                const auto dg = fieldsOf(detail, DetailPrices[t].gross);
                for (detail.First(); !detail.Eof(); detail.Next()) {
                    detail.Edit();
                    setGross(detail, dn, dg, sw.percent);
                    detail.Post();
                    ++written;
                }
            }
        }
        articles.Close();
        for (auto& detail : details)
            detail->Close();
    }
    // kAvgIterations divides the sum by the number of passes, which gives the records written per
    // pass, details included.
    state.counters["records"] = benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
}
// Four passes go over, back, over and back, so the benchmark after this one finds the articles
// under key 1 again.
BENCHMARK(BM_ArticlePassThroughTTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Patches the gross prices of one record image.
void patchGross(const ParadoxFile& file, std::vector<std::uint8_t>& record, const std::vector<int>& net,
                const std::vector<int>& grossFields, long double percent) {
    const int codePage = file.header().codePage;
    for (std::size_t i = 0; i < net.size(); ++i) {
        const ParadoxField& n = file.fields()[std::size_t(net[i])];
        const ParadoxField& g = file.fields()[std::size_t(grossFields[i])];
        const Value value = decodeField(n, record.data() + n.offset, codePage);
        // A net price that does not decode to a double counts as 0.0, so its gross price is
        // written as that of 0.
        const double amount = std::holds_alternative<double>(value) ? std::get<double>(value) : 0.0;
        encodeField(g, gross(amount, percent), record.data() + g.offset, codePage, file.tableName());
    }
}

std::vector<int> fieldNumbers(const ParadoxFile& file, const std::vector<std::string>& names) {
    std::vector<int> numbers;
    const TableSchema schema = file.schema();
    for (const std::string& name : names)
        numbers.push_back(schema.fieldIndex(name));
    return numbers;
}

// The floor: every record read from one bulk read of the file, each changed
// record written with one pwrite, the file synced once.
void BM_ArticlePassBareCodecLoop(benchmark::State& state) {
    const auto dir = benchTenant();
    bool back = false;
    std::int64_t written = 0;
    for (auto _ : state) {
        const Switch sw = nextSwitch(back);
        back = !back;
        // Collects the Identnummer of the converted articles. One pass over each detail table can
        // then pick its records by a lookup here, without a range per article.
        std::unordered_set<std::int64_t> converted;
        {
            const ParadoxFile file = ParadoxFile::load(dir / ArticlePrices.file);
            WritableFile out(dir / ArticlePrices.file);
            const TableSchema schema = file.schema();
            const int key = schema.fieldIndex("Mehrwertsteuer");
            const auto net = fieldNumbers(file, ArticlePrices.net);
            const auto grossFields = fieldNumbers(file, ArticlePrices.gross);
            const ParadoxField& keyField = file.fields()[std::size_t(key)];
            for (std::size_t row = 0; row < file.records().size(); ++row) {
                if (file.readField(row, key) != Value(sw.from))
                    continue;
                const std::uint8_t* bytes = file.recordBytes(row);
                // The changes go into a copy of the record, which is written back whole at its old
                // offset; `file` keeps the contents it was loaded with.
                std::vector<std::uint8_t> record(bytes, bytes + file.header().recordSize);
                encodeField(keyField, Value(sw.to), record.data() + keyField.offset, file.header().codePage,
                            file.tableName());
                patchGross(file, record, net, grossFields, sw.percent);
                out.writeAt(file.records()[row].offset, record);
                ++written;
                converted.insert(std::get<std::int64_t>(file.readField(row, 0)));
            }
            out.sync();
        }
        for (const PriceTable& d : DetailPrices) {
            const ParadoxFile file = ParadoxFile::load(dir / d.file);
            WritableFile out(dir / d.file);
            const auto net = fieldNumbers(file, d.net);
            const auto grossFields = fieldNumbers(file, d.gross);
            for (std::size_t row = 0; row < file.records().size(); ++row) {
                // Field 0 of a detail table holds the article it belongs to, and has to decode to
                // an integer for the lookup.
                const Value owner = file.readField(row, 0);
                if (!converted.count(std::get<std::int64_t>(owner)))
                    continue;
                const std::uint8_t* bytes = file.recordBytes(row);
                std::vector<std::uint8_t> record(bytes, bytes + file.header().recordSize);
                patchGross(file, record, net, grossFields, sw.percent);
                out.writeAt(file.records()[row].offset, record);
                ++written;
            }
            out.sync();
        }
    }
    state.counters["records"] = benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArticlePassBareCodecLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace
