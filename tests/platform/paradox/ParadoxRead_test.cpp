#include "ParadoxTestSupport.h"

#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace zam {
namespace {

using test::PxTable;

std::vector<std::filesystem::path> fixtureTables() {
    std::vector<std::filesystem::path> tables;
    const auto root = test::paradoxFixtures();
    if (!std::filesystem::is_directory(root))
        return tables;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file() && ext == ".db")
            tables.push_back(entry.path());
    }
    std::sort(tables.begin(), tables.end());
    return tables;
}

std::string testName(const testing::TestParamInfo<std::filesystem::path>& info) {
    std::string name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name + "_" + std::to_string(info.index);
}

bool isPxlibBlankFault(FieldType type) {
    return type == FieldType::Long || type == FieldType::AutoInc || type == FieldType::Date ||
           type == FieldType::Time;
}

class EveryFixtureTable : public testing::TestWithParam<std::filesystem::path> {};

// Every engine-written table reads value for value as pxlib reads it; the
// files that are no tables or are encrypted are refused with the table named.
TEST_P(EveryFixtureTable, readsAsThePxlibReaderDoes) {
    const auto& file = GetParam();
    const bool encrypted = file.filename().string().find("encrypted") != std::string::npos;
    const bool notATable = file.filename() == "not-a.DB";
    if (encrypted || notATable) {
        try {
            openParadoxStore(file);
            FAIL() << "opened " << file;
        } catch (const TableError& e) {
            EXPECT_EQ(e.table(), file.filename().string());
        }
        return;
    }

    const auto store = openParadoxStore(file);
    PxTable px(file);
    ASSERT_TRUE(px.open());
    ASSERT_EQ(store->recordCount(), static_cast<std::size_t>(px.recordCount()));
    ASSERT_EQ(store->schema().fields.size(), static_cast<std::size_t>(px.fieldCount()));
    for (int i = 0; i < px.fieldCount(); ++i)
        EXPECT_EQ(store->schema().fields[std::size_t(i)].size, px.fields()[i].px_flen);

    std::size_t compared = 0;
    for (std::size_t row = 0; row < store->recordCount(); ++row) {
        ASSERT_TRUE(px.load(static_cast<int>(row)));
        const Record record = store->read(row);
        for (int f = 0; f < px.fieldCount(); ++f) {
            const auto expected = px.field(f);
            const Value& actual = record[std::size_t(f)];
            EXPECT_EQ(actual, store->readField(row, f));
            if (!expected ||
                (isBlank(actual) && isPxlibBlankFault(store->schema().fields[std::size_t(f)].type)))
                continue;
            EXPECT_EQ(actual, *expected) << "row " << row << " field " << px.fields()[f].px_fname;
            ++compared;
        }
    }
    if (store->recordCount() > 0 && px.fieldCount() > 0) {
        EXPECT_GT(compared, 0u) << "no field could be cross-checked";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixtureTable, testing::ValuesIn(fixtureTables()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryFixtureTable);

struct HeaderCase {
    const char* file;
    int version;
    int codePage;
    int keyFields;
    const char* sortOrderName;
    const char* firstField;
    FieldType firstType;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.file;
}

class HeaderOfFixture : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderOfFixture, isParsedFromTheFile) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const HeaderCase& c = GetParam();
    const ParadoxFile file = ParadoxFile::load(test::leonhad(c.file));
    EXPECT_EQ(file.header().fileVersion, c.version);
    EXPECT_EQ(file.header().codePage, c.codePage);
    EXPECT_EQ(file.header().keyFieldCount, c.keyFields);
    EXPECT_EQ(file.header().sortOrderName, c.sortOrderName);
    EXPECT_EQ(file.fields().front().name, c.firstField);
    EXPECT_EQ(file.fields().front().type, c.firstType);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HeaderOfFixture,
    testing::Values(HeaderCase{"db/CUSTOMER.DB", 0x0C, 1252, 1, "ANSII850", "CustNo", FieldType::AutoInc},
                    HeaderCase{"areas/STATES.DB", 0x03, 0, 1, "", "Abv", FieldType::Alpha},
                    HeaderCase{"fields/date35.db", 0x04, 0, 0, "", "DATE", FieldType::Date},
                    HeaderCase{"fields/bcd.db", 0x0B, 850, 0, "ascii", "A", FieldType::Bcd},
                    HeaderCase{"db/AREACODES.DB", 0x0C, 1252, 1, "DBWINUS0", "AC", FieldType::Alpha}),
    [](const auto& info) {
        return testName({info.param.file, info.index});
    });

// A table whose block chain is not in physical order reads in chain order.
TEST(ParadoxRead, followsTheBlockChainNotThePhysicalOrder) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const auto coll =
        test::paradoxFixtures() /
        "bio-guoda+preston/preston-paradox/src/test/resources/bio/guoda/preston/paradox/COLL.DB";
    const ParadoxFile file = ParadoxFile::load(coll);
    const auto& chain = file.blockChain();
    EXPECT_FALSE(std::is_sorted(chain.begin(), chain.end()));
    EXPECT_EQ(chain.back(), file.header().lastBlock);
    std::size_t row = 0;
    for (const std::uint16_t block : chain) {
        for (int slot = 0; slot < file.blockHeader(block).records(file.header().recordSize); ++slot, ++row) {
            EXPECT_EQ(file.records()[row].block, block);
        }
    }
    EXPECT_EQ(row, file.header().recordCount);
}

} // namespace
} // namespace zam
