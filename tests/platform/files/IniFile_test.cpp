/*
 * Runs TIniFile against real files in a temporary folder: writeBytes lays down exact bytes, a
 * TIniFile on that path reads or writes them, and readBytes shows what is on disk afterwards. File
 * contents are in code page 1252 while the calls take and return UTF-8, so both directions of the
 * conversion are covered too. The writing tests also count the folder's entries, which shows that
 * no temporary file stays. The last test steers the write through setFileWriteObserver and has to
 * clear the observer again before a plain write.
 */
#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/IniFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Code page 1252 on disk: \xfc ü, \xdf ß, \xdc Ü, \xf6 ö.
const std::string kSettings = "; Einstellungen\r\n"
                              "[ARTIKEL]\r\n"
                              "Steuerschluessel = 19 \r\n"
                              "Bezeichnung=Gr\xfc\xdf"
                              "e\r\n"
                              "\r\n"
                              "[PROJEKT]\r\n"
                              "MwSt=0x13\r\n"
                              "MwStLeistung=$13\r\n"
                              "Leer=\r\n"
                              "Zitat=\"  mit Blanks  \"\r\n"
                              "Negativ=-7\r\n"
                              "Gross=2147483648\r\n"
                              "Hex8=$7FFFFFFF\r\n"
                              "Mischung=12abc\r\n"
                              ";MwSt=5\r\n"
                              "[projekt]\r\n"
                              "MwSt=99\r\n"
                              "NurHier=1\r\n"
                              "  [\xdc"
                              "bersicht]  \r\n"
                              "  Gr\xf6\xdf"
                              "e  =  5\r\n"
                              "ohne Gleichheitszeichen\r\n";

// Names match without regard to case, umlauts included, and the first match wins. The second
// [projekt] is not looked into: MwSt stays 19 instead of 99, and NurHier counts as missing.
TEST(IniFile, readsLikeTheProfileFunctions) {
    TempDir dir;
    writeBytes(dir / "Ben3.ini", kSettings);
    const TIniFile ini((dir / "Ben3.ini").string());
    // The default "-" tells a missing entry from an empty one: "Leer=" gives "", a missing key
    // gives "-". Blanks around an unquoted value are dropped, while those inside quotes stay and
    // the quotes themselves go.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } strings[] = {
        {"artikel", "STEUERSCHLUESSEL", "19"},
        {"Artikel", "Bezeichnung", "Grüße"},
        {"PROJEKT", "Leer", ""},
        {"PROJEKT", "Zitat", "  mit Blanks  "},
        {"PROJEKT", "NurHier", "-"},
        {"übersicht", "GRÖSSE", "-"},
        {"ÜBERSICHT", "größe", "5"},
        {"Fehlt", "MwSt", "-"},
        {"PROJEKT", ";MwSt", "-"},
        {"ÜBERSICHT", "ohne Gleichheitszeichen", "-"},
    };
    for (const auto& c : strings)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.expected) << c.section << '/' << c.key;

    // Both hexadecimal spellings count: 0x13 and $13 are 1 * 16 + 3 = 19. $7FFFFFFF is 2147483647,
    // the largest 32-bit value; Gross is one more and gives the default -1 instead of wrapping.
    // "12abc" is not cut down to 12 but gives the default as well.
    const struct {
        const char* section;
        const char* key;
        std::int32_t expected;
    } integers[] = {
        {"ARTIKEL", "Steuerschluessel", 19}, {"PROJEKT", "MwSt", 19},         {"PROJEKT", "MwStLeistung", 19},
        {"PROJEKT", "Negativ", -7},          {"PROJEKT", "Hex8", 2147483647}, {"PROJEKT", "Gross", -1},
        {"PROJEKT", "Mischung", -1},         {"PROJEKT", "Leer", -1},         {"PROJEKT", "Zitat", -1},
        {"ARTIKEL", "Bezeichnung", -1},      {"PROJEKT", "Fehlt", -1},
    };
    for (const auto& c : integers)
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, -1), c.expected) << c.section << '/' << c.key;

    EXPECT_TRUE(ini.SectionExists("Übersicht"));
    EXPECT_FALSE(ini.SectionExists("LEISTUNG"));
    // An entry with an empty value exists; one that stands in the repeated section alone does not,
    // in agreement with what ReadString finds.
    EXPECT_TRUE(ini.ValueExists("projekt", "leer"));
    EXPECT_FALSE(ini.ValueExists("PROJEKT", "NurHier"));
    // A file that does not exist reads like an empty one: the default comes back and nothing is
    // thrown.
    EXPECT_EQ(TIniFile((dir / "fehlt.ini").string()).ReadInteger("PROJEKT", "MwSt", -1), -1);
}

