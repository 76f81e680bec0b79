/*
 * Tests the file helpers against real temporary directories: lookup that ignores letter case,
 * atomic replacement, creation of unique names, and normalizing of network paths. The lookup tests
 * share a fixture that builds a small tenant folder, while the others make what they need
 * themselves. Replacement and unique names are judged by what is on disk afterwards, through the
 * helpers Entries and ModeOf. Expectations that differ by platform hang on HasPermissionBits,
 * ProcessMask and a check of the path separator.
 */
#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "support/TempDir.h"
#include "tools/Text.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <regex>
#include <set>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// An installation copied onto a file system that distinguishes letter case.
class FileSystemTest : public testing::Test {
protected:
    // Runs anew before each fixture test. The three spellings of ststeuer.db are separate files
    // only where names are case-sensitive, and the lookup cases count on all three being there.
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

// "Ststeuer.DB" matches none of the three files exactly, so the smallest in byte order wins:
// STSTEUER.DB, as capitals sort before small letters. The case with Ä shows that folding goes
// beyond ASCII.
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
        // An ASSERT, so that a mismatch ends the test before an empty c.expected could be
        // dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(*found, tenant / *c.expected) << c.name;
        }
    }
    // A directory that does not exist counts as no match and raises no exception.
    EXPECT_EQ(findEntryNoCase(dir / "fehlt", "x"), std::nullopt);
}

TEST_F(FileSystemTest, pathsResolveComponentByComponent) {
    EXPECT_EQ(resolveNoCase(dir / "mand001" / "DATANORM" / "artikel.tdbt"),
              dir / "MAND001" / "datanorm" / "Artikel.TDBT");
    // One component without a match makes the whole path unresolved; no partly resolved path comes
    // back.
    EXPECT_EQ(resolveNoCase(dir / "mand002" / "Datanorm"), std::nullopt);
    // A regular file in the middle of a path ends the lookup the same way, without an exception.
    EXPECT_EQ(resolveNoCase(dir / "MAND001" / "STSTEUER.DB" / "x"), std::nullopt);

    EXPECT_TRUE(directoryExistsNoCase(dir / "Mand001" / "Datanorm"));
    // The name does resolve, but to a file; the directory in the fileExistsNoCase check below is
    // the reverse case.
    EXPECT_FALSE(directoryExistsNoCase(dir / "mand001" / "ststeuer.DB"));
    EXPECT_TRUE(fileExistsNoCase(dir / "mand001" / "Datanorm" / "ARTIKEL.tdbt"));
    EXPECT_FALSE(fileExistsNoCase(dir / "mand001" / "datanorm"));
    EXPECT_FALSE(fileExistsNoCase(dir / "mand001" / "artpreis.db"));
}

// Sorted because directory_iterator gives its entries in no specified order, and the tests compare
// whole lists.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Windows has the read-only attribute only, which the permission checks
// below do not see.
#ifdef _WIN32
constexpr bool HasPermissionBits = false;
#else
constexpr bool HasPermissionBits = true;
#endif

// os::status returns something that tests false on success. The mask drops the file type and keeps
// the permission and special bits: 0100644 becomes 0644.
unsigned ModeOf(const fs::path& file) {
    os::FileStatus status;
    EXPECT_FALSE(os::status(file, status)) << file;
    return status.mode & 07777;
}

unsigned ProcessMask() {
#ifdef _WIN32
    return 0;
#else
    // umask can be read only by setting it, so it is put back at once. The mask belongs to the
    // whole process: a file that another thread created in between would get unmasked permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
#endif
}

// Takes over the bytes as they are, so UTF-8 text stays UTF-8.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A replaced file gets the permissions asked for, else keeps those of the
// file it replaces; a new one gets what a created file gets.
TEST(ReplaceFile, theNewFileGetsItsPermissionsAndNoTemporaryFileStays) {
    const struct {
        const char* name;
        std::optional<unsigned> before; // nullopt: no file yet
        std::optional<unsigned> asked;
        // For a new file this is 0666 less the process mask: a mask of 022 gives 0644.
        unsigned expected;
        ReplaceOptions::Temporary temporary;
    } cases[] = {
        {"asked for", 0644, 0640, 0640, ReplaceOptions::Temporary::Unique},
        {"kept from the file replaced", 0604, std::nullopt, 0604, ReplaceOptions::Temporary::PerTarget},
        {"a new file", std::nullopt, std::nullopt, 0666 & ~ProcessMask(), ReplaceOptions::Temporary::Unique},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "ARTIKEL.X02";
        if (c.before) {
            writeBytes(file, "alt");
            // Set explicitly, since the mode writeBytes leaves depends on the process mask. With
            // the usual mask of 022 a new file would get 0644, so 0604 afterwards can only have
            // been carried over.
            fs::permissions(file, static_cast<fs::perms>(*c.before));
        }
        replaceFileAtomically(file, Bytes("neu"), ReplaceOptions{c.asked, c.temporary});
        EXPECT_EQ(readBytes(file), "neu");
        if (HasPermissionBits) {
            EXPECT_EQ(ModeOf(file), c.expected);
        }
        // The target as the sole entry shows that the temporary file was renamed or removed.
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"ARTIKEL.X02"});
    }
}

