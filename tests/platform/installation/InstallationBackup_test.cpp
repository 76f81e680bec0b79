/*
 * Runs MakeBackup, CheckBackup and RestoreBackup on a small installation that is built anew in a
 * temporary folder for each test. The fixture keeps the expected bytes of the source files in one
 * map, from which it writes them, lists what to back up and compares the present state. A backup
 * is a folder below the target with the copies and a manifest; RestoreBackup takes the manifest
 * that CheckBackup returns, so the check comes first. Refusals are told apart by a part of the
 * BackupError text.
 */
#include "support/TempDir.h"
#include "tools/Text.h"

#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/installation/InstallationBackup.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Looks at one level, not into subdirectories. The order of a directory_iterator is unspecified,
// so the tests use the number of entries and not their sequence.
std::vector<fs::path> entriesOf(const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir))
        entries.push_back(entry.path());
    return entries;
}

// Two roots as an installation has them: the installation directory and a
// program directory elsewhere, with a file each and one in a subdirectory.
class InstallationBackupTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths, roots and original below are initialised from it in
    // the order of declaration.
    TempDir tmp;
    fs::path inst = tmp / "Installation";
    fs::path prog = tmp / "Arbeitsplatz";
    fs::path target = tmp / "Sicherungen";
    // One root ends in a separator and the other does not. The manifest has to show both alike, as
    // in Installation/MAND001/ARTIKEL.DB without a doubled slash.
    BackupRoots roots = {{"Installation", inst.string() + "/"}, {"Arbeitsplatz", prog}};
    // The sizes run from 3 bytes to 70004. The largest file ends in bytes that differ from the
    // rest, so a copy that is cut off or ends in the wrong place does not compare equal.
    std::map<fs::path, std::string> original = {
        {inst / "System" / "STMAND.DB", std::string(3000, 'S')},
        {inst / "MAND001" / "ARTIKEL.DB", "abc"},
        {inst / "MAND001" / "Datanorm" / "Artikel.tdbt", std::string(70000, '\x01') + "Ende"},
        {prog / "Privat" / "Ben001.ini", "[Steuer]\nSchluessel=1\n"},
    };

    void SetUp() override {
        for (const auto& [file, bytes] : original) {
            fs::create_directories(file.parent_path());
            writeBytes(file, bytes);
        }
        fs::create_directories(target);
    }

    std::vector<fs::path> files() const {
        std::vector<fs::path> list;
        for (const auto& [file, bytes] : original)
            list.push_back(file);
        return list;
    }

    // Reads the same paths that original has, so the two maps can be compared directly. Additional
    // files do not show up here and need a check of their own.
    std::map<fs::path, std::string> current() const {
        std::map<fs::path, std::string> now;
        for (const auto& [file, bytes] : original)
            now[file] = readBytes(file);
        return now;
    }
};

