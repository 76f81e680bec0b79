#include "demo/DemoInstallation.h"

#include "demo/DemoRandom.h"
#include "demo/DemoSchemas.h"
#include "platform/datanorm/DatanormStore.h"
#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "tools/Tools.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zam {

namespace fs = std::filesystem;

namespace {

// --- Tenants and their tax keys ---------------------------------------------

struct TaxKey {
    std::int32_t number;
    double percent;
    const char* text;
    std::int32_t revenueAccount;
    std::int32_t taxAccount;
};

constexpr TaxKey kStandardKey{1, 19, "Umsatzsteuer 19 %", 8400, 1776};
constexpr TaxKey kReducedKey{2, 7, "Umsatzsteuer 7 %", 8300, 1771};
constexpr TaxKey kZeroKey{3, 0, "Steuerfrei", 8120, 0};
constexpr TaxKey kFlatRateKey{4, 10.7, "Durchschnittssatz 10,7 %", 8410, 1770};
constexpr TaxKey kLoweredStandardKey{5, 16, "Umsatzsteuer 16 %", 8401, 1775};
constexpr TaxKey kLoweredReducedKey{6, 5, "Umsatzsteuer 5 %", 8301, 1773};

struct Company {
    const char* name1;
    const char* name2;
    const char* street;
    const char* zip;
    const char* town;
};

constexpr std::array<Company, 8> kCompanies = {{
    {"Haustechnik Müller GmbH", "Sanitär - Heizung - Klima", "Bahnhofstraße 12", "79098",
     "Freiburg im Breisgau"},
    {"Elektro Weiß & Söhne", "Inh. Jürgen Weiß", "Am Mühlbach 3", "88212", "Ravensburg"},
    {"Dachdeckerei Krüger", "", "Gärtnerweg 27", "24103", "Kiel"},
    {"Heizungsbau Özdemir KG", "Kundendienst", "Industriestraße 5a", "44147", "Dortmund"},
    {"Malerbetrieb Groß", "Meisterbetrieb", "Schloßallee 8", "01067", "Dresden"},
    {"Sanitär Schäfer", "", "Königsplatz 1", "86150", "Augsburg"},
    {"Metallbau Böhm GmbH", "Schlosserei", "Hafenstraße 44", "28217", "Bremen"},
    {"Kälte- und Klimatechnik Jäger", "", "Lindenstraße 9", "53111", "Bonn"},
}};

// What sets a tenant apart; the first six tenants each cover a case the tool
// must handle, the others are ordinary.
struct Tenant {
    int number = 0;
    bool password = true;
    bool maintenanceServices = true; // WARTLEIST.DB
    bool datanorm = true;
    bool reducedRate = true;   // a 7 % key
    bool loweredRates = false; // 16 % and 5 % keys already there
    bool users = true;         // addresses of range "P"
    std::vector<TaxKey> keys;

    const TaxKey& key(std::int32_t number) const {
        return *std::find_if(keys.begin(), keys.end(), [&](const TaxKey& k) { return k.number == number; });
    }
};

Tenant describeTenant(int number) {
    Tenant t;
    t.number = number;
    switch (number) {
    case 1:
        break;
    case 2:
        t.password = false;
        t.maintenanceServices = false;
        break;
    case 3:
        t.datanorm = false;
        break;
    case 4:
        t.password = false;
        t.reducedRate = false;
        break;
    case 5:
        t.loweredRates = true;
        break;
    case 6:
        t.password = false;
        t.users = false;
        break;
    default:
        t.password = number % 2 == 1;
        break;
    }
    t.keys.push_back(kStandardKey);
    if (t.reducedRate)
        t.keys.push_back(kReducedKey);
    t.keys.push_back(kZeroKey);
    t.keys.push_back(kFlatRateKey);
    if (t.loweredRates) {
        t.keys.push_back(kLoweredStandardKey);
        t.keys.push_back(kLoweredReducedKey);
    }
    return t;
}

// --- Values -----------------------------------------------------------------

double money(std::int64_t cents) {
    return static_cast<double>(cents) / 100.0;
}

double grossOf(std::int64_t netCents, double rate) {
    return static_cast<double>(CalcTools().GrossFromNet(money(netCents), rate));
}

std::int64_t percentOf(std::int64_t cents, std::int64_t percent) {
    return (cents * percent + 50) / 100;
}

// Gross prices that a user set by hand: some prices are raised to the next
// price ending in ",99". Draws from its own sequence, so that the other
// values stay those of an installation without hand-set prices.
class HandSetPrices {
public:
    HandSetPrices(int percent, std::uint64_t seed)
        : m_percent(percent)
        , m_random(seed) {}

