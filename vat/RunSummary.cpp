#include "vat/RunSummary.h"

namespace zam {

namespace {

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void RunSummary::Add(const ValueChange& change) {
    const bool sameTable = m_last && change.mandant == m_lastMandant && change.table == m_lastTable;
    if (!sameTable) {
        m_lastTenant = &m_tenants[change.mandant];
        m_last = &m_lastTenant->tables[change.table];
        m_lastMandant = change.mandant;
        m_lastTable = change.table;
    }
    if (!sameTable || change.key != m_lastKey || change.kind == ChangeKind::SettingsEntry) {
        ++m_last->records;
        if (change.kind == ChangeKind::NewRecord)
            ++m_lastTenant->keysCreated;
        m_lastKey = change.key;
    }
    ++m_last->values;
    ++m_lastTenant->values;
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
