/*
 * Gives openParadoxStore missing, foreign and deliberately damaged files and expects a TableError
 * for each of them. A case names a fixture and a change to its bytes; the test applies the change
 * in memory, writes the result as KAPUTT.DB into a fresh directory and opens that. The fixtures
 * themselves are only read. Afterwards the file must hold the same bytes as before the attempt, so
 * a refused open may not repair or touch anything.
 */
#include "ParadoxTestSupport.h"

#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace zam {
namespace {

using Bytes = std::vector<unsigned char>;

struct BadInputCase {
    // Becomes part of the test's name through the generator at the end, so it has to be unique and
    // made of letters, digits or underscores, as GoogleTest demands.
    const char* label;
    const char* source;                 // fixture path below the fixture root; null: no file
    std::function<void(Bytes&)> damage; // applied to the copy
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.label;
}

// Low byte first: 500 is 0x01F4 and is stored as F4 01. Bits above the sixteenth are dropped, and
// the caller must make sure that offset + 1 lies within the bytes.
void put16(Bytes& b, std::size_t offset, unsigned value) {
    b[offset] = static_cast<unsigned char>(value);
    b[offset + 1] = static_cast<unsigned char>(value >> 8);
}

const char* const Orders = "leonhad+paradoxdriver/src/test/resources/db/ORDERS.DB";

class BadInput : public testing::TestWithParam<BadInputCase> {};

// Every bad input raises TableError naming the table, and no byte changes.
TEST_P(BadInput, raisesNamingTheTableAndChangesNothing) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const BadInputCase& c = GetParam();
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "KAPUTT.DB";
    Bytes before;
    if (c.source) {
        before = test::fileBytes(test::paradoxFixtures() / c.source);
        // Cases that use a fixture unchanged carry an empty std::function, and calling one would
        // throw std::bad_function_call.
        if (c.damage)
            c.damage(before);
        // `before` already contains the damage, so the later comparison is with what the store was
        // given and not with the fixture.
        test::writeBytes(file, before);
    }
    try {
        openParadoxStore(file);
        FAIL() << "bad input was accepted";
    } catch (const TableError& e) {
        // The error carries the bare file name, without the directory.
        EXPECT_EQ(e.table(), "KAPUTT.DB");
        EXPECT_FALSE(e.cause().empty());
    }
    if (c.source) {
        EXPECT_EQ(test::fileBytes(file), before);
    } else {
        // Opening a missing table must not create it.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// The block chain cases overwrite the word at the start of a block, which holds the number of the
// next one. A 1 at offset 4096 leads back to the first block, and 500 at offset 2048 points past
// the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(
        BadInputCase{"missingTable", nullptr, {}},
        BadInputCase{
            "notAParadoxFile",
            "bio-guoda+preston/preston-paradox/src/test/resources/bio/guoda/preston/paradox/not-a.DB",
            {}},
        BadInputCase{
            "foreignFileWithIndexName",
            "obiba+onyx/onyx-modules/jade/instrument-parent/interface-gripstrength-jtech/src/test/resources/"
            "db/ZTrackerSL.PX",
            {}},
        BadInputCase{"emptyFile", Orders, [](Bytes& b) { b.clear(); }},
        BadInputCase{"truncatedInTheData", Orders, [](Bytes& b) { b.resize(b.size() / 2); }},
        BadInputCase{"truncatedInTheHeader", Orders, [](Bytes& b) { b.resize(0x100); }},
        BadInputCase{"headerSizeBeyondFile", Orders,
                     [](Bytes& b) { put16(b, pxoffset::HeaderSize, 0xFFFF); }},
        BadInputCase{"headerSizeTooSmall", Orders, [](Bytes& b) { put16(b, pxoffset::HeaderSize, 0x20); }},
        BadInputCase{"unknownBlockSize", Orders, [](Bytes& b) { b[pxoffset::BlockSizeKb] = 5; }},
        BadInputCase{"recordSizeNotTheFields", Orders, [](Bytes& b) { put16(b, pxoffset::RecordSize, 72); }},
        BadInputCase{"blockChainLoops", Orders, [](Bytes& b) { put16(b, 2048 + 2048, 1); }},
        BadInputCase{"blockChainLeavesTheFile", Orders, [](Bytes& b) { put16(b, 2048, 500); }},
        BadInputCase{"recordCountDisagrees", Orders, [](Bytes& b) { b[pxoffset::RecordCount] += 1; }},
        BadInputCase{"unsupportedFieldType", Orders, [](Bytes& b) { b[pxoffset::ExtensionEnd] = 0x30; }},
        BadInputCase{"unknownVersion", Orders, [](Bytes& b) { b[pxoffset::FileVersion] = 0x20; }}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace zam
