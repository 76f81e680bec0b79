/*
 * Times the rewrite of one key pair with as little machinery as possible, so that the engine's
 * times can be set against it. For the Paradox tables it walks a fixed list of rules, patches the
 * matching records of each main table and hands the Identnummer of the changed ones on to its
 * detail tables. The Artikel table of the SQLite store gets the same change by row updates, by a
 * single UPDATE and through TTdbTable. Records are selected by the old key and changed in place,
 * so repeating a pair needs a fresh copy.
 */
#include "bench/PerfFloors.h"

#include "platform/datanorm/Sqlite.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/files/IniFile.h"
#include "platform/paradox/ParadoxFile.h"
#include "tools/Tools.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace zam::perf {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the step once between two readings of both clocks. An exception from the step passes
// through, and no timing is returned.
template <typename F> Timing timed(F step) {
    const auto start = Clock::now();
    const double cpu = cpuSeconds();
    step();
    return {secondsSince(start), cpuSeconds() - cpu};
}

// Gives eleven names, the first as it stands and then the prefix with 1 to 10: "VKPreis Netto",
// "StdLohnVKNetto1" up to "StdLohnVKNetto10".
Names numbered(const std::string& first, const std::string& prefix) {
    Names names{first};
    for (int i = 1; i <= 10; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

const Names kArticleNet{"VKPreis1 Netto",    "VKPreis2 Netto",     "VKPreis3 Netto", "VKPreis4 Netto",
                        "VKPreis5 Netto",    "VKErsatzteil Netto", "Betrag1 Netto",  "Betrag2 Netto",
                        "Sonderpreis Netto", "StL VK Netto"};

// Replaces the first "Netto" in each name, wherever it stands: "StdLohnVKNetto3" becomes
// "StdLohnVKBrutto3". A name without it is returned unchanged. The order is kept, since callers
// pair net and gross by index.
Names grossOf(const Names& net) {
    Names gross;
    for (std::string name : net) {
        const auto at = name.find("Netto");
        gross.push_back(at == std::string::npos ? name : name.replace(at, 5, "Brutto"));
    }
    return gross;
}

struct TableRule {
    const char* file;
    const char* keyField;     // empty: a detail table, selected by its article
    const char* percentField; // empty: none
    Names net;
};

struct MainRule {
    TableRule table;
    std::vector<TableRule> details;
};

// What the conversion changes per table (the floor is written by hand).
const std::vector<MainRule>& rules() {
    static const std::vector<MainRule> all{
        {{"ARTIKEL.DB", "Mehrwertsteuer", "", kArticleNet},
         {{"ARTPREIS.DB", "", "", {"VKPreis Netto"}},
          {"ARTSTAFF.DB", "", "", {"Staffelpreis Netto"}},
          {"ARTSTLST.DB", "", "", {"VK-Preis Netto", "Summe VK-Netto"}}}},
        {{"LEISTUNG.DB",
          "Mehrwertsteuer",
          "",
          {"VKPreis1 Netto", "VKPreis2 Netto", "VKPreis3 Netto", "VKPreis4 Netto", "VKPreis5 Netto",
           "Pos VK Netto"}},
         {{"LEISTPOS.DB", "", "", {"VK-Preis Netto", "Summe VK-Netto"}}}},
        {{"STLOHN.DB", "Mehrwertsteuer", "", numbered("VKPreis Netto", "StdLohnVKNetto")}, {}},
        {{"STVKOST.DB", "Mehrwertsteuer", "", {"VKPreis Netto"}}, {}},
        {{"STGERAET.DB", "Mehrwertsteuer", "", {"VKPreis Netto"}}, {}},
        {{"WARTART.DB", "MwStSchluessel", "MWStProzent", {}}, {}},
        {{"WARTLEIST.DB", "MwStSchluessel", "MWStProzent", {}}, {}},
        {{"WARTVERT.DB", "MwStSchluessel", "MWSt-Prozent", {}}, {}},
    };
    return all;
}

// Brings an Identnummer to one form, so that 42 stored as an integer in the main table matches
// "42" stored as text in a detail table.
std::string text(const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* d = std::get_if<double>(&value))
        return std::to_string(*d);
    return {};
}

double number(const Value& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*i);
    return 0.0;
}

// The reference points into `file` and is valid while that object lives. A missing field ends the
// pass with an exception, because leaving it out would make the floor look faster than the work it
// stands for.
const ParadoxField& fieldNamed(const ParadoxFile& file, const std::string& name) {
    for (const ParadoxField& f : file.fields())
        if (f.name == name)
            return f;
    throw std::runtime_error(file.tableName() + ": kein Feld " + name);
}