    double adjust(double gross) {
        if (m_percent <= 0 || gross <= 0 || !m_random.chance(m_percent))
            return gross;
        const auto cents = static_cast<std::int64_t>(gross * 100.0 + 0.5);
        std::int64_t handSet = cents / 100 * 100 + 99;
        if (handSet == cents)
            handSet += 100;
        return money(handSet);
    }

private:
    int m_percent;
    DemoRandom m_random;
};

// Fills a record field by field in schema order.
class RecordFiller {
public:
    explicit RecordFiller(const TableSchema& schema, HandSetPrices* handSet = nullptr)
        : m_record(schema.fields.size())
        , m_handSet(handSet) {}

    RecordFiller& add(Value value) {
        m_record.at(m_next++) = std::move(value);
        return *this;
    }
    RecordFiller& integer(std::int64_t value) { return add(value); }
    RecordFiller& text(std::string value) { return add(std::move(value)); }
    RecordFiller& blank(int count = 1) {
        m_next += count;
        return *this;
    }
    // A net/gross pair; a blank pair when there is no price.
    RecordFiller& pair(std::optional<std::int64_t> netCents, double rate) {
        if (!netCents)
            return blank(2);
        const double gross = grossOf(*netCents, rate);
        return add(money(*netCents)).add(m_handSet ? m_handSet->adjust(gross) : gross);
    }
    Record done() { return std::move(m_record); }

private:
    Record m_record;
    std::size_t m_next = 0;
    HandSetPrices* m_handSet;
};

// Picks tax keys with the weights of a craft business: mostly the standard
// rate, some reduced, a few tax-free and flat-rate ones.
class KeyChooser {
public:
    explicit KeyChooser(const Tenant& tenant)
        : m_tenant(tenant) {}

