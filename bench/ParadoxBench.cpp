// Paradox codec: writing a tenant-sized article table, opening it, a key
// search by bisection over readField, and in-place updates of one price.

#include "platform/paradox/ParadoxStore.h"
#include "platform/paradox/ParadoxWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace zam;

constexpr int Articles = 100000;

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
    schema.keyFieldCount = 1;
    return schema;
}

std::vector<Record> articles() {
    std::vector<Record> records;
    records.reserve(Articles);
    for (int i = 0; i < Articles; ++i) {
        Record r = {std::int64_t{i + 1}, "A-" + std::to_string(i),
                    "Schraube M" + std::to_string(i % 40) + " verzinkt", std::int64_t{1}, i * 0.01};
        for (int p = 0; p < 20; ++p)
            r.push_back(i * 0.01 + p);
        records.push_back(std::move(r));
    }
    return records;
}

std::filesystem::path benchFile() {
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
        wanted = wanted * 7919 % Articles + 1;
    }
}

BENCHMARK_F(ArticleTable, UpdateOnePrice)(benchmark::State& state) {
    const auto store = openParadoxStore(file);
    Record values(store->schema().fields.size());
    std::size_t row = 0;
    for (auto _ : state) {
        values[6] = static_cast<double>(row) * 1.19;
        store->update(row, {6}, values);
        row = (row + 1) % store->recordCount();
    }
}

} // namespace
