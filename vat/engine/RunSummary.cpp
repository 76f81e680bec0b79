/*
 * Counts what a run changes and turns the counts into the closing notice and the terminal lines.
 * Two streams feed it: Add takes the change events and counts created keys and values, while
 * AddRecord takes posted records and counts roles and prices. Both reach their counters through
 * Table, which remembers the last one used.
 */
#include "vat/engine/RunSummary.h"

#include "platform/files/Os.h"
namespace zam {

namespace {

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A zero count is left out unless `always` is set; the comma is added only after an earlier part.
void AddPart(std::string& line, int n, const char* one, const char* many, bool always = false) {
    if (n == 0 && !always)
        return;
    line += line.empty() ? "" : ", ";
    line += Count(n, one, many);
}

std::string TableLine(const RunSummary::TableCount& table) {
    std::string line;
    AddPart(line, table.matched, "Datensatz mit altem Schlüssel", "Datensätze mit altem Schlüssel");
    AddPart(line, table.recomputed, "Datensatz neu berechnet", "Datensätze neu berechnet");
    // Shows "0 Bruttopreise geändert" when records were recomputed without any price changing, but
    // stays silent about zero gross prices when net prices were recomputed instead.
    AddPart(line, table.pricesChanged, "Bruttopreis geändert", "Bruttopreise geändert",
            table.recomputed > 0 && table.netPricesChanged == 0);
    AddPart(line, table.netPricesChanged, "Nettopreis neu berechnet", "Nettopreise neu berechnet");
    AddPart(line, table.keysCreated, "Steuerschlüssel angelegt", "Steuerschlüssel angelegt");
    AddPart(line, table.settingsChanged, "Einstellung geändert", "Einstellungen geändert");
    return line;
}

} // namespace

RunSummary::TableCount& RunSummary::Table(std::int32_t mandant, const std::string& table) {
    // The cached pointers stay valid while other tenants and tables are added, because std::map
    // does not move its elements. The remembered key is cleared on a switch, so an equal key in
    // another table counts as a new record.
    if (!m_last || mandant != m_lastMandant || table != m_lastTable) {
        m_lastTenant = &m_tenants[mandant];
        m_last = &m_lastTenant->tables[table];
        m_lastMandant = mandant;
        m_lastTable = table;
        m_lastKey.clear();
    }
    return *m_last;
}

void RunSummary::Add(const RecordChange& change) {
    TableCount& table = Table(change.mandant, change.table);
    // Several consecutive changes with the same key count as one created key.
    if (change.kind == ChangeKind::NewRecord && change.key != m_lastKey) {
        ++table.keysCreated;
        ++m_lastTenant->keysCreated;
        m_lastKey = change.key;
    }
    const int values = static_cast<int>(change.fields.size());
    table.values += values;
    m_lastTenant->values += values;
}

// Leaves the `values` totals alone, since Add counts them from the change events; adding them here
// too would count a posted record's values twice.
void RunSummary::AddRecord(std::int32_t mandant, const std::string& table, RecordRole role, int valuesChanged,
                           PricesChanged prices) {
    TableCount& count = Table(mandant, table);
    switch (role) {
    case RecordRole::Matched:
        ++count.matched;
        break;
    case RecordRole::Recomputed:
        ++count.recomputed;
        break;
    case RecordRole::Settings:
        count.settingsChanged += valuesChanged;
        break;
    }
    count.pricesChanged += prices.gross;
    count.netPricesChanged += prices.net;
}

std::string RunSummary::CompletionText(const std::filesystem::path& journal) const {
    std::string text;
    // Tenants come in ascending number order; one without changed values is left out.
    for (const auto& [mandant, tenant] : m_tenants)
        if (tenant.values > 0)
            text += "Mandant " + std::to_string(mandant) + ": " +
                    Count(tenant.keysCreated, "Steuerschlüssel", "Steuerschlüssel") + " angelegt, " +
                    Count(tenant.values, "Wert", "Werte") + " geändert\n";
    if (text.empty())
        return "Es wurde kein Wert geändert.";
    return text + "\nProtokoll der Änderungen:\n" + os::displayPath(journal);
}

std::vector<std::string> RunSummary::TableLines() const {
    std::vector<std::string> lines;
    for (const auto& [mandant, tenant] : m_tenants)
        for (const auto& [name, table] : tenant.tables)
            if (const std::string line = TableLine(table); !line.empty())
                lines.push_back("Mandant " + std::to_string(mandant) + ", " + name + ": " + line);
    if (lines.empty())
        lines.push_back("Es wurde kein Wert geändert.");
    return lines;
}

} // namespace zam