    std::int32_t pick(DemoRandom& random) const {
        const auto roll = random.between(0, 99);
        if (roll < 70 || (roll < 90 && !m_tenant.reducedRate))
            return kStandardKey.number;
        if (roll < 90)
            return kReducedKey.number;
        return roll < 95 ? kZeroKey.number : kFlatRateKey.number;
    }
    double rate(std::int32_t key) const { return m_tenant.key(key).percent; }

private:
    const Tenant& m_tenant;
};

// --- Names ------------------------------------------------------------------

constexpr std::array kArticleWords = {
    "Kupferrohr",           "Heizkörperventil", "Thermostatkopf",
    "Pressfitting Winkel",  "Kugelhahn",        "HT-Rohr",
    "Wandscheibe",          "Dichtband",        "Silikon sanitärweiß",
    "Flexschlauch",         "Spülkasten",       "Waschtischarmatur",
    "Brausegarnitur",       "Umwälzpumpe",      "Ausdehnungsgefäß",
    "Dachrinne Zink",       "Fallrohr",         "Lötfitting Muffe",
    "Rohrschelle",          "Übergangsstück",   "Schmutzfänger",
    "Rückflussverhinderer", "Eckventil",        "Siphon",
    "Kabel NYM-J",
};
constexpr std::array kArticleSizes = {"15 mm", "18 mm",     "22 mm",   "28 mm",    "DN 20",
                                      "DN 32", "1/2\"",     "3/4\"",   "3x1,5",    "5x2,5",
                                      "weiß",  "verchromt", "Messing", "Edelstahl"};
constexpr std::array kServices = {
    "Wartung Gas-Brennwertkessel", "Rohrreinigung mit Spirale",
    "Montage Waschtisch",          "Anfahrt Stadtgebiet",
    "Notdienst Wochenende",        "Dichtheitsprüfung Gasleitung",
    "Heizkörper entlüften",        "Zählerwechsel",
    "Hydraulischer Abgleich",      "Austausch Thermostatventil",
    "Dachrinne reinigen",          "Schornsteinkopf abdichten",
};
constexpr std::array kWages = {"Meister", "Geselle", "Auszubildender", "Helfer", "Kundendienstmonteur"};
constexpr std::array kShippingCosts = {"Anfahrt Zone 1", "Anfahrt Zone 2",     "Anfahrt Zone 3",
                                       "Anfahrt Zone 4", "Kilometerpauschale", "Kleinmaterialpauschale"};
constexpr std::array kDevices = {"Rohrkamera", "Hebebühne", "Pressmaschine", "Kernbohrgerät",
                                 "Leckortungsgerät"};
constexpr std::array kMaintenance = {
    "Wartung Gastherme",         "Wartung Ölbrenner",   "Wartung Wärmepumpe", "Wartung Lüftungsanlage",
    "Wartung Enthärtungsanlage", "Wartung Solaranlage", "Wartung Hebeanlage", "Prüfung Rückstauverschluss"};
constexpr std::array kSurnames = {"Müller",  "Schmidt",    "Schneider", "Fischer",  "Weber",    "Meyer",
                                  "Wagner",  "Becker",     "Schulz",    "Hoffmann", "Schäfer",  "Koch",
                                  "Bauer",   "Richter",    "Klein",     "Wolf",     "Schröder", "Neumann",
                                  "Schwarz", "Zimmermann", "Krüger",    "Hartmann", "Lange",    "Werner",
                                  "Köhler",  "Groß",       "Öztürk",    "Jäger"};
constexpr std::array kFirstNames = {"Anna",   "Jürgen", "Sören", "Lena",   "Michael", "Ümit",   "Katrin",
                                    "Thomas", "Sabine", "Jörg",  "Sophie", "Björn",   "Andrea", "Günter"};
constexpr std::array kStreets = {"Hauptstraße", "Schulstraße", "Gartenstraße", "Bahnhofstraße", "Dorfstraße",
                                 "Bergstraße",  "Birkenweg",   "Lindenstraße", "Kirchstraße",   "Am Bächle"};
constexpr std::array kTowns = {std::pair{"79098", "Freiburg im Breisgau"},
                               std::pair{"80331", "München"},
                               std::pair{"50667", "Köln"},
                               std::pair{"90402", "Nürnberg"},
                               std::pair{"97070", "Würzburg"},
                               std::pair{"04109", "Leipzig"},
                               std::pair{"66111", "Saarbrücken"},
                               std::pair{"18055", "Rostock"}};

template <typename List> const char* anyOf(const List& list, DemoRandom& random) {
    return list[static_cast<std::size_t>(random.between(0, static_cast<std::int64_t>(list.size()) - 1))];
}

std::int64_t priceCents(DemoRandom& random) {
    switch (random.between(0, 3)) {
    case 0:
        return random.between(5, 999); // small parts
    case 1:
        return random.between(1000, 9999);
    case 2:
        return random.between(10000, 99999);
    default:
        return random.between(100000, 2500000); // boilers, pumps
    }
}

std::string padded(std::int64_t number, int width) {
    std::string digits = std::to_string(number);
    return std::string(digits.size() < static_cast<std::size_t>(width) ? width - digits.size() : 0, '0') +
           digits;
}

// --- Files ------------------------------------------------------------------

std::string toCodePage1252(const std::string& utf8) {
    auto bytes = utf8ToCodePage(utf8, 1252);
    if (!bytes)
        throw std::runtime_error("Text nicht in Codepage 1252 darstellbar: " + utf8);
    return *bytes;
}

// Settings files are written as the product writes them: code page 1252, CRLF.
void writeIniFile(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << toCodePage1252(text);
    if (!out.flush())
        throw std::runtime_error("In " + file.string() + " kann nicht geschrieben werden");
}

// --- One tenant -------------------------------------------------------------

struct Address {
    std::int32_t id;
    char range;
};

class TenantWriter {
public:
    TenantWriter(const Tenant& tenant, const DemoOptions& options, const fs::path& installation,
                 const DemoTableObserver& observer)
        : m_tenant(tenant)
        , m_options(options)
        , m_name("MAND" + padded(tenant.number, 3))
        , m_dir(installation / m_name)
        , m_observer(observer)
        , m_keys(tenant)
        , m_random(options.seed * 1000003u + static_cast<std::uint64_t>(tenant.number))
        , m_handSet(options.handSetPercent,
                    options.seed * 104729u + static_cast<std::uint64_t>(tenant.number)) {}

