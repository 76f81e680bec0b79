#include "ParadoxTestSupport.h"

#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace zam {
namespace {

using test::fileBytes;
using test::TempDir;

struct UpdateCase {
    const char* label;
    const char* file;
    const char* field;
    std::size_t row;
    Value value;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.label;
}

class InPlaceUpdate : public testing::TestWithParam<UpdateCase> {};

// Updating one field changes exactly that field's bytes of the file, and both
// readers see the new value.
TEST_P(InPlaceUpdate, changesOnlyTheFieldsBytes) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const UpdateCase& c = GetParam();
    TempDir dir;
    const auto file = test::copyTable(dir, test::leonhad(c.file));
    const auto before = fileBytes(file);

    std::size_t first = 0;
    std::size_t size = 0;
    int index = -1;
    {
        ParadoxStore store(file);
        index = store.schema().fieldIndex(c.field);
        ASSERT_GE(index, 0);
        const ParadoxField& f = store.file().fields()[std::size_t(index)];
        first = store.file().records()[c.row].offset + std::size_t(f.offset);
        size = std::size_t(f.size);
        ASSERT_NE(store.readField(c.row, index), c.value) << "the case must change the value";
        Record values(store.schema().fields.size());
        values[std::size_t(index)] = c.value;
        store.update(c.row, {index}, values);
        EXPECT_EQ(store.readField(c.row, index), c.value);
    }

