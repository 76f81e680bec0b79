/*
 * Gives typed access to one column of a table without storing a value itself. Reads take the value
 * from the table's edit or key buffer when it holds one, otherwise from the store, and pass it
 * through a converter. Writes go through SetValue, which leaves the rest to the table.
 */
#include "platform/table/Field.h"

#include "platform/table/FieldConvert.h"
#include "platform/table/Table.h"
#include "platform/table/TableError.h"

#include <limits>

namespace zam {

// Only a reference to the table is kept, so the table must outlive the field.
TField::TField(TTable& table, int fieldNo)
    : m_table(table)
    , m_fieldNo(fieldNo) {
}

const std::string& TField::FieldName() const {
    return m_table.FieldDefinition(m_fieldNo).name;
}
FieldType TField::DataType() const {
    return m_table.FieldDefinition(m_fieldNo).type;
}
int TField::Size() const {
    return m_table.FieldDefinition(m_fieldNo).size;
}

// Converts the field's value, by reference where the table holds it (no copy
// of a text in an edited record).
template <class Convert> auto TField::read(Convert convert) const {
    if (const Value* held = m_table.HeldFieldValue(m_fieldNo))
        return convert(*held);
    return convert(m_table.ReadStoredFieldValue(m_fieldNo));
}

bool TField::IsNull() const {
    return read(isBlank);
}

std::int32_t TField::AsInteger() const {
    const std::int64_t v = read(valueToInteger);
    // The conversion runs in 64 bits first, so 2147483648 raises ConversionError instead of
    // wrapping to a negative number.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw ConversionError("'" + std::to_string(v) + "' ist kein gültiger Integerwert");
    return static_cast<std::int32_t>(v);
}

double TField::AsFloat() const {
    return read(valueToFloat);
}
std::string TField::AsString() const {
    return read(valueToText);
}
bool TField::AsBoolean() const {
    return read(valueToBoolean);
}
Value TField::AsValue() const {
    // Returns a copy, so the result stays usable after the table's buffer changes.
    return read([](const Value& value) { return value; });
}

void TField::SetAsInteger(std::int64_t v) {
    SetValue(v);
}
void TField::SetAsFloat(double v) {
    SetValue(v);
}
void TField::SetAsString(const std::string& v) {
    SetValue(v);
}
void TField::SetAsBoolean(bool v) {
    SetValue(v);
}
void TField::SetValue(const Value& v) {
    m_table.WriteFieldValue(m_fieldNo, v);
}
void TField::Clear() {
    SetValue(Value{});
}

} // namespace zam