    void write() {
        fs::create_directories(m_dir);
        writeTaxKeys();
        writeAddresses();
        writeArticles();
        writeServices();
        writeWages();
        writePricedItems("STVKOST.DB", kShippingCosts);
        writePricedItems("STGERAET.DB", kDevices);
        writeMaintenance("WARTART.DB", 0);
        if (m_tenant.maintenanceServices)
            writeMaintenance("WARTLEIST.DB", 3);
        writeContracts();
        writeSettingsTables();
        writeUserSettingsFiles();
        if (m_tenant.datanorm)
            writeDatanorm();
    }

private:
    const TableSchema& schema(const std::string& file) const { return tenantTableSchema(file); }

    void writeTable(const std::string& file, std::vector<Record> records) {
        if (m_observer)
            m_observer(m_name + "/" + file, records);
        writeParadoxTable(m_dir / file, schema(file), std::move(records));
    }

    void writeTaxKeys() {
        std::vector<Record> records;
        for (const TaxKey& k : m_tenant.keys)
            records.push_back(RecordFiller(schema("STSTEUER.DB"))
                                  .integer(k.number)
                                  .add(k.percent)
                                  .text(k.text)
                                  .integer(k.revenueAccount)
                                  .integer(k.taxAccount)
                                  .done());
        writeTable("STSTEUER.DB", std::move(records));
    }

    void writeAddresses() {
        std::vector<char> ranges(50 + m_options.articles / 100, 'K');
        ranges.insert(ranges.end(), 10, 'L');
        if (m_tenant.users)
            ranges.insert(ranges.end(), 4, 'P');
        for (std::size_t i = ranges.size(); i > 1; --i) // Fisher-Yates, so the ranges interleave by number
            std::swap(
                ranges[i - 1],
                ranges[static_cast<std::size_t>(m_random.between(0, static_cast<std::int64_t>(i) - 1))]);
        std::vector<Record> records;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const Address address{static_cast<std::int32_t>(i + 1) * 10, ranges[i]};
            m_addresses.push_back(address);
            const auto& [zip, town] =
                kTowns[static_cast<std::size_t>(m_random.between(0, kTowns.size() - 1))];
            records.push_back(RecordFiller(schema("ADRESSEN.DB"))
                                  .integer(address.id)
                                  .text(std::string(1, address.range))
                                  .text(anyOf(kSurnames, m_random))
                                  .text(anyOf(kFirstNames, m_random))
                                  .text(std::string(anyOf(kStreets, m_random)) + " " +
                                        std::to_string(m_random.between(1, 120)))
                                  .text(zip)
                                  .text(town)
                                  .done());
        }
        writeTable("ADRESSEN.DB", std::move(records));
    }

    std::vector<std::int32_t> addressesOf(char range) const {
        std::vector<std::int32_t> ids;
        for (const Address& a : m_addresses)
            if (a.range == range)
                ids.push_back(a.id);
        return ids;
    }

