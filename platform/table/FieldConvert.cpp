/*
 * Converts field values between integers, floating-point numbers, logicals and text. The valueTo
 * functions serve reading: they test which kind the value holds, convert it, and give 0, "" or
 * false for a blank. valueForType serves writing: it picks one of them by field type and adds the
 * range check for integer fields. Text goes through strict parsers that must use up the whole
 * trimmed input or raise ConversionError.
 */
#include "platform/table/FieldConvert.h"

#include "platform/table/TableError.h"
#include "platform/table/TableSchema.h"
#include "tools/Text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace zam {

namespace {

// Strips spaces and tabs only. The result is a view into the argument, which must stay alive while
// it is used.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::int64_t parseInteger(const std::string& text) {
    std::string_view s = trimmed(text);
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Comparing `end` with the end of the text rejects trailing characters: "12a" parses as 12 but
    // stops at the "a".
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw ConversionError("'" + text + "' ist kein gültiger Integerwert");
    return value;
}

// Accepts a decimal point or a decimal comma (the users' German notation).
double parseFloat(const std::string& text) {
    std::string s(trimmed(text));
    // A comma counts as the decimal sign only when there is no point. "23,19" becomes 23.19, while
    // "1.234,5" keeps its comma, stops there and is rejected.
    if (s.find('.') == std::string::npos) {
        if (const auto comma = s.find(','); comma != std::string::npos)
            s[comma] = '.';
    }
    std::string_view digits(s);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // std::from_chars also reads "inf" and "nan"; the isfinite test keeps them out.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        throw ConversionError("'" + text + "' ist kein gültiger Gleitkommawert");
    return value;
}

bool parseBoolean(const std::string& text) {
    const std::string_view s = trimmed(text);
    for (const char* yes : {"true", "t", "ja", "j", "1"}) {
        if (equalsNoCase(s, yes))
            return true;
    }
    for (const char* no : {"false", "f", "nein", "n", "0"}) {
        if (equalsNoCase(s, no))
            return false;
    }
    throw ConversionError("'" + text + "' ist kein gültiger Boolescher Wert");
}

std::int64_t roundToInteger(double v) {
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(v);
    // The limit lies just inside the 64-bit range, so the cast below is defined. The negated form
    // also catches NaN, for which both comparisons are false.
    if (!(rounded >= -9.2e18 && rounded <= 9.2e18))
        throw ConversionError("'" + valueToText(v) + "' ist kein gültiger Integerwert");
    return static_cast<std::int64_t>(rounded);
}

std::int64_t checkedRange(std::int64_t v, FieldType type) {
    std::int64_t low = std::numeric_limits<std::int32_t>::min();
    std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // Short fields take -32768 to 32767, so 40000 is refused here but fits the 32-bit range used
    // for the other integer types.
    if (type == FieldType::Short) {
        low = std::numeric_limits<std::int16_t>::min();
        high = std::numeric_limits<std::int16_t>::max();
    }
    if (v < low || v > high)
        throw ConversionError(std::to_string(v) + " liegt außerhalb des Bereichs von " + std::to_string(low) +
                              " bis " + std::to_string(high));
    return v;
}

} // namespace

std::int64_t valueToInteger(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v))
        return roundToInteger(*d);
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    if (const auto* s = std::get_if<std::string>(&v))
        return trimmed(*s).empty() ? 0 : parseInteger(*s);
    return 0;
}

double valueToFloat(const Value& v) {
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(&v))
        return trimmed(*s).empty() ? 0.0 : parseFloat(*s);
    return 0.0;
}

std::string valueToText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        char buffer[64];
        // Without a precision, std::to_chars writes the shortest text that reads back to the same
        // double. That always fits in 64 characters, so the error code needs no check.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? "True" : "False";
    return {};
}

bool valueToBoolean(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v))
        return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i != 0;
    if (const auto* d = std::get_if<double>(&v))
        return *d != 0.0;
    if (const auto* s = std::get_if<std::string>(&v))
        return trimmed(*s).empty() ? false : parseBoolean(*s);
    return false;
}

Value valueForType(const Value& v, FieldType type) {
    if (isBlank(v))
        return v;
    const auto* text = std::get_if<std::string>(&v);
    // Text of nothing but spaces or tabs clears a non-text field. Without this step it would be
    // stored as 0 or false, which is not the same as blank.
    if (text && type != FieldType::Alpha && type != FieldType::Memo && trimmed(*text).empty())
        return Value{};
    // The kind of the input matters: the double 23.6 is rounded to 24, while the text "23,6"
    // raises ConversionError because parseInteger stops at the comma.
    if (isIntegerType(type))
        return checkedRange(valueToInteger(v), type);
    if (isFloatType(type))
        return valueToFloat(v);
    if (type == FieldType::Logical)
        return valueToBoolean(v);
    return valueToText(v);
}

} // namespace zam