TEST_F(InstallationBackupTest, backupListsEveryFileAndRestorePutsBackTheBytesAndDropsRecoveryFiles) {
    const fs::path folder = MakeBackup(target, roots, files());
    EXPECT_EQ(folder.parent_path(), target);
    // rfind with position 0 looks at the start of the name alone, so this tests the prefix and
    // leaves the rest of the folder name open.
    EXPECT_EQ(folder.filename().string().rfind("MwSt-Sicherung_", 0), 0u) << folder;
    EXPECT_EQ(readBytes(folder / "Installation" / "MAND001" / "ARTIKEL.DB"), "abc");
    EXPECT_EQ(readBytes(folder / "Arbeitsplatz" / "Privat" / "Ben001.ini"),
              original[prog / "Privat" / "Ben001.ini"]);
    const std::string manifest = readBytes(folder / BackupManifest::FileName);
    // A manifest line has the SHA-256 digest, the size and the path below the root's label, here
    // for the 3 bytes "abc". The path is written with '/' on Windows as well.
    EXPECT_NE(manifest.find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 "
                            "Installation/MAND001/ARTIKEL.DB\n"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("Dateien: 4\n"), std::string::npos) << manifest;

    // Later work: changed and shortened files, and the recovery records of an
    // interrupted change that the next opening would apply over the restore.
    writeBytes(inst / "MAND001" / "ARTIKEL.DB", "xyz");
    // The file shrinks from 70004 bytes to 4 and the next one is deleted, so the restore has to
    // replace, lengthen and create files.
    writeBytes(inst / "MAND001" / "Datanorm" / "Artikel.tdbt", "kurz");
    fs::remove(prog / "Privat" / "Ben001.ini");
    writeBytes(inst / "MAND001" / "ARTIKEL.DB-undo", "undo");
    writeBytes(inst / "MAND001" / "Datanorm" / "Artikel.tdbt-wal", "wal");

    const BackupManifest checked = CheckBackup(folder, roots);
    EXPECT_EQ(checked.entries.size(), 4u);
    RestoreBackup(folder, checked, roots);
    EXPECT_EQ(current(), original);
    EXPECT_FALSE(fs::exists(inst / "MAND001" / "ARTIKEL.DB-undo"));
    EXPECT_FALSE(fs::exists(inst / "MAND001" / "Datanorm" / "Artikel.tdbt-wal"));
    // What remains is ARTIKEL.DB and the folder Datanorm.
    EXPECT_EQ(entriesOf(inst / "MAND001").size(), 2u); // no temporary file left
}

// Each damage is refused by the check before anything is written, naming what is wrong.
TEST_F(InstallationBackupTest, checkRefusesDamagedIncompleteForeignOrEscapingBackups) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& folder)> damage;
        std::string named; // part of the refusal
    };
    // Replaces the first occurrence of a text in the manifest. The ASSERT leaves just this lambda;
    // the backup then stays undamaged, and the test goes on to report it as accepted.
    const auto rewriteManifest = [](const fs::path& folder, const std::string& from, const std::string& to) {
        std::string text = readBytes(folder / BackupManifest::FileName);
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        writeBytes(folder / BackupManifest::FileName, text);
    };
    const std::string article = "Installation/MAND001/ARTIKEL.DB";
    const std::string shownArticle = os::displayPath(utf8Path(article)); // with '\\' on Windows
    // "abd" keeps the size of 3 bytes, so the digest alone can reveal it, while "ab" also differs
    // in size. The path cases swap one path for another and leave the count at 4, so the refusal
    // has to come from the path and not from the number of files.
    const Case cases[] = {
        {"changed byte", [&](const fs::path& f) { writeBytes(f / article, "abd"); }, shownArticle},
        {"shortened", [&](const fs::path& f) { writeBytes(f / article, "ab"); }, shownArticle},
        {"missing file", [&](const fs::path& f) { fs::remove(f / article); }, shownArticle},
        {"no manifest (unfinished)", [&](const fs::path& f) { fs::remove(f / BackupManifest::FileName); },
         BackupManifest::FileName},
        {"garbled manifest", [&](const fs::path& f) { rewriteManifest(f, "Dateien: 4", "Dateien: 5"); },
         "beschädigt"},
        {"other installation",
         [&](const fs::path& f) {
             // The manifest records the directory behind each root's label. A different directory
             // there means the backup belongs to another installation, and the refusal names that
             // directory.
             rewriteManifest(f, "Installation: " + inst.string(), "Installation: /anderswo");
         },
         os::displayPath(utf8Path("/anderswo"))},
        {"parent step",
         [&](const fs::path& f) { rewriteManifest(f, article, "Installation/../../etc/passwd"); },
         "unzulässigen Pfad \"" + os::displayPath(utf8Path("Installation/../../etc/passwd")) + "\""},
        {"absolute path", [&](const fs::path& f) { rewriteManifest(f, article, "/etc/passwd"); },
         "unzulässigen Pfad \"" + os::displayPath(utf8Path("/etc/passwd")) + "\""},
        {"unknown root", [&](const fs::path& f) { rewriteManifest(f, article, "Woanders/ARTIKEL.DB"); },
         "unzulässigen Pfad \"" + os::displayPath(utf8Path("Woanders/ARTIKEL.DB")) + "\""},
        {"root itself", [&](const fs::path& f) { rewriteManifest(f, article, "Installation"); },
         "unzulässigen Pfad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case damages a backup of its own, which is removed at the end of the round.
        const fs::path folder = MakeBackup(target, roots, files());
        c.damage(folder);
        try {
            CheckBackup(folder, roots);
            ADD_FAILURE() << "accepted";
        } catch (const BackupError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        fs::remove_all(folder);
    }
    // Neither the backups nor the refused checks may have touched the source files.
    EXPECT_EQ(current(), original);
}

// A backup that fails after copying leaves no folder that could pass for one.
TEST_F(InstallationBackupTest, aFailedBackupLeavesNothingBehind) {
    // The fault comes at the first sync and is a TableError, so MakeBackup has to remove what it
    // has begun and pass the failure on as a BackupError.
    setFileWriteObserver([](FileWrite kind, const fs::path& file) {
        if (kind == FileWrite::Sync)
            throw TableError(file.filename().string(), "Ein-/Ausgabefehler");
    });
    EXPECT_THROW(MakeBackup(target, roots, files()), BackupError);
    setFileWriteObserver({});
    EXPECT_TRUE(entriesOf(target).empty());
}

TEST_F(InstallationBackupTest, aFolderInsideWhatIsBackedUpIsRefused) {
    try {
        // The target lies below the root Installation, so the backup would become part of what it
        // backs up. The single entry counted at the end is Artikel.tdbt: the refusal comes before
        // a folder is created.
        MakeBackup(inst / "MAND001" / "Datanorm", roots, files());
        ADD_FAILURE() << "accepted";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("selbst gesichert"), std::string::npos) << e.what();
    }
    EXPECT_EQ(entriesOf(inst / "MAND001" / "Datanorm").size(), 1u);
}

