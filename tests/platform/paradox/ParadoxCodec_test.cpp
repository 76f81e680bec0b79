/*
 * Checks the conversion of single field values to Paradox bytes and back, and of text between
 * UTF-8 and the code pages. Values go through encodeField into a buffer, are compared with fixed
 * hex patterns and come back through decodeField; values that do not fit must raise TableError
 * before a byte is written. Further tests check that compareEncoded orders encoded numbers by
 * value and that codePageToUtf8 and utf8ToCodePage undo each other. All of it works on buffers in
 * memory, so no table file is needed.
 */
#include "platform/paradox/ParadoxFile.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

namespace zam {
namespace {

// `size` is the number of bytes the field takes up, `sizeByte` the raw size entry. They agree
// except for BCD, where the cases pass 17 bytes of storage and a separate number of decimals. A
// sizeByte of 0 means "same as size", so a real 0 cannot be asked for here.
ParadoxField field(FieldType type, int size, std::uint8_t sizeByte = 0) {
    ParadoxField f;
    f.name = "Feld";
    f.type = type;
    f.typeCode = typeCodeOf(type);
    f.size = size;
    f.sizeByte = sizeByte ? sizeByte : static_cast<std::uint8_t>(size);
    return f;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        // The high half of the byte goes first, so 0x2C becomes "2c" and the text reads in storage
        // order.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct EncodingCase {
    const char* label;
    ParadoxField field;
    Value value;
    const char* bytes; // hex, as the engine stores it
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.label;
}

class FieldEncoding : public testing::TestWithParam<EncodingCase> {};

// Each value encodes to the engine's bytes and decodes back to itself.
TEST_P(FieldEncoding, matchesTheEngineBytesAndRoundTrips) {
    const EncodingCase& c = GetParam();
    // The filler makes gaps visible: a byte that encodeField leaves unwritten shows up as "ee" in
    // the hex text. This matters for blanks and padding, which must be written as zeros.
    std::vector<std::uint8_t> out(std::size_t(c.field.size), 0xEE);
    encodeField(c.field, c.value, out.data(), 1252, "T.DB");
    EXPECT_EQ(hex(out), c.bytes);
    EXPECT_EQ(decodeField(c.field, out.data(), 1252), c.value);
}

// Integers are stored high byte first with the top bit flipped: 1 is 0001 and becomes 8001, -1 is
// ffff and becomes 7fff. Positive doubles have the sign bit flipped, 3ff0... to bff0...; negative
// ones have all bits inverted, bff0... to 400f.... That keeps all zeros free for blank, so 0.0 is
// 80 followed by zeros. For BCD the digits of a negative value are inverted, 0123 to fedc. "Grüße"
// is 7 bytes in UTF-8 but 5 in code page 1252, plus one zero of padding.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldEncoding,
    testing::Values(
        EncodingCase{"shortOne", field(FieldType::Short, 2), std::int64_t{1}, "8001"},
        EncodingCase{"shortMinusOne", field(FieldType::Short, 2), std::int64_t{-1}, "7fff"},
        EncodingCase{"shortLowest", field(FieldType::Short, 2), std::int64_t{-32767}, "0001"},
        EncodingCase{"longZero", field(FieldType::Long, 4), std::int64_t{0}, "80000000"},
        EncodingCase{"longNegative", field(FieldType::Long, 4), std::int64_t{-2}, "7ffffffe"},
        EncodingCase{"autoInc", field(FieldType::AutoInc, 4), std::int64_t{44}, "8000002c"},
        EncodingCase{"date", field(FieldType::Date, 4), std::int64_t{737791}, "800b41ff"},
        EncodingCase{"numberOne", field(FieldType::Number, 8), 1.0, "bff0000000000000"},
        EncodingCase{"numberMinusOne", field(FieldType::Number, 8), -1.0, "400fffffffffffff"},
        EncodingCase{"numberZero", field(FieldType::Number, 8), 0.0, "8000000000000000"},
        EncodingCase{"currency", field(FieldType::Currency, 8), 4.52, "c012147ae147ae14"},
        EncodingCase{"logicalTrue", field(FieldType::Logical, 1), true, "81"},
        EncodingCase{"logicalFalse", field(FieldType::Logical, 1), false, "80"},
        EncodingCase{"bcdPositive", field(FieldType::Bcd, 17, 2), 1.23, "c200000000000000000000000000000123"},
        EncodingCase{"bcdNegative", field(FieldType::Bcd, 17, 2), -1.23,
                     "42fffffffffffffffffffffffffffffedc"},
        EncodingCase{"alphaUmlaut", field(FieldType::Alpha, 6), std::string("Grüße"), "4772fcdf6500"},
        EncodingCase{"alphaEuro", field(FieldType::Alpha, 2), std::string("€"), "8000"},
        EncodingCase{"blankNumber", field(FieldType::Number, 8), Value{}, "0000000000000000"},
        EncodingCase{"blankAlpha", field(FieldType::Alpha, 3), Value{}, "000000"}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusalCase {
    const char* label;
    ParadoxField field;
    Value value;
    // Part of the case because the same text can fit one code page and not another: "€" encodes as
    // 80 in 1252 and is refused in 437.
    int codePage;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class FieldRefusal : public testing::TestWithParam<RefusalCase> {};

// A value the field cannot hold is refused and the output stays untouched.
TEST_P(FieldRefusal, raisesAndWritesNothing) {
    const RefusalCase& c = GetParam();
    std::vector<std::uint8_t> out(std::size_t(c.field.size), 0xEE);
    EXPECT_THROW(encodeField(c.field, c.value, out.data(), c.codePage, "T.DB"), TableError);
    // The buffer must still be all filler, so the value has to be checked in full before the first
    // byte is stored.
    EXPECT_EQ(out, std::vector<std::uint8_t>(std::size_t(c.field.size), 0xEE));
}

// The lowest integers are refused because flipping their top bit gives all zeros, the pattern of a
// blank: -32768 is 8000 and would become 0000, so -32767 is the lowest short. The length limit
// counts bytes in the code page: "äöüß" needs 4 and the field has 3. "\xC3" starts a two-byte
// UTF-8 sequence that never ends. 1e15 with 20 decimals takes 16 + 20 = 36 digits, more than the
// 32 that fit in the 16 bytes after the first.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldRefusal,
    testing::Values(RefusalCase{"shortTooBig", field(FieldType::Short, 2), std::int64_t{32768}, 1252},
                    RefusalCase{"shortBlankPattern", field(FieldType::Short, 2), std::int64_t{-32768}, 1252},
                    RefusalCase{"longTooSmall", field(FieldType::Long, 4), std::int64_t{-2147483648LL}, 1252},
                    RefusalCase{"longFraction", field(FieldType::Long, 4), 1.5, 1252},
                    RefusalCase{"numberFromText", field(FieldType::Number, 8), std::string("1"), 1252},
                    RefusalCase{"numberNaN", field(FieldType::Number, 8), std::nan(""), 1252},
                    RefusalCase{"alphaTooLong", field(FieldType::Alpha, 3), std::string("abcd"), 1252},
                    RefusalCase{"alphaUmlautTooLong", field(FieldType::Alpha, 3), std::string("äöüß"), 1252},
                    RefusalCase{"alphaNotInCodePage", field(FieldType::Alpha, 8), std::string("€"), 437},
                    RefusalCase{"alphaCyrillicIn1252", field(FieldType::Alpha, 8), std::string("Жук"), 1252},
                    RefusalCase{"alphaBadUtf8", field(FieldType::Alpha, 8), std::string("\xC3"), 1252},
                    RefusalCase{"memo", field(FieldType::Memo, 20), std::string("x"), 1252},
                    RefusalCase{"bcdTooBig", field(FieldType::Bcd, 17, 20), 1e15, 1252}),
    [](const auto& info) { return std::string(info.param.label); });

// Byte order of encoded numbers is numeric order, which the key search relies on.
TEST(ParadoxCodec, encodedNumbersCompareInNumericOrder) {
    const ParadoxField number = field(FieldType::Number, 8);
    const ParadoxField longField = field(FieldType::Long, 4);
    const std::vector<double> doubles = {-1e300, -2.5, -1.0, -0.0, 0.0, 1e-300, 1.0, 2.5, 1e300};
    // The lower end is -2147483647, because one less is the blank pattern and encodeField refuses
    // it.
    const std::vector<std::int64_t> longs = {-2147483647LL, -70000, -1, 0, 1, 65536, 2147483647LL};
    // Comparing neighbours is enough, as the lists are sorted: if each value is no greater than
    // the next, the whole list is in order.
    const auto ordered = [](const ParadoxField& f, const auto& values) {
        for (std::size_t i = 1; i < values.size(); ++i) {
            // Eight bytes hold either type; a Long fills only the first four.
            std::vector<std::uint8_t> a(8), b(8);
            encodeField(f, values[i - 1], a.data(), 1252, "T.DB");
            encodeField(f, values[i], b.data(), 1252, "T.DB");
            // Less-or-equal leaves room for -0.0 and 0.0, which are equal as numbers and may share
            // one encoding.
            EXPECT_LE(compareEncoded(f, a.data(), b.data()), 0) << i;
        }
    };
    ordered(number, doubles);
    ordered(longField, longs);
}

struct CodePageCase {
    int codePage;
    unsigned char byte;
    const char* utf8;
};

// "cp1252_0x80": the code page and the byte, for test names and failure output.
std::string CodePageCaseName(const CodePageCase& c) {
    // "0x80" takes four characters and the terminator, so eight bytes are ample for any byte
    // value.
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", c.byte);
    return "cp" + std::to_string(c.codePage) + "_" + byte;
}

void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << CodePageCaseName(c);
}

class CodePages : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePages, mapBothWays) {
    const CodePageCase& c = GetParam();
    // A string of exactly one byte, built by count so that the byte is taken as it is, also above
    // 0x7F where char may be negative.
    const std::string raw(1, static_cast<char>(c.byte));
    EXPECT_EQ(codePageToUtf8(raw, c.codePage), c.utf8);
    EXPECT_EQ(utf8ToCodePage(c.utf8, c.codePage), raw);
}

// The letters of the 866 cases are Cyrillic, although they look like Latin a and A; typing them
// anew on a Latin keyboard would break the cases. For 0 and 936 the expected "ü" at 0xFC is the
// same as in 1252, whereas 437 has another character there.
INSTANTIATE_TEST_SUITE_P(Tables, CodePages,
                         testing::Values(CodePageCase{1252, 0x80, "€"}, CodePageCase{1252, 0xE4, "ä"},
                                         CodePageCase{1252, 0xDF, "ß"}, CodePageCase{1252, 0x8A, "Š"},
                                         CodePageCase{437, 0x84, "ä"}, CodePageCase{437, 0xE1, "ß"},
                                         CodePageCase{437, 0x9B, "¢"}, CodePageCase{850, 0x84, "ä"},
                                         CodePageCase{850, 0x9D, "Ø"}, CodePageCase{866, 0xA0, "а"},
                                         CodePageCase{866, 0x80, "А"}, CodePageCase{0, 0xFC, "ü"},
                                         CodePageCase{936, 0xFC, "ü"}),
                         [](const auto& info) { return CodePageCaseName(info.param); });

// Every byte of every supported code page survives a round trip.
TEST(ParadoxCodec, everyByteRoundTripsThroughUtf8) {
    for (const int cp : {1252, 437, 850, 866}) {
        // Starts at 1 because zero is the padding of text fields. The range includes 0x81, 0x8D,
        // 0x8F, 0x90 and 0x9D, to which 1252 assigns no character; they too need a UTF-8 form of
        // their own, or text holding them would change when it is read and written back.
        for (int b = 1; b < 256; ++b) {
            const std::string raw(1, static_cast<char>(b));
            EXPECT_EQ(utf8ToCodePage(codePageToUtf8(raw, cp), cp), raw) << cp << " byte " << b;
        }
    }
}

} // namespace
} // namespace zam