    std::int32_t anyCustomer() {
        const auto customers = addressesOf('K');
        return customers[static_cast<std::size_t>(
            m_random.between(0, static_cast<std::int64_t>(customers.size()) - 1))];
    }

    // Distinct customers in ascending order, as the key of the customer prices wants them.
    std::vector<std::int32_t> someCustomers(std::size_t count) {
        auto customers = addressesOf('K');
        count = std::min(count, customers.size());
        for (std::size_t c = 0; c < count; ++c)
            std::swap(customers[c],
                      customers[static_cast<std::size_t>(m_random.between(
                          static_cast<std::int64_t>(c), static_cast<std::int64_t>(customers.size()) - 1))]);
        customers.resize(count);
        std::sort(customers.begin(), customers.end());
        return customers;
    }

    struct ArticleInfo {
        std::int32_t id;
        std::int64_t cents;
        std::int32_t key;
    };

    // Positions of a bill of material or a service: quantities in halves,
    // prices of other articles, sums per position; returns the total net.
    std::int64_t addPositions(std::vector<Record>& out, const std::string& file, std::int32_t owner,
                              double rate, int count) {
        std::int64_t total = 0;
        for (int position = 1; position <= count; ++position) {
            const ArticleInfo& part = m_articles[static_cast<std::size_t>(
                m_random.between(0, static_cast<std::int64_t>(m_articles.size()) - 1))];
            const std::int64_t halves = m_random.between(1, 20);
            const std::int64_t sum = (halves * part.cents + 1) / 2;
            total += sum;
            out.push_back(RecordFiller(schema(file))
                              .integer(owner)
                              .integer(position)
                              .add(static_cast<double>(halves) / 2.0)
                              .pair(part.cents, rate)
                              .pair(sum, rate)
                              .done());
        }
        return total;
    }

    void writeArticles() {
        std::vector<Record> articles, customerPrices, graduatedPrices, billsOfMaterial;
        articles.reserve(static_cast<std::size_t>(m_options.articles));
        std::int32_t id = 0;
        for (int i = 0; i < m_options.articles; ++i) {
            id += m_random.chance(10) ? static_cast<std::int32_t>(m_random.between(2, 5)) : 1;
            m_articles.push_back({id, priceCents(m_random), m_keys.pick(m_random)});
        }
        for (const ArticleInfo& a : m_articles) {
            const double rate = m_keys.rate(a.key);
            std::optional<std::int64_t> billTotal;
            if (m_articles.size() > 10 && m_random.chance(5))
                billTotal = addPositions(billsOfMaterial, "ARTSTLST.DB", a.id, rate,
                                         static_cast<int>(m_random.between(2, 5)));
            const auto maybe = [&](int percent, std::int64_t cents) {
                return m_random.chance(percent) ? std::optional<std::int64_t>(cents) : std::nullopt;
            };
            articles.push_back(
                RecordFiller(schema("ARTIKEL.DB"), &m_handSet)
                    .integer(a.id)
                    .text(padded(a.id, 7))
                    .text(std::string(anyOf(kArticleWords, m_random)) + " " + anyOf(kArticleSizes, m_random))
                    .integer(a.key)
                    .add(money(percentOf(a.cents, 60)))
                    .pair(a.cents, rate)
                    .pair(percentOf(a.cents, 95), rate)
                    .pair(percentOf(a.cents, 90), rate)
                    .pair(maybe(50, percentOf(a.cents, 85)), rate)
                    .pair(maybe(20, 0), rate)
                    .pair(m_random.chance(30) ? percentOf(a.cents, 110) : 0, rate)
                    .pair(std::nullopt, rate)
                    .pair(maybe(5, a.cents * 2), rate)
                    .pair(maybe(10, percentOf(a.cents, 80)), rate)
                    .pair(billTotal, rate)
                    .done());
            if (m_random.chance(10)) {
                for (const std::int32_t customer :
                     someCustomers(static_cast<std::size_t>(m_random.between(1, 3))))
                    customerPrices.push_back(RecordFiller(schema("ARTPREIS.DB"), &m_handSet)
                                                 .integer(a.id)
                                                 .integer(customer)
                                                 .pair(percentOf(a.cents, m_random.between(85, 98)), rate)
                                                 .done());
            }
            if (m_random.chance(10)) {
                const auto steps = m_random.between(2, 4);
                for (std::int64_t step = 1; step <= steps; ++step)
                    graduatedPrices.push_back(RecordFiller(schema("ARTSTAFF.DB"))
                                                  .integer(a.id)
                                                  .integer(step)
                                                  .add(static_cast<double>(10 * step))
                                                  .pair(percentOf(a.cents, 100 - 5 * step), rate)
                                                  .done());
            }
        }
        writeTable("ARTIKEL.DB", std::move(articles));
        writeTable("ARTPREIS.DB", std::move(customerPrices));
        writeTable("ARTSTAFF.DB", std::move(graduatedPrices));
        writeTable("ARTSTLST.DB", std::move(billsOfMaterial));
    }