// One table: rows selected by key (main table) or by article (detail table);
// `converted` collects or supplies the articles' Identnummer.
void patchTable(const fs::path& path, const TableRule& rule, const KeyPair& pair,
                std::unordered_set<std::string>& converted, bool hasDetails) {
    const ParadoxFile file = ParadoxFile::load(path);
    const int codePage = file.header().codePage;
    const bool isMain = *rule.keyField != 0;
    const ParadoxField& select = fieldNamed(file, isMain ? rule.keyField : "Identnummer");
    // Looked up just for a main table with details, so that a main table without this field can be
    // patched too.
    const ParadoxField* ident = hasDetails ? &fieldNamed(file, "Identnummer") : nullptr;
    const ParadoxField* percent = *rule.percentField ? &fieldNamed(file, rule.percentField) : nullptr;
    std::vector<std::pair<const ParadoxField*, const ParadoxField*>> prices;
    const Names gross = grossOf(rule.net);
    for (std::size_t i = 0; i < rule.net.size(); ++i)
        prices.emplace_back(&fieldNamed(file, rule.net[i]), &fieldNamed(file, gross[i]));

    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
        throw std::runtime_error("kann " + path.string() + " nicht öffnen");
    const std::size_t size = file.header().recordSize;
    std::vector<std::uint8_t> record(size);
    const TCalcTools& calc = CalcTools();
    for (std::size_t row = 0; row < file.records().size(); ++row) {
        const std::uint8_t* bytes = file.recordBytes(row);
        const Value selected = decodeField(select, bytes + select.offset, codePage);
        // A main table takes the rows that carry the old key, a detail table those whose article
        // is in `converted`, which the main table's call has filled before.
        if (isMain ? selected != Value{std::int64_t{pair.oldKey}} : !converted.contains(text(selected)))
            continue;
        // The buffer is reused from row to row; copying the whole record over it also removes the
        // previous row's changes.
        std::copy(bytes, bytes + size, record.begin());
        if (isMain)
            encodeField(select, std::int64_t{pair.newKey}, record.data() + select.offset, codePage,
                        path.string());
        if (percent)
            encodeField(*percent, pair.newPercent, record.data() + percent->offset, codePage, path.string());
        // A gross price without its net price stays as it is, as in the tool.
        for (const auto& [net, grossField] : prices) {
            const Value netValue = decodeField(*net, bytes + net->offset, codePage);
            if (isBlank(netValue))
                continue;
            const auto result =
                static_cast<double>(calc.RoundCents(calc.GrossFromNet(number(netValue), pair.newPercent)));
            encodeField(*grossField, result, record.data() + grossField->offset, codePage, path.string());
        }
        if (ident)
            converted.insert(text(decodeField(*ident, bytes + ident->offset, codePage)));
        if (::pwrite(fd, record.data(), size, static_cast<off_t>(file.records()[row].offset)) !=
            static_cast<ssize_t>(size))
            throw std::runtime_error("Schreibfehler in " + path.string());
    }
    ::close(fd);
}

std::string priceAssignments(const KeyPair& pair) {
    // Starts with a comma because it follows the key assignment. At 16 percent the first part
    // reads , "VKPreis1 Brutto" = coalesce(round("VKPreis1 Netto" * 116.000000 / 100, 2),
    // "VKPreis1 Brutto"). A NULL net price makes the round NULL, and coalesce keeps the old gross
    // price.
    std::string sql;
    for (const std::string& net : kArticleNet) {
        const std::string gross = grossOf({net})[0];
        sql += ", \"" + gross + "\" = coalesce(round(\"" + net + "\" * " +
               std::to_string(100 + pair.newPercent) + " / 100, 2), \"" + gross + "\")";
    }
    return sql;
}

void rowUpdates(const fs::path& store, const KeyPair& pair) {
    auto db = sqlite::open(store, SQLITE_OPEN_READWRITE, store.filename().string());
    std::string columns;
    // Parameter ?1 is the new key, ?2 to ?11 are the ten gross prices in the order of kArticleNet,
    // and ?12 is the Identnummer; a further price field would move the last one.
    std::string assignments = "\"Mehrwertsteuer\" = ?1";
    for (std::size_t i = 0; i < kArticleNet.size(); ++i) {
        columns += ", \"" + kArticleNet[i] + "\"";
        const std::string gross = grossOf({kArticleNet[i]})[0];
        assignments += ", \"" + gross + "\" = coalesce(?" + std::to_string(i + 2) + ", \"" + gross + "\")";
    }
    const std::string label = store.filename().string();
    auto select = sqlite::prepare(db.get(),
                                  "SELECT Identnummer" + columns + " FROM Artikel WHERE Mehrwertsteuer = " +
                                      std::to_string(pair.oldKey) + " ORDER BY Identnummer",
                                  label);
    auto update =
        sqlite::prepare(db.get(), "UPDATE Artikel SET " + assignments + " WHERE Identnummer = ?12", label);
    const TCalcTools& calc = CalcTools();
    // One transaction holds all updates; without it SQLite would commit each of them by itself.
    sqlite::Transaction transaction(db.get(), label);
    std::vector<std::pair<std::int64_t, std::vector<std::optional<double>>>> rows;
    // The rows are read to the end before the first UPDATE, so the SELECT does not run over a
    // table that is changing under it.
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        std::vector<std::optional<double>> nets; // none: a blank net price, whose gross price stays
        for (int i = 1; i <= 10; ++i)
            nets.push_back(sqlite3_column_type(select.get(), i) == SQLITE_NULL
                               ? std::nullopt
                               : std::optional(sqlite3_column_double(select.get(), i)));
        rows.emplace_back(sqlite3_column_int64(select.get(), 0), std::move(nets));
    }
    sqlite3_reset(select.get());
    for (const auto& [id, nets] : rows) {
        sqlite3_bind_int64(update.get(), 1, pair.newKey);
        for (std::size_t i = 0; i < nets.size(); ++i) {
            const int column = static_cast<int>(i + 2);
            // Both branches bind something, because sqlite3_reset keeps the old bindings: a blank
            // left out here would take the price of the row before.
            if (nets[i])
                sqlite3_bind_double(
                    update.get(), column,
                    static_cast<double>(calc.RoundCents(calc.GrossFromNet(*nets[i], pair.newPercent))));
            else
                sqlite3_bind_null(update.get(), column);
        }
        sqlite3_bind_int64(update.get(), 12, id);
        if (sqlite3_step(update.get()) != SQLITE_DONE)
            sqlite::fail(db.get(), label, "UPDATE");
        sqlite3_reset(update.get());
    }
    transaction.commit();
}

