#include "vat/RunSummary.h"

namespace zam {

namespace {

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void RunSummary::Add(const ValueChange& change) {
    TenantCount& tenant = m_tenants[change.mandant];
    TableCount& table = tenant.tables[change.table];
    const bool sameRecord =
        change.mandant == m_lastMandant && change.table == m_lastTable && change.key == m_lastKey;
    if (!sameRecord || change.kind == ChangeKind::SettingsEntry) {
        ++table.records;
        if (change.kind == ChangeKind::NewRecord)
            ++tenant.keysCreated;
    }
    ++table.values;
    ++tenant.values;
    m_lastMandant = change.mandant;
    m_lastTable = change.table;
    m_lastKey = change.key;
}

std::string RunSummary::CompletionText(const std::filesystem::path& journal) const {
    if (m_tenants.empty())
        return "Es wurde kein Wert geändert.";
    std::string text;
    for (const auto& [mandant, tenant] : m_tenants)
        text += "Mandant " + std::to_string(mandant) + ": " +
                Count(tenant.keysCreated, "Steuerschlüssel", "Steuerschlüssel") + " angelegt, " +
                Count(tenant.values, "Wert", "Werte") + " geändert\n";
    return text + "\nProtokoll der Änderungen:\n" + journal.string();
}

std::vector<std::string> RunSummary::TableLines() const {
    std::vector<std::string> lines;
    for (const auto& [mandant, tenant] : m_tenants)
        for (const auto& [name, table] : tenant.tables)
            lines.push_back("Mandant " + std::to_string(mandant) + ", " + name + ": " +
                            Count(table.records, "Datensatz", "Datensätze") + ", " +
                            Count(table.values, "Wert", "Werte") + " geändert");
    if (lines.empty())
        lines.push_back("Es wurde kein Wert geändert.");
    return lines;
}

} // namespace zam