    void writeServices() {
        std::vector<Record> services, positions;
        const int count = std::max(20, m_options.articles / 10);
        for (int id = 1; id <= count; ++id) {
            const std::int32_t key = m_keys.pick(m_random);
            const double rate = m_keys.rate(key);
            const std::int64_t cents = m_random.between(1500, 45000);
            std::optional<std::int64_t> positionTotal;
            if (!m_articles.empty() && m_random.chance(60))
                positionTotal = addPositions(positions, "LEISTPOS.DB", id, rate,
                                             static_cast<int>(m_random.between(1, 4)));
            services.push_back(
                RecordFiller(schema("LEISTUNG.DB"), &m_handSet)
                    .integer(id)
                    .text(std::string(anyOf(kServices, m_random)) + " " + std::to_string(id))
                    .integer(key)
                    .pair(cents, rate)
                    .pair(percentOf(cents, 95), rate)
                    .pair(percentOf(cents, 90), rate)
                    .pair(std::nullopt, rate)
                    .pair(m_random.chance(20) ? std::optional<std::int64_t>(0) : std::nullopt, rate)
                    .pair(positionTotal, rate)
                    .done());
        }
        writeTable("LEISTUNG.DB", std::move(services));
        writeTable("LEISTPOS.DB", std::move(positions));
    }

    void writeWages() {
        // Surcharges of the ten wage levels (overtime, night, Sunday, holiday, ...).
        constexpr std::array<int, 10> surcharges = {0, 25, 50, 100, 125, 150, 200, 0, 0, 0};
        std::vector<Record> wages;
        for (std::size_t i = 0; i < kWages.size(); ++i) {
            const double rate = kStandardKey.percent;
            const std::int64_t hourly = m_random.between(3200, 7900);
            RecordFiller wage(schema("STLOHN.DB"));
            wage.integer(static_cast<std::int64_t>(i) + 1)
                .text(kWages[i])
                .integer(kStandardKey.number)
                .pair(hourly, rate);
            const int levels = static_cast<int>(m_random.between(3, 7));
            for (int level = 0; level < 10; ++level)
                level < levels ? wage.add(money(percentOf(hourly, 100 + surcharges[level]))) : wage.blank();
            for (int level = 0; level < 10; ++level)
                level < levels ? wage.add(grossOf(percentOf(hourly, 100 + surcharges[level]), rate))
                               : wage.blank();
            wages.push_back(wage.done());
        }
        writeTable("STLOHN.DB", std::move(wages));
    }