void setUpdate(const fs::path& store, const KeyPair& pair) {
    const std::string label = store.filename().string();
    auto db = sqlite::open(store, SQLITE_OPEN_READWRITE, label);
    // SQL computes the right-hand sides from the row's old values, so the order of the assignments
    // does not matter. A single statement commits by itself and needs no transaction around it.
    const std::string sql = "UPDATE Artikel SET Mehrwertsteuer = " + std::to_string(pair.newKey) +
                            priceAssignments(pair) + " WHERE Mehrwertsteuer = " + std::to_string(pair.oldKey);
    sqlite::exec(db.get(), sql.c_str(), label);
}

} // namespace

Timing copyTree(const fs::path& from, const fs::path& to) {
    // There is no overwrite option, so a file already present at the target makes the copy throw.
    return timed([&] { fs::copy(from, to, fs::copy_options::recursive); });
}

void copyInstallation(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    TIniFile((to / "Programm" / "VARNEX.INI").string())
        .WriteString("VARNEX-DIR", "DIR", fs::absolute(to).string());
    // On disk before it is measured: the first sync of a run would write out the copy too.
    ::sync();
}

PassSeconds paradoxFloor(const fs::path& tenantDir, const KeyPair& pair) {
    PassSeconds seconds;
    for (const MainRule& rule : rules()) {
        const fs::path main = tenantDir / rule.table.file;
        // A tenant without this table gets no entry, and the report then shows the pass without a
        // floor.
        if (!fs::exists(main))
            continue;
        seconds[std::string(rule.table.file) + " " + pair.name] = timed([&] {
            // A fresh set for each main table keeps article numbers from selecting the details of
            // services with the same Identnummer.
            std::unordered_set<std::string> converted;
            patchTable(main, rule.table, pair, converted, !rule.details.empty());
            for (const TableRule& detail : rule.details)
                patchTable(tenantDir / detail.file, detail, pair, converted, false);
        });
    }
    return seconds;
}

Timing sqliteRowFloor(const fs::path& store, const KeyPair& pair) {
    // Opening and closing the database fall into the measured time as well as the commit.
    return timed([&] { rowUpdates(store, pair); });
}

Timing sqliteSetFloor(const fs::path& store, const KeyPair& pair) {
    return timed([&] { setUpdate(store, pair); });
}

StoreOpenClose storeOpenAndClose(const fs::path& datanormDir, const KeyPair& pair) {
    TTdbDatabase database;
    database.DatabaseName = "TurboDBDatabase";
    database.Location = datanormDir.string();
    TTdbTable table;
    table.Database = &database;
    table.TableName = "Artikel.tdbt";
    StoreOpenClose seconds;
    const auto opening = Clock::now();
    table.Open();
    seconds.open = secondsSince(opening);
    TField& key = table.FieldByName("Mehrwertsteuer");
    std::vector<std::pair<TField*, TField*>> prices;
    for (const std::string& net : kArticleNet)
        prices.emplace_back(&table.FieldByName(net), &table.FieldByName(grossOf({net})[0]));
    const TCalcTools& calc = CalcTools();
    for (table.First(); !table.Eof(); table.Next()) {
        if (key.AsInteger() != pair.oldKey)
            continue;
        table.Edit();
        key.SetAsInteger(pair.newKey);
        for (const auto& [net, gross] : prices)
            gross->SetAsFloat(
                static_cast<double>(calc.RoundCents(calc.GrossFromNet(net->AsFloat(), pair.newPercent))));
        table.Post();
    }
    // The closing clock starts after the last Post, so the pass over the rows counts in neither of
    // the two figures.
    const auto closing = Clock::now();
    table.Close();
    seconds.close = secondsSince(closing);
    return seconds;
}

double cpuSeconds() {
    // This clock adds up all threads of this process but leaves out child processes.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace zam::perf
