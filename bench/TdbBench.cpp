// Costs of the table layer's hot paths: single-record posts into the Datanorm
// store (the conversion posts every matching article on its own), bulk
// creation of a catalogue, and key ranges on the primary index.
#include "platform/datanorm/DatanormStore.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/Table.h"
#include "support/MemoryStore.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace zam {
namespace {

namespace fs = std::filesystem;

// Owns a temporary directory named after the process id, so benchmark processes running at the
// same time don't share files.
class BenchDir {
public:
    BenchDir()
        : m_path(fs::temp_directory_path() / ("zam-bench-" + std::to_string(getpid()))) {
        fs::create_directories(m_path);
    }
    ~BenchDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Created at the first call and removed at program exit, so files outlive a single benchmark
// function.
const fs::path& benchDir() {
    static BenchDir dir;
    return dir.path();
}

// Writes articles with ids 1 to `articles`; the callback fills one record per call and ends the
// creation by returning false. Prices fill the fields from index 3 in pairs, the second 1.19 times
// the first: id 12345 gives 23.45 and 27.9055. The schema therefore needs an odd number of fields,
// or the last pair would write past the record.
void writeCatalogue(const fs::path& file, std::int64_t articles) {
    std::int64_t id = 0;
    createDatanormStore(file, [&](Record& record) {
        if (id == articles)
            return false;
        ++id;
        record.assign(datanormArticleSchema().fields.size(), Value{});
        record[0] = id;
        record[1] = "ART-" + std::to_string(id);
        record[2] = std::int64_t{id % 3 == 0 ? 2 : 1};
        for (std::size_t f = 3; f < record.size(); f += 2) {
            record[f] = static_cast<double>(id % 10000) / 100.0;
            record[f + 1] = static_cast<double>(id % 10000) * 1.19 / 100.0;
        }
        return true;
    });
}

// Edit, two fields, Post, Next: what the conversion does per matching article.
void BM_TdbSinglePost(benchmark::State& state) {
    const fs::path dir = benchDir() / "posts";
    // The library may call this function several times to find its iteration count; the catalogue
    // is built once and reused with the changes of earlier calls.
    if (!fs::exists(dir / kDatanormFileName)) {
        fs::create_directories(dir);
        writeCatalogue(dir / kDatanormFileName, state.range(0));
    }
    TTdbDatabase db;
    db.Location = dir.string();
    TTdbTable table;
    table.Database = &db;
    table.TableName = kDatanormFileName;
    table.Open();
    std::int64_t key = 1;
    for (auto _ : state) {
        // Starts over after the last article, so the iteration count may exceed the size of the
        // catalogue.
        if (table.Eof())
            table.First();
        table.Edit();
        // The key alternates 2, 1, 2 and so on from post to post.
        table.FieldByName("Mehrwertsteuer").SetAsInteger(key = 3 - key);
        table.FieldByName("VKPreis1 Brutto").SetAsFloat(table.FieldByName("VKPreis1 Netto").AsFloat() * 1.16);
        table.Post();
        table.Next();
    }
    state.SetItemsProcessed(state.iterations());
    // The inverted rate is time divided by millions of posts: 500000 posts in 10 seconds give 20.
    state.counters["s_per_million_posts"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TdbSinglePost)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_TdbBulkCreate(benchmark::State& state) {
    const fs::path file = benchDir() / "bulk.tdbt";
    for (auto _ : state) {
        state.PauseTiming();
        // The companion files go too, so nothing of an earlier store is left. Removing a file that
        // doesn't exist is no error.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(file.string() + suffix);
        state.ResumeTiming();
        writeCatalogue(file, state.range(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TdbBulkCreate)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A one-owner range on a two-field primary key, as a detail table is reached.
void BM_PrimaryKeyRange(benchmark::State& state) {
    TableSchema schema;
    schema.fields = {{"Identnummer", FieldType::Long, 4}, {"Kunden-Nr", FieldType::Long, 4}};
    schema.keyFieldCount = 2;
    std::vector<Record> records;
    const std::int64_t owners = state.range(0) / 2;
    for (std::int64_t id = 1; id <= owners; ++id) {
        records.push_back({id, std::int64_t{1}});
        records.push_back({id, std::int64_t{2}});
    }
    auto store = std::make_unique<MemoryStore>(schema, std::move(records));
    // Keeps access to the read counter after the move; it relies on the table keeping the store
    // alive.
    MemoryStore& counted = *store;
    TTable table;
    table.OpenWith(std::move(store));
    // Leaves the reads made while opening out of the figure.
    counted.resetReads();
    std::int64_t id = 1;
    for (auto _ : state) {
        // Jumps through the owners instead of walking them in order, always within 1 to `owners`:
        // with 500 owners, 1 leads to 420 and then to 481.
        id = id * 7919 % owners + 1;
        table.SetRange({id}, {id});
        benchmark::DoNotOptimize(table.RecordCount());
    }
    state.counters["reads_per_range"] =
        static_cast<double>(counted.reads()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrimaryKeyRange)->Arg(1000)->Arg(100000)->Arg(1000000);

} // namespace
} // namespace zam
