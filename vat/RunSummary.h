#pragma once

#include "vat/ValueChange.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zam {

// What a run changed, counted from its change events, per tenant and table.
class RunSummary {
public:
    struct TableCount {
        int records = 0; // records changed or created
        int values = 0;
    };
    struct TenantCount {
        int keysCreated = 0;
        int values = 0; // every value changed, settings entries and created keys' fields included
        std::map<std::string, TableCount> tables; // by table name or settings file path
    };

    RunSummary() = default;
    RunSummary(RunSummary&&) = default;
    RunSummary& operator=(RunSummary&&) = default;

    void Add(const ValueChange& change);
    const std::map<std::int32_t, TenantCount>& Tenants() const { return m_tenants; }

    // Per tenant: keys created and values changed; then where the journal lies.
    std::string CompletionText(const std::filesystem::path& journal) const;
    // One line per tenant and table, for the terminal.
    std::vector<std::string> TableLines() const;

private:
    std::map<std::int32_t, TenantCount> m_tenants;
    // The table and record of the last change: a record's changes are reported together.
    TenantCount* m_lastTenant = nullptr;
    TableCount* m_last = nullptr;
    std::int32_t m_lastMandant = -1;
    std::string m_lastTable;
    std::vector<std::string> m_lastKey;
};

} // namespace zam