// The target on a small file system of its own, for as long as the object lives.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& dir)
        : m_dir(dir) {
#ifdef __linux__
        // size=64k gives 65536 bytes. Mounting needs privileges that a test run often lacks; a
        // failure is therefore kept for Mounted and Error instead of being raised.
        m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=64k") == 0;
        m_error = m_mounted ? "" : std::strerror(errno);
#else
        m_error = "only Linux mounts one here";
#endif
    }
    ~SmallDisk() {
#ifdef __linux__
        // MNT_DETACH takes the file system out of the directory tree even while something still
        // uses it. Without the unmount TempDir would meet a mount point when it clears its folder.
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
#endif
    }
    bool Mounted() const {
        return m_mounted;
    }
    const std::string& Error() const {
        return m_error;
    }

private:
    fs::path m_dir;
    bool m_mounted = false;
    std::string m_error;
};

TEST_F(InstallationBackupTest, aDiskWithoutRoomIsRefusedBeforeCopying) {
    // Declared in the test body, so it is unmounted before the fixture's temporary folder is
    // destroyed.
    SmallDisk disk(target);
    if (!disk.Mounted())
        GTEST_SKIP() << "no file system of its own can be mounted here: " << disk.Error();
    // This file alone, at 100000 bytes, exceeds the 65536 of the disk.
    writeBytes(inst / "MAND001" / "ARTIKEL.DB", std::string(100000, 'A'));
    try {
        MakeBackup(target, roots, files());
        ADD_FAILURE() << "accepted";
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("zu wenig freier Speicherplatz"), std::string::npos) << e.what();
    }
    // An empty target shows that the space was checked ahead of the first copy or that nothing of
    // an attempt was left.
    EXPECT_TRUE(entriesOf(target).empty());
}

} // namespace
} // namespace zam
