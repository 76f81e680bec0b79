/*
 * Drives the process-wide data modules through the start of the program and a change of tenants,
 * on an installation generated once for the suite. DataModuleCreate has to run before a tenant is
 * selected, and the directory DMMain then reports is what DMTurboDB gets to open. The modules
 * outlive a single test, so they are reset after each one, while the installation stays on disk
 * until the suite ends.
 */
#include "DataTestSupport.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "demo/DemoInstallation.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::test;

namespace {

// Takes the expectation from the disk alone, so it stays independent of what the modules report
// about the same tenant.
bool hasDatanorm(const std::string& mandantDir) {
    return fs::is_directory(fs::path(mandantDir) / "Datanorm");
}

// One generated installation for the suite: the data modules only read it.
class DemoInstallationTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TempDir> root;
    StartupScope scope;

    static void SetUpTestSuite() {
        root = std::make_unique<TempDir>();
        DemoOptions options;
        options.directory = root->path();
        options.articles = 20;
        options.datanormArticles = 30;
        makeDemoInstallation(options);
    }
    static void TearDownTestSuite() { root.reset(); }
    // Runs before the members are destroyed, so the modules go while the scripted presenter and
    // process exit of scope are still installed.
    void TearDown() override { ResetDataModules(); }

    static std::string programDir() { return root->dir() + "Programm"; }
};

// The process-wide modules as the program entry creates them, started from
// the workstation directory of a generated installation.
TEST_F(DemoInstallationTest, workstationBindsEveryListedTenantAndItsDatanormStore) {
    DMMain().DataModuleCreate(programDir());
    DMTurboDB();
    ASSERT_TRUE(scope.presenter().messages().empty());
    EXPECT_EQ(DMMain().VarnexDir, root->dir());
    EXPECT_TRUE(DMMain().IsWorkstation());
    EXPECT_TRUE(DMMain().CheckVersion());

    RecordingGrid grid;
    DMMain().LoadMandantGrid(grid);
    // Row 0 holds no tenant, so three rows mean at least two tenants, the fewest that can give one
    // with a store and one without.
    ASSERT_GE(grid.rows, 3);

    std::vector<std::string> withStore, withoutStore;
    for (int row = 1; row < grid.rows; ++row) {
        const int nr = std::stoi(grid.cells.at({row, 1}));
        DMMain().SelectMandant(nr);
        EXPECT_EQ(DMMain().TableStMand.FieldByName("Name 1").AsString(), grid.cells.at({row, 2}));
        const std::string mandantDir = DMMain().GetMandantDir();
        EXPECT_EQ(DMMain().DatabaseVarnex.Params, std::vector<std::string>{"PATH=" + mandantDir});

        DMTurboDB().OpenDatanormDatabase(mandantDir);
        const bool expected = hasDatanorm(mandantDir);
        EXPECT_EQ(DMTurboDB().DatanormConnected, expected) << mandantDir;
        EXPECT_EQ(articlesReachable(DMTurboDB()), expected) << mandantDir;
        (expected ? withStore : withoutStore).push_back(mandantDir);
    }
    ASSERT_FALSE(withStore.empty());
    ASSERT_FALSE(withoutStore.empty());

    // The order matters: a store is bound first, so the second call has a binding to drop and
    // cannot pass merely because nothing was open.
    DMTurboDB().OpenDatanormDatabase(withStore.front());
    ASSERT_TRUE(articlesReachable(DMTurboDB()));
    DMTurboDB().OpenDatanormDatabase(withoutStore.front());
    EXPECT_FALSE(DMTurboDB().DatanormConnected);
    EXPECT_FALSE(articlesReachable(DMTurboDB()));
}

TEST_F(DemoInstallationTest, resetReleasesTheSystemDatabaseForAFreshStart) {
    DMMain().DataModuleCreate(programDir());
    DMMain().SelectMandant(1);
    ASSERT_NE(Session().FindDatabase("VARNEX_SYSTEM"), nullptr);

    ResetDataModules();
    EXPECT_EQ(Session().FindDatabase("VARNEX_SYSTEM"), nullptr);
    EXPECT_EQ(Session().FindDatabase("VARNEX"), nullptr);
    EXPECT_EQ(DMMain().CurrentMandant, -1);
    EXPECT_FALSE(DMMain().DatabaseVarnexSys.Connected());
}

} // namespace
