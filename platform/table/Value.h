#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zam {

// Field types of the table layer; the letters are those of the Paradox format.
enum class FieldType {
    Alpha,     // A
    Short,     // S
    Long,      // I
    AutoInc,   // +
    Number,    // N
    Currency,  // $
    Bcd,       // #
    Logical,   // L
    Date,      // D: days since 1 Jan 0001 (day 1)
    Time,      // T: milliseconds since midnight
    Timestamp, // @: milliseconds since 1 Jan 0001, as a double
    Memo,      // M and other blob kinds: read only
    Blob,
    Bytes, // Y
};

char typeLetter(FieldType type);
bool isIntegerType(FieldType type); // Short, Long, AutoInc, Date, Time
bool isFloatType(FieldType type);   // Number, Currency, Bcd, Timestamp

// One field value. monostate is a blank field; text is UTF-8.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

inline bool isBlank(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

} // namespace zam