// One write, seen as the whole file before and after it. The two contents hold code page 1252
// bytes, while key and value are passed as UTF-8; name is the label printed on failure.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// Comparing the whole file makes a change to any byte outside the entry fail. A new key goes
// directly behind the last entry of its section, ahead of blank lines and comments that follow,
// and takes over the file's line end, so a file with LF gets no CR.
TEST(IniFile, writingChangesOnlyTheEntrysValue) {
    // On a last line without line end, a new key first completes that line and then stays without
    // an end itself: "X=1" becomes "X=1\r\nK=9". A new section does end its line. A lone CR at the
    // end is completed to CR LF, not taken as a finished line. Blanks at a value's ends and a
    // surrounding pair of quotes would be lost on reading, so such values get a pair of double
    // quotes around them.
    const WriteCase cases[] = {
        {"value in place, spacing kept", "[A]\r\nK = 1 \r\nX=1\r\n", "a", "k", "9",
         "[A]\r\nK = 9 \r\nX=1\r\n"},
        {"first of duplicate sections", "[A]\r\nK=1\r\n[a]\r\nK=1\r\n", "A", "K", "9",
         "[A]\r\nK=9\r\n[a]\r\nK=1\r\n"},
        {"quoted value", "[A]\r\nK=\"1\"\r\n", "A", "K", "9", "[A]\r\nK=9\r\n"},
        {"empty value", "[A]\r\nK=\r\n", "A", "K", "9", "[A]\r\nK=9\r\n"},
        {"other bytes stay",
         "x\r\n[A]\r\nN=Gr\xfc\xdf"
         "e\r\nK=1\r\n; K=1\r\n\r\n",
         "A", "K", "19",
         "x\r\n[A]\r\nN=Gr\xfc\xdf"
         "e\r\nK=19\r\n; K=1\r\n\r\n"},
        {"value in code page 1252", "[A]\r\nN=x\r\n", "A", "N", "Öl €", "[A]\r\nN=\xd6l \x80\r\n"},
        {"new key after the last entry", "[A]\r\nX=1\r\n\r\n; c\r\n[B]\r\nY=2\r\n", "A", "K", "9",
         "[A]\r\nX=1\r\nK=9\r\n\r\n; c\r\n[B]\r\nY=2\r\n"},
        {"new key in a section without entries", "[A]\r\n[B]\r\n", "A", "K", "9", "[A]\r\nK=9\r\n[B]\r\n"},
        {"new key on a last line without line end", "[A]\r\nX=1", "A", "K", "9", "[A]\r\nX=1\r\nK=9"},
        {"new key in a file with LF", "[A]\nX=1\n", "A", "K", "9", "[A]\nX=1\nK=9\n"},
        {"new section at the end", "[A]\r\nX=1\r\n", "N", "K", "9", "[A]\r\nX=1\r\n[N]\r\nK=9\r\n"},
        {"new section after text without line end", "[A]\r\nX=1", "N", "K", "9",
         "[A]\r\nX=1\r\n[N]\r\nK=9\r\n"},
        {"new key after a last line ending in CR", "[A]\r\nX=1\r", "A", "K", "9", "[A]\r\nX=1\r\nK=9"},
        {"new section after a last line ending in CR", "[A]\r\nX=1\r", "N", "K", "9",
         "[A]\r\nX=1\r\n[N]\r\nK=9\r\n"},
        {"same value", "[A]\r\nK = 9\r\n", "A", "K", "9", "[A]\r\nK = 9\r\n"},
        {"value with blanks at its ends, quoted", "[A]\r\nK=1\r\n", "A", "K", " 9 ", "[A]\r\nK=\" 9 \"\r\n"},
        {"value in quotes, quoted again", "[A]\r\n", "A", "K", "'9'", "[A]\r\nK=\"'9'\"\r\n"},
        {"value with one quote as is", "[A]\r\n", "A", "K", "\"9", "[A]\r\nK=\"9\r\n"},
    };
    TempDir dir;
    for (const WriteCase& c : cases) {
        // The same file is overwritten in every round, so a case sees nothing of the one before it
        // and the folder gains a single file from the whole loop.
        const fs::path file = dir / "B7.ini";
        writeBytes(file, c.before);
        TIniFile(file.string()).WriteString(c.section, c.key, c.value);
        EXPECT_EQ(readBytes(file), c.after) << c.name;
        // A new TIniFile does the reading, so the value has to come from the disk and not from
        // anything the writing object may hold.
        EXPECT_EQ(TIniFile(file.string()).ReadString(c.section, c.key, "-"), c.value) << c.name;
    }
    TIniFile created((dir / "neu.ini").string());
    created.WriteInteger("PROJEKT", "MwSt", 16);
    EXPECT_EQ(readBytes(dir / "neu.ini"), "[PROJEKT]\r\nMwSt=16\r\n");
    // The two entries are B7.ini from the loop and neu.ini.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no temporary file is left behind";
}

