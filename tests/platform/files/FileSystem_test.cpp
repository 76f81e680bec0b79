#include "platform/files/FileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeBytes;

// An installation copied onto a file system that distinguishes letter case.
class FileSystemTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "MAND001" / "datanorm");
        writeBytes(dir / "MAND001" / "datanorm" / "Artikel.TDBT", "");
        writeBytes(dir / "MAND001" / "STSTEUER.DB", "");
        writeBytes(dir / "MAND001" / "StSteuer.db", "");
        writeBytes(dir / "MAND001" / "ststeuer.db", "");
        writeBytes(dir / "MAND001" / "ÄNDERUNG.DB", "");
    }
    TempDir dir;
};

TEST_F(FileSystemTest, findEntryNoCasePrefersTheExactNameThenTheSmallestSpelling) {
    const fs::path tenant = dir / "MAND001";
    const struct {
        std::string name;
        std::optional<std::string> expected;
    } cases[] = {
        {"ststeuer.db", "ststeuer.db"},
        {"StSteuer.db", "StSteuer.db"},
        {"Ststeuer.DB", "STSTEUER.DB"},
        {"änderung.db", "ÄNDERUNG.DB"},
        {"DATANORM", "datanorm"},
        {"adressen.db", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = findEntryNoCase(tenant, c.name);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(*found, tenant / *c.expected) << c.name;
        }
    }
    EXPECT_EQ(findEntryNoCase(dir / "fehlt", "x"), std::nullopt);
}

TEST_F(FileSystemTest, pathsResolveComponentByComponent) {
    EXPECT_EQ(resolveNoCase(dir / "mand001" / "DATANORM" / "artikel.tdbt"),
              dir / "MAND001" / "datanorm" / "Artikel.TDBT");
    EXPECT_EQ(resolveNoCase(dir / "mand002" / "Datanorm"), std::nullopt);
    EXPECT_EQ(resolveNoCase(dir / "MAND001" / "STSTEUER.DB" / "x"), std::nullopt);

    EXPECT_TRUE(directoryExistsNoCase(dir / "Mand001" / "Datanorm"));
    EXPECT_FALSE(directoryExistsNoCase(dir / "mand001" / "ststeuer.DB"));
    EXPECT_TRUE(fileExistsNoCase(dir / "mand001" / "Datanorm" / "ARTIKEL.tdbt"));
    EXPECT_FALSE(fileExistsNoCase(dir / "mand001" / "datanorm"));
    EXPECT_FALSE(fileExistsNoCase(dir / "mand001" / "artpreis.db"));
}

} // namespace
} // namespace zam