    template <typename Names> void writePricedItems(const std::string& file, const Names& names) {
        std::vector<Record> items;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::int32_t key = m_keys.pick(m_random);
            items.push_back(RecordFiller(schema(file))
                                .integer(static_cast<std::int64_t>(i) + 1)
                                .text(names[i])
                                .integer(key)
                                .pair(m_random.between(500, 25000), m_keys.rate(key))
                                .done());
        }
        writeTable(file, std::move(items));
    }

    void writeMaintenance(const std::string& file, std::size_t firstName) {
        std::vector<Record> records;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::int32_t key = m_keys.pick(m_random);
            records.push_back(RecordFiller(schema(file))
                                  .integer(static_cast<std::int64_t>(i) + 1)
                                  .text(kMaintenance[(firstName + i) % kMaintenance.size()])
                                  .integer(key)
                                  .add(m_keys.rate(key))
                                  .done());
        }
        writeTable(file, std::move(records));
    }

    void writeContracts() {
        std::vector<Record> contracts;
        const int count = std::max(30, m_options.articles / 50);
        for (int i = 1; i <= count; ++i) {
            const std::int32_t key = m_keys.pick(m_random);
            contracts.push_back(RecordFiller(schema("WARTVERT.DB"))
                                    .integer(20000 + i)
                                    .integer(anyCustomer())
                                    .integer(key)
                                    .add(m_keys.rate(key))
                                    .done());
        }
        writeTable("WARTVERT.DB", std::move(contracts));
    }

    void writeSettingsTables() {
        const Company& company =
            kCompanies[static_cast<std::size_t>(m_tenant.number - 1) % kCompanies.size()];
        writeTable("WARTVAR.DB", {RecordFiller(schema("WARTVAR.DB"))
                                      .integer(kStandardKey.number)
                                      .add(kStandardKey.percent)
                                      .integer(14)
                                      .text("Wartung gemäß Wartungsvertrag")
                                      .done()});
        writeTable("VARNVAR.DB", {RecordFiller(schema("VARNVAR.DB"))
                                      .integer(kStandardKey.number)
                                      .text(company.name1)
                                      .integer(20240001 + m_tenant.number)
                                      .done()});
    }

    // "B" + Identnummer + ".ini" for the users; every third user has none.
    void writeUserSettingsFiles() {
        const auto users = addressesOf('P');
        for (std::size_t i = 0; i < users.size(); ++i) {
            if (i % 3 == 2)
                continue;
            const std::string reduced =
                std::to_string(m_tenant.reducedRate ? kReducedKey.number : kStandardKey.number);
            // One user's file holds its keys in the hexadecimal forms the
            // product also reads.
            const bool hex = i == 1;
            writeIniFile(m_dir / ("B" + std::to_string(users[i]) + ".ini"),
                         {"[Benutzer]", "Name=" + std::string(anyOf(kSurnames, m_random)), "", "[ARTIKEL]",
                          std::string("Steuerschluessel=") + (hex ? "$1" : "1"), "Suchfeld=Bezeichnung", "",
                          "[LEISTUNG]", "Steuerschluessel=" + reduced, "", "[PROJEKT]",
                          std::string("MwSt=") + (hex ? "0x1" : "1"), "MwStLeistung=" + reduced,
                          "; zuletzt geändert am 30.06.2020"});
        }
    }

    void writeDatanorm() {
        const fs::path dir = m_dir / "Datanorm";
        fs::create_directories(dir);
        const TableSchema& datanorm = datanormArticleSchema();
        DemoRandom random(m_options.seed * 7919u + static_cast<std::uint64_t>(m_tenant.number));
        std::int64_t id = 0;
        std::vector<Record> observed;
        createDatanormStore(dir / kDatanormFileName, [&](Record& record) {
            if (id == m_options.datanormArticles)
                return false;
            ++id;
            const std::int32_t key =
                random.chance(25) && m_tenant.reducedRate ? kReducedKey.number : kStandardKey.number;
            const double rate = m_keys.rate(key);
            const std::int64_t cents = priceCents(random);
            RecordFiller filler(datanorm);
            filler.integer(id)
                .text("DN" + padded(id, 8))
                .integer(key)
                .pair(cents, rate)
                .pair(percentOf(cents, 95), rate);
            filler.pair(random.chance(50) ? std::optional<std::int64_t>(percentOf(cents, 90)) : std::nullopt,
                        rate);
            record = filler.blank(14).done();
            if (m_observer)
                observed.push_back(record);
            return true;
        });
        if (m_observer)
            m_observer(m_name + "/Datanorm/" + kDatanormFileName, observed);
    }

    const Tenant& m_tenant;
    const DemoOptions& m_options;
    std::string m_name;
    fs::path m_dir;
    const DemoTableObserver& m_observer;
    KeyChooser m_keys;
    DemoRandom m_random;
    HandSetPrices m_handSet;
    std::vector<Address> m_addresses;
    std::vector<ArticleInfo> m_articles;
};

