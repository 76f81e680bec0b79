#include "vat/journal/RecordEdit.h"

#include "platform/table/Table.h"
#include "platform/table/TableSchema.h"
#include "vat/journal/ChangeJournal.h"

namespace zam {

namespace {

std::vector<std::string> PrimaryKeyOf(TTable& table) {
    std::vector<std::string> key;
    for (int i = 0; i < table.Schema().keyFieldCount; ++i)
        key.push_back(JournalText(table.Field(i).AsValue()));
    return key;
}

} // namespace

RecordEdit::RecordEdit(TTable& table, std::vector<TField*> fields)
    : m_table(table.TableName)
    , m_key(PrimaryKeyOf(table))
    , m_fields(std::move(fields)) {
    for (const TField* field : m_fields)
        m_before.push_back(field->AsValue());
}

std::vector<ValueChange> RecordEdit::Changes(std::int32_t mandant) const {
    std::vector<ValueChange> changes;
    changes.reserve(m_fields.size());
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const Value after = m_fields[i]->AsValue();
        if (after != m_before[i])
            changes.push_back({ChangeKind::Field, mandant, m_table, m_key, m_fields[i]->FieldName(),
                               JournalText(m_before[i]), JournalText(after)});
    }
    return changes;
}

std::vector<ValueChange> NewRecordChanges(TTable& table, std::int32_t mandant) {
    std::vector<ValueChange> changes;
    const std::vector<std::string> key = PrimaryKeyOf(table);
    for (int i = 0; i < table.FieldCount(); ++i) {
        TField& field = table.Field(i);
        if (!field.IsNull())
            changes.push_back({ChangeKind::NewRecord, mandant, table.TableName, key, field.FieldName(), "",
                               JournalText(field.AsValue())});
    }
    return changes;
}

} // namespace zam
