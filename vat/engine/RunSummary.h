#pragma once

#include "vat/journal/ValueChange.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zam {

// What a posted record was to the conversion.
enum class RecordRole {
    Matched,    // a master data record of the old key
    Recomputed, // a detail record whose gross prices were recomputed
    Settings    // a record of a settings table, or an entry of a settings file
};

// The prices a record changes.
struct PricesChanged {
    int gross = 0;
    int net = 0;
};

// What a run changed, per tenant and table: counted from its change events
// and from the records the engine posts.
class RunSummary {
public:
    struct TableCount {
        int matched = 0;
        int recomputed = 0;
        int pricesChanged = 0;    // gross prices
        int netPricesChanged = 0; // net prices recomputed from their gross prices
        int keysCreated = 0;
        int settingsChanged = 0; // settings entries and settings tables' values
        int values = 0;          // every value changed
    };
    struct TenantCount {
        int keysCreated = 0;
        int values = 0; // every value changed, settings entries and created keys' fields included
        std::map<std::string, TableCount> tables; // by table name or settings file path
    };

    RunSummary() = default;
    RunSummary(RunSummary&&) = default;
    RunSummary& operator=(RunSummary&&) = default;

    void Add(const RecordChange& change);
    // A record about to be posted, with the values and the prices it changes.
    void AddRecord(std::int32_t mandant, const std::string& table, RecordRole role, int valuesChanged,
                   PricesChanged prices = {});
    const std::map<std::int32_t, TenantCount>& Tenants() const { return m_tenants; }

    // Per tenant: keys created and values changed; then where the journal lies.
    std::string CompletionText(const std::filesystem::path& journal) const;
    // One line per tenant and table, for the terminal: records matched or
    // recomputed, gross prices changed, net prices recomputed, keys created,
    // settings changed.
    std::vector<std::string> TableLines() const;

private:
    TableCount& Table(std::int32_t mandant, const std::string& table);

    std::map<std::int32_t, TenantCount> m_tenants;
    // The table and record of the last change: a record's changes are reported together.
    TenantCount* m_lastTenant = nullptr;
    TableCount* m_last = nullptr;
    std::int32_t m_lastMandant = -1;
    std::string m_lastTable;
    std::vector<Value> m_lastKey;
};

} // namespace zam