TEST(ReplaceFile, aWriteThatFailsLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "Ben1.ini";
    writeBytes(file, "alt");
    for (const auto temporary : {ReplaceOptions::Temporary::Unique, ReplaceOptions::Temporary::PerTarget}) {
        // Throws after two of the three bytes are written, so there is half a file to clean up
        // when the error passes through.
        const auto halfThenFail = [](WritableFile& out) {
            out.writeAt(0, Bytes("ne"));
            throw FileError(out.path().filename().string(), "Datenträger voll");
        };
        EXPECT_THROW(replaceFileAtomically(file, halfThenFail, ReplaceOptions{std::nullopt, temporary}),
                     FileError);
        EXPECT_EQ(readBytes(file), "alt");
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Ben1.ini"});
    }
}

TEST(UniqueNames, eachFileOrDirectoryIsNewAndOnlyItsOwnerMayUseIt) {
    TempDir dir;
    std::set<fs::path> made;
    for (int i = 0; i < 20; ++i) {
        // The returned object is gone at the end of this statement, yet the file must remain, as
        // the checks below look for it by path.
        const fs::path file = createUniqueFile(dir.path(), "MwSt-Probelauf_", ".csv")->path();
        EXPECT_TRUE(
            std::regex_match(file.filename().string(), std::regex("MwSt-Probelauf_[A-Za-z0-9]{6}\\.csv")))
            << file;
        EXPECT_TRUE(fs::is_regular_file(file));
        if (HasPermissionBits) {
            EXPECT_EQ(ModeOf(file), 0600u);
        }
        const fs::path folder = createUniqueDirectory(dir.path(), "zam-probelauf-");
        EXPECT_TRUE(fs::is_directory(folder));
        if (HasPermissionBits) {
            EXPECT_EQ(ModeOf(folder), 0700u);
        }
        made.insert(file);
        made.insert(folder);
    }
    // 20 rounds with a file and a folder each; the set would swallow a repeated name and end up
    // below 40.
    EXPECT_EQ(made.size(), 40u);
    EXPECT_THROW(createUniqueFile(dir / "fehlt", "x", ""), FileError);
    EXPECT_THROW(createUniqueDirectory(dir / "fehlt", "x"), FileError);
}

// A server's share stays in front when a path on it is made absolute or
// normal (the standard library here would put it on the current drive).
TEST(NetworkPaths, keepTheServerAndShareInFront) {
    // Decided at run time, so both branches compile on every platform. Elsewhere the separator is
    // a slash and this is false.
    const bool windows = fs::path::preferred_separator == L'\\';
    const struct {
        const char* path;
        bool network;
        // In the first case "." goes and "MAND001\.." cancels out, while server and share stay.
        // nullptr means that the normal form is not checked.
        const char* normal; // on Windows
    } cases[] = {
        {"\\\\server\\share\\varnex\\.\\MAND001\\..\\System", true, "\\\\server\\share\\varnex\\System"},
        {"//server/share/varnex/", true, "\\\\server\\share\\varnex\\"},
        {"\\\\server\\share", true, "\\\\server\\share"},
        {"C:\\varnex\\.\\System", false, "C:\\varnex\\System"},
        {"\\\\?\\C:\\varnex", false, nullptr},
        {"\\varnex", false, "\\varnex"},
    };
    for (const auto& c : cases) {
        const fs::path path = utf8Path(c.path);
        // Elsewhere no path counts as a network path, whatever its slashes.
        EXPECT_EQ(isNetworkPath(path), windows && c.network) << c.path;
        if (!windows) {
            EXPECT_EQ(normalPath(path), path.lexically_normal()) << c.path;
            continue;
        }
        if (c.normal) {
            EXPECT_EQ(utf8Text(normalPath(path)), c.normal) << c.path;
        }
        // A path with server and share is already absolute and must come back equal, without a
        // drive in front.
        if (c.network) {
            EXPECT_EQ(absolutePath(path), path) << c.path;
        }
    }
}

} // namespace
} // namespace zam
