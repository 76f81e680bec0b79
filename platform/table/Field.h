#pragma once

#include "platform/table/TableSchema.h"

#include <cstdint>
#include <string>

namespace zam {

class TTable;

// A field of a table's current record (or of its key buffer while a key is
// entered). Reading converts to the requested kind; a blank field reads 0, ""
// or false. Writing is allowed in edit, insert and key-entry state and converts
// the value into the field's own type (ConversionError when it does not fit).
class TField {
public:
    TField(TTable& table, int fieldNo);

    const std::string& FieldName() const;
    FieldType DataType() const;
    int Size() const;
    int FieldNo() const { return m_fieldNo; }

    bool IsNull() const;
    std::int32_t AsInteger() const;
    double AsFloat() const;
    // UTF-8. A float field gives the shortest text that reads back to the same
    // double, with a decimal point ("23.19", "116"); views format numbers for
    // display themselves.
    std::string AsString() const;
    bool AsBoolean() const;
    Value AsValue() const;

    void SetAsInteger(std::int64_t v);
    void SetAsFloat(double v);
    void SetAsString(const std::string& v);
    void SetAsBoolean(bool v);
    void SetValue(const Value& v);
    void Clear();

private:
    template <class Convert> auto read(Convert convert) const;

    TTable& m_table;
    int m_fieldNo;
};

} // namespace zam