// --- The installation -------------------------------------------------------

void writeProgramDirectory(const fs::path& installation, const std::vector<Tenant>& tenants) {
    const fs::path program = installation / "Programm";
    fs::create_directories(program / "Privat");
    writeIniFile(program / "VARNEX.INI", {"[VARNEX-DIR]", "DIR=" + installation.string(), "", "[PROGRAMM]",
                                          "Revision=2019.2", "Version=2019.2.0.118"});
    for (const Tenant& t : tenants) {
        const std::string reduced = std::to_string(t.reducedRate ? kReducedKey.number : kStandardKey.number);
        writeIniFile(program / "Privat" / ("Ben" + std::to_string(t.number) + ".ini"),
                     {"; Einstellungen dieses Arbeitsplatzes", "[Fenster]", "Links=120", "Oben=80", "",
                      "[ARTIKEL]", "Sortierung=Artikelnummer", "Steuerschluessel = 1", "", "[LEISTUNG]",
                      "Steuerschluessel=" + reduced, "", "[PROJEKT]", "MwSt=1", "MwStLeistung=" + reduced,
                      "Drucker=Büro Kyocera"});
    }
}

void writeTenantList(const fs::path& installation, const std::vector<Tenant>& tenants,
                     const DemoTableObserver& observer) {
    std::vector<Record> records;
    for (const Tenant& t : tenants) {
        const Company& c = kCompanies[static_cast<std::size_t>(t.number - 1) % kCompanies.size()];
        records.push_back(RecordFiller(tenantListSchema())
                              .integer(t.number)
                              .text(c.name1)
                              .add(*c.name2 ? Value(std::string(c.name2)) : Value())
                              .text(c.street)
                              .text(c.town)
                              .text(c.zip)
                              .add(t.password)
                              .done());
    }
    fs::create_directories(installation / "System");
    if (observer)
        observer("System/STMAND.DB", records);
    writeParadoxTable(installation / "System" / "STMAND.DB", tenantListSchema(), std::move(records));
}

void checkOptions(const DemoOptions& options) {
    if (options.tenants < 1 || options.tenants > 999)
        throw std::invalid_argument("Die Anzahl der Mandanten muss zwischen 1 und 999 liegen");
    if (options.articles < 0 || options.datanormArticles < 0)
        throw std::invalid_argument("Die Anzahl der Artikel darf nicht negativ sein");
    if (options.handSetPercent < 0 || options.handSetPercent > 100)
        throw std::invalid_argument("Der Anteil der Hand-Preise muss zwischen 0 und 100 liegen");
    std::error_code ec;
    if (fs::exists(options.directory, ec) && !fs::is_empty(options.directory, ec))
        throw std::invalid_argument("Das Verzeichnis " + options.directory.string() + " ist nicht leer");
}

} // namespace

void makeDemoInstallation(const DemoOptions& options, const DemoTableObserver& observer) {
    checkOptions(options);
    fs::path installation = fs::absolute(options.directory).lexically_normal();
    if (!installation.has_filename())
        installation = installation.parent_path();
    fs::create_directories(installation);
    std::vector<Tenant> tenants;
    for (int n = 1; n <= options.tenants; ++n)
        tenants.push_back(describeTenant(n));
    writeProgramDirectory(installation, tenants);
    writeTenantList(installation, tenants, observer);
    for (const Tenant& t : tenants)
        TenantWriter(t, options, installation, observer).write();
}

} // namespace zam
