/*
 * Tests the temporary copy of an installation on which a run can work apart from the original. The
 * first test opens a second data module on the copy and compares both sides file by file, using
 * Original to lead from a copied path to its source. The second checks the path mapping alone, for
 * Windows drives and servers. The copy lasts as long as its object, so the inner block decides
 * when it must be gone.
 */
#include "tests/vat/RunTestSupport.h"

#include "tools/Text.h"
#include "vat/tasks/PrivateInstallation.h"
#include "vat/tasks/RunScope.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;

class PrivateInstallationTest : public RunTest {};

TEST_F(PrivateInstallationTest, copiesWhatARunMayChangeSoThatTheCopyIsAnInstallationOfItsOwn) {
    const fs::path articles = m_root / "MAND002" / "ARTIKEL.DB";
    // Gives one of the copied files unusual permissions, so that the comparison of permissions
    // below has a difference it could lose.
    fs::permissions(articles, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const Files before = ReadFiles(m_root);
    fs::path copyProgram;
    {
        const PrivateInstallation copy(m_main, {2, 5});
        m_main.DatabaseVarnexSys.Close(); // the database names are the process's own
        TDMMain onCopy;
        onCopy.DataModuleCreate(copy.ProgramDir());
        copyProgram = copy.ProgramDir();
        ASSERT_NE(copy.Original(onCopy.GetSystemDir()), onCopy.GetSystemDir())
            << "the copy has a system directory of its own";
        EXPECT_EQ(copy.Original(onCopy.GetSystemDir()), m_main.GetSystemDir());
        EXPECT_EQ(copy.Original(onCopy.GetProgramDir()), m_main.GetProgramDir());
        EXPECT_EQ(onCopy.IsWorkstation(), m_main.IsWorkstation());
        const auto originals = FilesARunMayChange(m_main, {2, 5});
        const auto copies = FilesARunMayChange(onCopy, {2, 5});
        ASSERT_EQ(copies.size(), originals.size());
        // The files are paired by position, which relies on both lists being built in the same
        // order; the check of the paths confirms it for each pair.
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(copy.Original(copies[i].string()), originals[i].string());
            EXPECT_EQ(readBytes(copies[i]), readBytes(originals[i])) << originals[i];
            EXPECT_EQ(fs::status(copies[i]).permissions(), fs::status(originals[i]).permissions())
                << originals[i];
        }
        EXPECT_TRUE(copy.ChangedSinceCopied().empty());
        // The change is made to the original, not the copy, and must be noticed there.
        std::ofstream(m_root / "MAND005" / "STLOHN.DB", std::ios::app) << "x";
        EXPECT_EQ(copy.ChangedSinceCopied(), std::vector<fs::path>{m_root / "MAND005" / "STLOHN.DB"});
        // Cuts off the appended byte again, so that the final comparison finds the original
        // installation as it was.
        fs::resize_file(m_root / "MAND005" / "STLOHN.DB", before.at("MAND005/STLOHN.DB").size());
    }
    EXPECT_FALSE(fs::exists(copyProgram)) << "the copy is removed";
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{});
}

// Drives and servers of a Windows installation ("DIR" may name a share):
// each keeps a folder of its own in the copy, and the copy's paths in a text
// are told as the originals.
TEST_F(PrivateInstallationTest, eachDriveAndServerKeepsAFolderOfItsOwnInTheCopy) {
    if (fs::path::preferred_separator != L'\\')
        GTEST_SKIP() << "drive letters and servers are Windows paths";
    const PrivateInstallation copy(m_main, {2});
    // The path C:\x is mirrored as C and x below the root of the copy, so going up two levels
    // gives that root.
    const fs::path copyRoot = copy.Mirror(utf8Path("C:\\x")).parent_path().parent_path();
    const struct {
        const char* original;
        std::vector<std::string> inCopy;
    } cases[] = {
        {"\\\\server\\share\\varnex\\MAND001", {"server", "share", "varnex", "MAND001"}},
        {"//server/share/varnex/System", {"server", "share", "varnex", "System"}},
        {"C:\\varnex\\MAND001", {"C", "varnex", "MAND001"}},
        {"D:\\varnex\\MAND001", {"D", "varnex", "MAND001"}},
    };
    for (const auto& c : cases) {
        const fs::path mirror = copy.Mirror(utf8Path(c.original));
        std::vector<std::string> below;
        for (const fs::path& part : mirror.lexically_relative(copyRoot))
            below.push_back(utf8Text(part));
        EXPECT_EQ(below, c.inCopy) << c.original;
        // The original comes back with backslashes even if it was given with slashes, hence
        // make_preferred on the expected side.
        EXPECT_EQ(copy.Original(utf8Text(mirror)), utf8Text(utf8Path(c.original).make_preferred()))
            << "the copy's texts name the original";
    }
}

} // namespace
} // namespace zam
