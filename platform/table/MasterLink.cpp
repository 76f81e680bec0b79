/*
 * Works out which key a detail table must show and whether its master has moved since the last
 * look. The master's values are read by field name, converted to the types of the detail's leading
 * index fields, and compared with the remembered ones.
 */
#include "platform/table/MasterLink.h"

#include "platform/table/FieldConvert.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"

namespace zam {

void MasterLink::setMaster(TTable* master) {
    m_master = master;
    // Values seen under the old master say nothing about the new one, so they are dropped.
    m_lastValues.reset();
}

void MasterLink::setFields(const std::string& fields) {
    m_fields = fields;
    m_names = splitFieldNames(fields);
    m_lastValues.reset();
}

std::optional<Record> MasterLink::masterValues(const TableSchema& schema, const std::vector<int>& indexFields,
                                               const std::string& label) const {
    if (!m_master || !m_master->Active() || m_fields.empty())
        return std::nullopt;
    Record values(schema.fields.size());
    // This check keeps the loop below within indexFields.
    if (m_names.size() > indexFields.size())
        throw TableError(label, "Der Index hat weniger Felder als die Master-Felder '" + m_fields + "'");
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        const auto f = static_cast<std::size_t>(indexFields[i]);
        // Converting to the detail's type makes the values comparable with its index: an integer 7
        // becomes the text "7" for an alpha field.
        values[f] = valueForType(m_master->FieldByName(m_names[i]).AsValue(), schema.fields[f].type);
    }
    return values;
}

std::optional<MasterKey> MasterLink::key(const TableSchema& schema, const std::vector<int>& indexFields,
                                         const std::string& label) const {
    auto values = masterValues(schema, indexFields, label);
    if (!values)
        return std::nullopt;
    return MasterKey{std::move(*values), m_names.size(), m_master->IsEmpty()};
}

void MasterLink::remember(const TableSchema& schema, const std::vector<int>& indexFields,
                          const std::string& label) {
    m_lastValues = masterValues(schema, indexFields, label);
}

bool MasterLink::masterMoved(const TableSchema& schema, const std::vector<int>& indexFields,
                             const std::string& label) {
    auto values = masterValues(schema, indexFields, label);
    // An empty master is marked by a record without fields, which differs from a master record
    // whose link fields are blank. Needs a master to be set, which followMaster checks first.
    if (m_master->Active() && m_master->IsEmpty())
        values = Record{};
    if (values == m_lastValues)
        return false;
    m_lastValues = std::move(values);
    return true;
}

} // namespace zam
