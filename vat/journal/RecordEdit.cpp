/*
 * Records what an edit does to a table's current record, as a RecordChange that holds only the
 * fields whose values differ. A RecordEdit copies key and old values when it is built, Change
 * compares them with the fields after the edit has set them, and ChangedAmong answers from the
 * list Change fills, so the calls must come in that order. The free functions report an appended
 * record, find a record again by its key and turn a change into text.
 */
#include "vat/journal/RecordEdit.h"

#include "platform/table/Table.h"
#include "platform/table/TableSchema.h"
#include "vat/journal/ChangeJournal.h"

#include <algorithm>

namespace zam {

namespace {

// The primary key is the table's first keyFieldCount fields, so these names and the values from
// PrimaryKeyOf line up by index.
std::vector<std::string> PrimaryKeyFieldsOf(TTable& table) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(table.Schema().keyFieldCount));
    for (int i = 0; i < table.Schema().keyFieldCount; ++i)
        names.push_back(table.Field(i).FieldName());
    return names;
}

std::vector<Value> PrimaryKeyOf(TTable& table) {
    std::vector<Value> key;
    key.reserve(static_cast<std::size_t>(table.Schema().keyFieldCount));
    for (int i = 0; i < table.Schema().keyFieldCount; ++i)
        key.push_back(table.Field(i).AsValue());
    return key;
}

} // namespace

std::vector<ValueChange> ValueChangesOf(const RecordChange& change) {
    std::vector<std::string> key;
    for (const Value& value : change.key)
        key.push_back(JournalText(value));
    // The fields, before and after lists run parallel: entry i of each belongs to the same field.
    std::vector<ValueChange> changes;
    for (std::size_t i = 0; i < change.fields.size(); ++i)
        changes.push_back({change.kind, change.mandant, change.table, key, change.fields[i],
                           JournalText(change.before[i]), JournalText(change.after[i])});
    return changes;
}

bool LocateRecord(TTable& table, const std::vector<Value>& key) {
    const int count = table.Schema().keyFieldCount;
    if (static_cast<int>(key.size()) != count)
        throw JournalError("Der Schlüssel eines Datensatzes passt nicht zur Tabelle " + table.TableName);
    // Without key fields there is nothing to search for, so the first record is the one meant.
    if (count == 0) {
        table.First();
        return !table.IsEmpty();
    }
    // Each key value passes through its text form to reach the field's own type. A key from a text
    // journal holds "17" as a string, one from a table the number 17; both arrive here as 17 for
    // an integer field.
    std::vector<Value> values;
    for (int i = 0; i < count; ++i)
        values.push_back(
            JournalValue(JournalText(key[static_cast<std::size_t>(i)]), table.Field(i).DataType()));
    return table.FindKey(values);
}

RecordEdit::RecordEdit(TTable& table, const std::vector<TField*>& fields)
    : m_table(table.TableName)
    , m_keyFields(PrimaryKeyFieldsOf(table))
    , m_key(PrimaryKeyOf(table))
    , m_fields(fields) {
    m_before.reserve(m_fields.size());
    for (const TField* field : m_fields)
        m_before.push_back(field->AsValue());
}

RecordChange RecordEdit::Change(std::int32_t mandant) {
    RecordChange change{
        ChangeKind::Field, mandant, std::move(m_table), std::move(m_keyFields), std::move(m_key), {}, {}, {}};
    change.fields.reserve(m_fields.size());
    change.before.reserve(m_fields.size());
    change.after.reserve(m_fields.size());
    m_changed.reserve(m_fields.size());
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        Value after = m_fields[i]->AsValue();
        if (after == m_before[i])
            continue;
        change.fields.push_back(m_fields[i]->FieldName());
        // Each old value is compared once, so it can be moved out after the comparison.
        change.before.push_back(std::move(m_before[i]));
        change.after.push_back(std::move(after));
        m_changed.push_back(m_fields[i]);
    }
    return change;
}

// Counts by field pointer, not by name. Before Change has run the result is 0.
int RecordEdit::ChangedAmong(const std::vector<TField*>& fields) const {
    return static_cast<int>(std::count_if(fields.begin(), fields.end(), [this](const TField* field) {
        return std::find(m_changed.begin(), m_changed.end(), field) != m_changed.end();
    }));
}

RecordChange NewRecordChange(TTable& table, std::int32_t mandant) {
    RecordChange change{ChangeKind::NewRecord,
                        mandant,
                        table.TableName,
                        PrimaryKeyFieldsOf(table),
                        PrimaryKeyOf(table),
                        {},
                        {},
                        {}};
    for (int i = 0; i < table.FieldCount(); ++i) {
        TField& field = table.Field(i);
        // Blank fields are left out, so a created record lists just the values it was given, each
        // with a blank value before it.
        if (field.IsNull())
            continue;
        change.fields.push_back(field.FieldName());
        change.before.emplace_back();
        change.after.push_back(field.AsValue());
    }
    return change;
}

} // namespace zam
