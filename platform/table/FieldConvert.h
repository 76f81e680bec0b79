#pragma once

#include "platform/table/Value.h"

#include <cstdint>
#include <string>

namespace zam {

// Conversions between field values and the kinds a caller asks for. A blank
// reads as 0, "" or false. Text that does not convert raises ConversionError.
std::int64_t valueToInteger(const Value& v);
double valueToFloat(const Value& v);
std::string valueToText(const Value& v); // floats as the shortest text that reads back exactly
bool valueToBoolean(const Value& v);

// The value as the field type stores it: int64 for integer types, double for
// float types, bool for logicals, text for alpha; blank stays blank, and so
// does empty text for a non-text field. ConversionError when it does not fit.
Value valueForType(const Value& v, FieldType type);

} // namespace zam
