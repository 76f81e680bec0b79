// Field values in the record: big-endian; integers with the sign bit flipped,
// doubles with the sign bit set when positive and all bits inverted when
// negative, so that byte order equals numeric order and all zero bytes stay
// free to mean "blank".

#include "platform/paradox/ParadoxFile.h"

#include "platform/table/TableError.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zam {

namespace {

// Two digits to a byte, so a BCD field takes 16 digit bytes behind its lead byte.
constexpr int BcdDigits = 32;

bool allZero(const std::uint8_t* data, int size) {
    return std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; });
}

// Flips the sign bit back and subtracts the full range when the stored bit was clear. With two
// bytes, 80 05 gives 5; 7F FF gives 65535 - 65536 = -1.
std::int64_t decodeInt(const std::uint8_t* data, int size) {
    std::uint64_t raw = 0;
    for (int i = 0; i < size; ++i)
        raw = (raw << 8) | data[i];
    const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
    return static_cast<std::int64_t>(raw ^ sign) - ((raw & sign) ? 0 : static_cast<std::int64_t>(2 * sign));
}

// The mask keeps only the low `size` bytes, so the caller must have checked the range. With two
// bytes, -1 is masked to FFFF and stored as 7F FF, just below 0 as 80 00.
void encodeInt(std::int64_t value, int size, std::uint8_t* out) {
    const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
    const std::uint64_t raw = (static_cast<std::uint64_t>(value) & (2 * sign - 1)) ^ sign;
    for (int i = size - 1; i >= 0; --i)
        out[size - 1 - i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

double decodeDouble(const std::uint8_t* data) {
    std::uint64_t raw = 0;
    for (int i = 0; i < 8; ++i)
        raw = (raw << 8) | data[i];
    // A set top bit means a positive number, which needs only that bit cleared; otherwise all bits
    // are inverted back. BF F0 followed by zeros is 1.0.
    raw = (raw & 0x8000000000000000ull) ? raw ^ 0x8000000000000000ull : ~raw;
    return std::bit_cast<double>(raw);
}

void encodeDouble(double value, std::uint8_t* out) {
    std::uint64_t raw = std::bit_cast<std::uint64_t>(value);
    // Inverting negatives makes a larger magnitude sort lower. -1.0 (BFF0...) becomes 40 0F FF...,
    // below 0.0, which is stored as 80 and seven zero bytes and so stays distinct from blank.
    raw = (raw & 0x8000000000000000ull) ? ~raw : raw | 0x8000000000000000ull;
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(raw >> (8 * (7 - i)));
}

// BCD: byte 0 holds the sign (0x80 = positive), a constant 0x40 and the
// decimals; 32 digits
// follow as nibbles, inverted for negative values. Reading stops at the first
// nibble that is no digit (some writers leave garbage behind the precision).
double decodeBcd(const std::uint8_t* data) {
    const bool positive = data[0] & 0x80;
    const int decimals = data[0] & 0x3F;
    std::string text = positive ? "" : "-";
    for (int i = 0; i < BcdDigits; ++i) {
        // Even digits sit in the high nibble, odd ones in the low nibble.
        std::uint8_t nibble = (data[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        if (!positive)
            nibble ^= 0x0F;
        if (nibble > 9)
            break;
        // The point goes in front of the first decimal: with 2 decimals, before digit 30. With 0
        // decimals the index is never reached and the text stays a whole number.
        if (i == BcdDigits - decimals)
            text += '.';
        text += static_cast<char>('0' + nibble);
    }
    return std::strtod(text.c_str(), nullptr);
}

// Rounds to the field's decimals and pads with zeros on the left to 32 digits. With 2 decimals,
// 12.5 becomes 28 zeros, "12" and "50": lead byte C2, last bytes 12 50. For -12.5 the lead byte is
// 42, the last bytes are ED AF and the padding is FF.
void encodeBcd(const ParadoxField& field, double value, std::uint8_t* out, const std::string& table) {
    const int decimals = std::min<int>(field.sizeByte, BcdDigits);
    // The largest double has 309 digits before the point; with the point and 32 decimals that is
    // 342 characters, so the text is not cut.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value));
    std::string digits(text);
    const auto dot = digits.find('.');
    std::string whole = dot == std::string::npos ? digits : digits.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    // Also keeps the padding length below from wrapping around. With 2 decimals, 30 digits are
    // left for the whole part.
    if (whole.size() + fraction.size() > std::size_t(BcdDigits))
        throw TableError(table, "Wert ist zu groß für Feld '" + field.name + "'");
    digits = std::string(BcdDigits - decimals - whole.size(), '0') + whole + fraction;
    // A negative value that rounds to zero is stored as positive: -0.001 with 2 decimals gives the
    // same bytes as 0.
    const bool negative = std::signbit(value) && digits.find_first_not_of('0') != std::string::npos;
    out[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | decimals);
    for (int i = 0; i < BcdDigits; i += 2) {
        std::uint8_t b = static_cast<std::uint8_t>(((digits[i] - '0') << 4) | (digits[i + 1] - '0'));
        out[1 + i / 2] = negative ? static_cast<std::uint8_t>(~b) : b;
    }
}

// Text that fills its field has no terminating zero, so the search is bounded by the field's size.
std::string decodeText(const std::uint8_t* data, int size, int codePage) {
    const auto* end = std::find(data, data + size, std::uint8_t{0});
    return codePageToUtf8(std::string_view(reinterpret_cast<const char*>(data), std::size_t(end - data)),
                          codePage);
}

// Being noreturn, it lets the functions below end in a refusal without returning a value.
[[noreturn]] void refuse(const std::string& table, const ParadoxField& field, const std::string& why) {
    throw TableError(table, "Feld '" + field.name + "': " + why);
}

std::int64_t integerOf(const ParadoxField& field, const Value& value, const std::string& table) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // Accepts doubles without a fraction, such as 3.0. The bound lies just under 2^63 (about
        // 9.223e18), beyond which the cast would be undefined.
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18)
            return static_cast<std::int64_t>(*d);
        refuse(table, field, "kein ganzzahliger Wert");
    }
    refuse(table, field, "Wert passt nicht zum Feldtyp");
}

double doubleOf(const ParadoxField& field, const Value& value, const std::string& table) {
    double result = 0;
    if (const auto* d = std::get_if<double>(&value))
        result = *d;
    else if (const auto* i = std::get_if<std::int64_t>(&value))
        result = static_cast<double>(*i);
    else
        refuse(table, field, "Wert passt nicht zum Feldtyp");
    if (!std::isfinite(result))
        refuse(table, field, "ungültige Zahl");
    return result;
}

} // namespace