// Replacing a file by renaming a new one over it would by itself lose three things: the spelling
// of the existing name, a symbolic link at that path and the permission bits. Each of them has to
// be carried over by the write.
TEST(IniFile, writingKeepsPermissionsLinksAndTheOnDiskSpelling) {
    TempDir dir;
    writeBytes(dir / "ben3.INI", "[ARTIKEL]\r\nSteuerschluessel=1\r\n");
    fs::permissions(dir / "ben3.INI", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is relative, so it has to be resolved against the folder of the link, not
    // the current directory.
    fs::create_symlink("ben3.INI", dir / "link.ini");

    TIniFile((dir / "Ben3.ini").string()).WriteInteger("ARTIKEL", "Steuerschluessel", 9);
    // Writing through the link has to change ben3.INI. A rename onto the link's own path would
    // turn the link into a regular file and leave the target without the new section.
    TIniFile((dir / "link.ini").string()).WriteInteger("LEISTUNG", "Steuerschluessel", 5);

    EXPECT_FALSE(fs::exists(dir / "Ben3.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readBytes(dir / "ben3.INI"),
              "[ARTIKEL]\r\nSteuerschluessel=9\r\n[LEISTUNG]\r\nSteuerschluessel=5\r\n");
    // Owner read and write plus group read is 0640. A newly created file would get its bits from
    // the process's umask, so they have to be copied from the old file.
    EXPECT_EQ(fs::status(dir / "ben3.INI").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A write killed between its temporary file and the rename leaves that file;
// the next write of the same settings file replaces it and leaves nothing over.
TEST(IniFile, theNextWriteReplacesTheTemporaryFileAKilledWriteLeft) {
    TempDir dir;
    writeBytes(dir / "Ben1.ini", "[ARTIKEL]\r\nSteuerschluessel=1\r\n");
    // The leftover has another value and a section header cut off halfway. If its bytes were taken
    // over or appended to, the comparison below would show 9 or "[halb".
    writeBytes(dir / "Ben1.ini.tmp", "[ARTIKEL]\r\nSteuerschluessel=9\r\n[halb");

    TIniFile((dir / "Ben1.ini").string()).WriteInteger("ARTIKEL", "Steuerschluessel", 5);

    EXPECT_EQ(readBytes(dir / "Ben1.ini"), "[ARTIKEL]\r\nSteuerschluessel=5\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Whatever the cause, the caller sees one exception type, IniWriteError, with the same text naming
// the file.
TEST(IniFile, aWriteThatCannotBeDoneRaisesAndLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string original = "[ARTIKEL]\r\nSteuerschluessel=1\r\n";
    writeBytes(dir / "schreibgeschuetzt.ini", original);
    // On POSIX a rename needs write permission on the folder alone, so it would replace this file
    // without complaint. The refusal has to come from looking at the file itself.
    fs::permissions(dir / "schreibgeschuetzt.ini",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeBytes(dir / "normal.ini", original);
    fs::create_directory(dir / "ordner.ini");
    // The first three cases fail because of the path, the others because of the entry. A line
    // break in the value would start a new section, and the Chinese character has no place in code
    // page 1252. Key "[Steuerschluessel" with value "]" would make the line "[Steuerschluessel=]",
    // which reads as a section header.
    const struct {
        fs::path file;
        const char* key;
        const char* value;
    } cases[] = {
        {dir / "schreibgeschuetzt.ini", "Steuerschluessel", "9"},
        {dir / "fehlt" / "Ben3.ini", "Steuerschluessel", "9"},
        {dir / "ordner.ini", "Steuerschluessel", "9"},
        {dir / "normal.ini", "Steuerschluessel", "9\r\n[X]"},
        {dir / "normal.ini", "Steuerschluessel", "中"},
        // Keys that would read back as another key, a comment or no entry at all
        {dir / "normal.ini", "", "9"},
        {dir / "normal.ini", " Steuerschluessel", "9"},
        {dir / "normal.ini", "Steuer=schluessel", "9"},
        {dir / "normal.ini", ";Steuerschluessel", "9"},
        {dir / "normal.ini", "[Steuerschluessel", "]"},
    };
    for (const auto& c : cases) {
        TIniFile ini(c.file.string());
        try {
            ini.WriteString("ARTIKEL", c.key, c.value);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "no error for " << c.file << " key '" << c.key << "'";
        } catch (const IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "In " + c.file.string() + " kann nicht geschrieben werden");
        }
    }
    EXPECT_EQ(readBytes(dir / "schreibgeschuetzt.ini"), original);
    EXPECT_EQ(readBytes(dir / "normal.ini"), original);
    // A write creates a missing file but not a missing folder.
    EXPECT_FALSE(fs::exists(dir / "fehlt"));
    EXPECT_TRUE(fs::is_directory(dir / "ordner.ini"));
    // The three entries are the two settings files and the directory; a fourth would be a
    // temporary file from a refused write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Every call of an ini write passes the write observer: a fault or a kill at
// any of them leaves the old file or the new one, never a mix, and the next
// write completes the change and leaves no temporary file behind.
// A killed write runs in a forked child; a death test on Windows starts the
// test program anew, whose child would write a temporary folder of its own.
#ifdef _WIN32
constexpr bool KillsToo[] = {false};
#else
constexpr bool KillsToo[] = {false, true};
#endif

// A first run without faults records the sequence of calls; the loop then repeats the same write
// once for every position in it, with a fault or a kill there. A call added to the write later is
// covered without changing the test.
TEST(IniFile, aWriteFailingOrKilledAtAnyOfItsCallsLeavesTheOldOrTheNewFile) {
    TempDir dir;
    const fs::path file = dir / "Ben1.ini";
    const std::string before = "[ARTIKEL]\r\nSteuerschluessel=19\r\nBezeichnung=Gr\xfc\xdf"
                               "e\r\n";
    const std::string after = "[ARTIKEL]\r\nSteuerschluessel=16\r\nBezeichnung=Gr\xfc\xdf"
                              "e\r\n";
    const auto write = [&] { TIniFile(file.string()).WriteInteger("ARTIKEL", "Steuerschluessel", 16); };
    // The counter lives in the observer and starts at 0 with each installation. It is compared
    // before it is raised, so at = 0 hits the first call and at = 2 lets two calls pass.
    const auto faultAt = [](std::size_t at, bool kill) {
        setFileWriteObserver([at, kill, calls = std::size_t{0}](FileWrite, const fs::path& path) mutable {
            if (calls++ != at)
                return;
            if (kill)
                os::killThisProcess();
            throw FileError(path.filename().string(), "Ein-/Ausgabefehler");
        });
    };

    std::vector<FileWrite> calls;
    writeBytes(file, before);
    // This observer holds a reference to calls and would go on adding to it, so it is removed
    // right after the recorded write.
    setFileWriteObserver([&calls](FileWrite kind, const fs::path&) { calls.push_back(kind); });
    write();
    setFileWriteObserver({});
    ASSERT_EQ(readBytes(file), after);
    // Without these checks an observer that is never called would leave calls empty, and the loop
    // below would pass without testing anything.
    ASSERT_NE(std::find(calls.begin(), calls.end(), FileWrite::Write), calls.end());
    ASSERT_NE(std::find(calls.begin(), calls.end(), FileWrite::Rename), calls.end());

    for (std::size_t at = 0; at < calls.size(); ++at) {
        for (const bool kill : KillsToo) {
            SCOPED_TRACE((kill ? "killed before call " : "fault at call ") + std::to_string(at));
            writeBytes(file, before);
            if (kill) {
                // The statement runs in a child process, so the observer is set there and the
                // parent has none to clear. If the kill does not happen, the child ends with exit
                // code 0, which must not pass for KilledAtOnce.
                EXPECT_EXIT(
                    {
                        faultAt(at, true);
                        write();
                        std::exit(0);
                    },
                    test::KilledAtOnce, "");
            } else {
                faultAt(at, false);
                // Returning and raising IniWriteError are both accepted, since the bytes on disk
                // decide. Another exception type escapes and fails the test, so the FileError
                // thrown by the observer must not get through unchanged.
                try {
                    write();
                } catch (const IniWriteError&) {
                }
                setFileWriteObserver({});
            }
            const std::string left = readBytes(file);
            EXPECT_TRUE(left == before || left == after) << left;
            // This write runs without an observer on whatever the broken one left, the old file or
            // the new one, and has to end in the same state from both.
            write();
            EXPECT_EQ(readBytes(file), after);
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        }
    }
}

} // namespace
} // namespace zam
