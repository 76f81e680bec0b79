#include "DataTestSupport.h"

#include "data/TDMTurboDB.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::test;

namespace {

struct BindCase {
    const char* name;
    const char* datanormEntry; // created in the tenant directory; nullptr: none
    bool entryIsFile;
    bool passTenantDir; // else an empty text
    bool bound;
};

void PrintTo(const BindCase& c, std::ostream* os) {
    *os << c.name;
}

const BindCase bindCases[] = {
    {"datanormDirectory", "Datanorm", false, true, true},
    {"datanormInOtherLetterCase", "DATANORM", false, true, true},
    {"noDatanormDirectory", nullptr, false, true, false},
    {"datanormIsAFile", "Datanorm", true, true, false},
    {"noTenantDirectory", nullptr, false, false, false},
};

class OpenDatanormTest : public ::testing::TestWithParam<BindCase> {
protected:
    TempDir root;
    TDMTurboDB turbo;
};

// Every case starts bound to another tenant's store, which must be out of
// reach afterwards unless the new tenant has a store of its own.
TEST_P(OpenDatanormTest, bindsTheTenantsDatanormDirectoryOrNone) {
    const BindCase& c = GetParam();
    ASSERT_EQ(turbo.DatabaseTurboDB.DatabaseName, "TurboDBDatabase");
    ASSERT_FALSE(turbo.DatanormConnected);
    fs::create_directories(root.path() / "MAND001" / "Datanorm");
    turbo.OpenDatanormDatabase(root.dir() + "MAND001");
    ASSERT_TRUE(turbo.DatanormConnected);

    const fs::path tenantDir = root.path() / "MAND002";
    fs::create_directories(tenantDir);
    if (c.datanormEntry && c.entryIsFile)
        writeText(tenantDir / c.datanormEntry, "kein Verzeichnis");
    else if (c.datanormEntry)
        fs::create_directories(tenantDir / c.datanormEntry);

    turbo.OpenDatanormDatabase(c.passTenantDir ? tenantDir.string() : std::string());

    EXPECT_EQ(turbo.DatanormConnected, c.bound);
    EXPECT_EQ(turbo.DatabaseTurboDB.Connected(), c.bound);
    EXPECT_EQ(turbo.DatabaseTurboDB.Location, c.bound ? (tenantDir / c.datanormEntry).string() : "");
    // An empty Datanorm directory is bound but holds no article table.
    EXPECT_FALSE(articlesReachable(turbo));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDatanormTest, ::testing::ValuesIn(bindCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