// Types with their own idea of blank are handled in the first switch. The remaining ones share the
// all-zero test and are decoded in the second.
Value decodeField(const ParadoxField& field, const std::uint8_t* data, int codePage) {
    switch (field.type) {
    case FieldType::Alpha:
        return allZero(data, field.size) ? Value{} : Value{decodeText(data, field.size, codePage)};
    case FieldType::Memo: {
        // The last BlobLinkBytes of a memo field are not text; only the part in front of them is
        // read, so a longer memo shows just its beginning.
        const int leader = field.size - BlobLinkBytes;
        return leader <= 0 || allZero(data, leader) ? Value{} : Value{decodeText(data, leader, codePage)};
    }
    case FieldType::Blob:
        return Value{};
    case FieldType::Bytes:
        // Raw bytes, zeros included and without code page conversion.
        return allZero(data, field.size) ? Value{} : Value{std::string(data, data + field.size)};
    default:
        break;
    }
    // A real zero passes this test because its sign bit is set: a two-byte 0 is stored as 80 00.
    if (allZero(data, field.size))
        return Value{};
    switch (field.type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time:
        return Value{decodeInt(data, field.size)};
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp:
        return Value{decodeDouble(data)};
    case FieldType::Bcd:
        return Value{decodeBcd(data)};
    case FieldType::Logical:
        // The top bit only marks the field as filled: 80 is false, 81 is true, 00 was caught above
        // as blank.
        return Value{(data[0] & 0x7F) != 0};
    default:
        return Value{};
    }
}

// Writes exactly field.size bytes to `out`, or throws before it has changed any of them. Blank is
// accepted for every type, including memo, blob and bytes fields, which refuse other values.
void encodeField(const ParadoxField& field, const Value& value, std::uint8_t* out, int codePage,
                 const std::string& table) {
    if (isBlank(value)) {
        std::memset(out, 0, std::size_t(field.size));
        return;
    }
    switch (field.type) {
    case FieldType::Alpha: {
        const auto* text = std::get_if<std::string>(&value);
        if (!text)
            refuse(table, field, "Wert ist kein Text");
        // decodeText() stops at the first zero byte, so the rest of such a text would be lost on
        // reading.
        if (text->find('\0') != std::string::npos)
            refuse(table, field, "Text enthält ein Nullzeichen");
        const auto bytes = utf8ToCodePage(*text, codePage);
        if (!bytes)
            refuse(table, field, "Text enthält Zeichen, die die Codeseite der Tabelle nicht kennt");
        // Measured after conversion: "ä" is two bytes in UTF-8 but one in code page 1252.
        if (bytes->size() > std::size_t(field.size))
            refuse(table, field, "Text ist länger als " + std::to_string(field.size) + " Zeichen");
        std::memset(out, 0, std::size_t(field.size));
        std::memcpy(out, bytes->data(), bytes->size());
        return;
    }
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time: {
        const std::int64_t v = integerOf(field, value, table);
        // For a two-byte field the limit is 32767, so -32767 to 32767 is accepted and -32768
        // refused.
        const std::int64_t limit = (std::int64_t{1} << (8 * field.size - 1)) - 1;
        // The most negative value would encode as all zero bytes, i.e. blank.
        if (v > limit || v < -limit)
            refuse(table, field, "Wert " + std::to_string(v) + " liegt außerhalb des Wertebereichs");
        encodeInt(v, field.size, out);
        return;
    }
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp:
        encodeDouble(doubleOf(field, value, table), out);
        return;
    case FieldType::Bcd:
        encodeBcd(field, doubleOf(field, value, table), out, table);
        return;
    case FieldType::Logical:
        if (const auto* b = std::get_if<bool>(&value)) {
            out[0] = *b ? 0x81 : 0x80;
            return;
        }
        refuse(table, field, "Wert ist kein Wahrheitswert");
    case FieldType::Memo:
    case FieldType::Blob:
    case FieldType::Bytes:
        refuse(table, field, "Memo-, Blob- und Bytefelder werden nicht geschrieben");
    }
}

// Byte order suffices for numbers because of their encoding: as two-byte values, -1 (7F FF) < 0
// (80 00) < 1 (80 01), and blank sorts lowest. Texts compare by raw bytes here, case included.
int compareEncoded(const ParadoxField& field, const std::uint8_t* a, const std::uint8_t* b) {
    const int c = std::memcmp(a, b, std::size_t(field.size));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace zam