    const auto after = fileBytes(file);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i < first || i >= first + size) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " outside the field changed";
        }
    }
    EXPECT_NE(after, before);

    EXPECT_EQ(openParadoxStore(file)->readField(c.row, index), c.value);
    test::PxTable px(file);
    ASSERT_TRUE(px.open());
    ASSERT_TRUE(px.load(static_cast<int>(c.row)));
    const auto seen = px.field(index);
    if (seen) {
        EXPECT_EQ(*seen, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, InPlaceUpdate,
    testing::Values(UpdateCase{"currency", "db/ORDERS.DB", "Amount Paid", 3, 1234.56},
                    UpdateCase{"alpha437", "db/ORDERS.DB", "Ship VIA", 0, std::string("Bahn")},
                    UpdateCase{"alphaUmlaut437", "db/ORDERS.DB", "Terms", 5, std::string("Größe")},
                    UpdateCase{"dateField", "db/ORDERS.DB", "Ship Date", 7, std::int64_t{737791}},
                    UpdateCase{"longField", "geog/tblsttes.DB", "Area SQ MI Land", 5, std::int64_t{4711}},
                    UpdateCase{"shortField", "geog/tblsttes.DB", "Wide", 1, std::int64_t{-12}},
                    UpdateCase{"numberToBlank", "db/DECIMAL.DB", "DECIMAL", 2, Value{}},
                    UpdateCase{"logical", "fields/logical.db", "BOOL", 0, false},
                    UpdateCase{"time", "fields/date7.db", "TIME", 1, std::int64_t{45000000}},
                    UpdateCase{"bcd", "fields/bcd.db", "A", 0, 2.5},
                    UpdateCase{"alpha1252", "db/CUSTOMER.DB", "Street", 2,
                               std::string("Domplatz 1, Köln €")}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusalCase {
    const char* label;
    const char* file;
    const char* field;
    Value value;
    std::function<void(const std::filesystem::path&)> tamper; // applied after open
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

void setHeaderByte(const std::filesystem::path& file, std::size_t offset, unsigned char value) {
    auto bytes = fileBytes(file);
    bytes[offset] = value;
    test::writeBytes(file, bytes);
}

class RefusedUpdate : public testing::TestWithParam<RefusalCase> {};

// A refused update raises an error naming the table file and leaves every byte.
TEST_P(RefusedUpdate, raisesAndLeavesTheFile) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const RefusalCase& c = GetParam();
    TempDir dir;
    const auto file = test::copyTable(dir, test::leonhad(c.file));
    std::unique_ptr<RecordStore> store = openParadoxStore(file);
    if (c.tamper)
        c.tamper(file);
    const auto before =
        std::filesystem::is_regular_file(file) ? fileBytes(file) : std::vector<unsigned char>{};
    const int index = store->schema().fieldIndex(c.field);
    ASSERT_GE(index, 0);
    Record values(store->schema().fields.size());
    values[std::size_t(index)] = c.value;
    try {
        store->update(0, {index}, values);
        FAIL() << "update was not refused";
    } catch (const FileError& e) {
        EXPECT_EQ(e.name(), file.filename().string());
    }
    if (std::filesystem::is_regular_file(file)) {
        EXPECT_EQ(fileBytes(file), before);
    }
}

// Flags are set in a copy of the header after the store has read it, so the
// store must look at the file itself before it writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUpdate,
    testing::Values(RefusalCase{"primaryKeyField", "db/ORDERS.DB", "Order No", 99999.0, {}},
                    RefusalCase{"secondaryIndexField", "db/CUSTOMER.DB", "City", std::string("Bonn"), {}},
                    RefusalCase{"textTooLong", "db/ORDERS.DB", "Ship VIA", std::string("Spedition"), {}},
                    RefusalCase{"charNotInCodePage", "db/ORDERS.DB", "Ship VIA", std::string("€"), {}},
                    RefusalCase{"writeProtectedSinceOpen", "db/ORDERS.DB", "Amount Paid", 1.0,
                                [](const auto& f) { setHeaderByte(f, pxoffset::WriteProtected, 1); }},
                    RefusalCase{"indexRebuildRequiredSinceOpen", "db/ORDERS.DB", "Amount Paid", 1.0,
                                [](const auto& f) { setHeaderByte(f, pxoffset::IndexUpdateRequired, 1); }},
                    RefusalCase{"recordChangedSinceOpen", "db/ORDERS.DB", "Amount Paid", 1.0,
                                [](const auto& f) {
                                    const ParadoxFile px = ParadoxFile::load(f);
                                    setHeaderByte(f, px.records()[0].offset + 1, 0x55);
                                }},
                    RefusalCase{"fileCannotBeOpenedForWriting", "db/ORDERS.DB", "Amount Paid", 1.0,
                                [](const auto& f) {
                                    // A directory in the file's place: not even root can open it for writing.
                                    std::filesystem::rename(f, f.string() + ".moved");
                                    std::filesystem::create_directory(f);
                                }}),
    [](const auto& info) { return std::string(info.param.label); });

struct FlagCase {
    const char* label;
    std::size_t offset;
    unsigned char value;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.label;
}

class FlaggedTable : public testing::TestWithParam<FlagCase> {};

// A table whose header says it must not be written is read but never written.
TEST_P(FlaggedTable, isReadButNeverWritten) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    TempDir dir;
    const auto file = test::copyTable(dir, test::leonhad("db/ORDERS.DB"));
    setHeaderByte(file, GetParam().offset, GetParam().value);
    const auto before = fileBytes(file);
    const auto store = openParadoxStore(file);
    ASSERT_GT(store->recordCount(), 0u);
    const int index = store->schema().fieldIndex("Amount Paid");
    Record values(store->schema().fields.size());
    values[std::size_t(index)] = 1.0;
    EXPECT_THROW(store->update(0, {index}, values), TableError);
    Record record = store->read(store->recordCount() - 1);
    record[0] = std::get<double>(record[0]) + 1;
    EXPECT_THROW(store->insert(record), TableError);
    EXPECT_EQ(fileBytes(file), before);
}

INSTANTIATE_TEST_SUITE_P(Flags, FlaggedTable,
                         testing::Values(FlagCase{"writeProtected", pxoffset::WriteProtected, 1},
                                         FlagCase{"indexUpdateRequired", pxoffset::IndexUpdateRequired, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace zam
