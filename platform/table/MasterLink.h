#pragma once

// The master/detail link of a table: which master it follows, by which of the
// master's fields, and when the master's current record changed so that the
// detail's range must follow.

#include "platform/table/TableKeys.h"
#include "platform/table/TableSchema.h"

#include <optional>
#include <string>
#include <vector>

namespace zam {

class TTable;

class MasterLink {
public:
    TTable* master() const { return m_master; }
    void setMaster(TTable* master);
    const std::string& fields() const { return m_fields; }
    void setFields(const std::string& fields);

    // The master's key for a detail of `schema` ordered by `indexFields`:
    // the master's current values of MasterFields for the leading index
    // fields. nullopt without an open master or MasterFields; TableError
    // naming `label` when the index has fewer fields.
    std::optional<MasterKey> key(const TableSchema& schema, const std::vector<int>& indexFields,
                                 const std::string& label) const;

    // Takes the master's current values as seen (when the detail opens).
    void remember(const TableSchema& schema, const std::vector<int>& indexFields, const std::string& label);
    // Whether the master's current values differ from those last seen, which
    // then become the ones seen.
    bool masterMoved(const TableSchema& schema, const std::vector<int>& indexFields,
                     const std::string& label);

    std::vector<TTable*> details; // the tables that follow this one

private:
    std::optional<Record> masterValues(const TableSchema& schema, const std::vector<int>& indexFields,
                                       const std::string& label) const;

    TTable* m_master = nullptr;
    std::string m_fields;
    std::vector<std::string> m_names; // m_fields split
    std::optional<Record> m_lastValues;
};

} // namespace zam
