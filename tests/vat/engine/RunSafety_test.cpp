// What keeps a run from doing damage: the run lock, the check before the
// first write, honest refusals, and the completion of a killed run.

#include "support/RunLockChild.h"
#include "tests/vat/RunTestSupport.h"

#include "platform/datanorm/DatanormStore.h"
#include "platform/paradox/ParadoxFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

// Kill points inside the run: the test's forked child dies right before its
// n-th write to a detail table file, as a SIGKILL there would leave it.
namespace {

int g_detailWritesLeft = 0; // armed when positive

bool IsDetailTableFile(int fd) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    std::string name = std::filesystem::path(std::string(target, static_cast<std::size_t>(n))).filename();
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "ARTPREIS.DB" || name == "ARTSTAFF.DB" || name == "ARTSTLST.DB" || name == "LEISTPOS.DB";
}

void DieBeforeTheChosenDetailWrite(int fd) {
    if (g_detailWritesLeft > 0 && IsDetailTableFile(fd) && --g_detailWritesLeft == 0)
        _exit(9);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    using Real = ssize_t (*)(int, const void*, size_t, off_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwrite"));
    DieBeforeTheChosenDetailWrite(fd);
    return real(fd, buf, n, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
    using Real = ssize_t (*)(int, const void*, size_t, off_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwrite64"));
    DieBeforeTheChosenDetailWrite(fd);
    return real(fd, buf, n, offset);
}

namespace zam {
namespace {

using namespace zam::test;

const char* const LockFile = "System/MWST-TOOL.LCK";

void PatchByte(const fs::path& file, std::size_t offset, std::uint8_t value) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
}

void ReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A user settings file of the tenant (password query on), by its name.
std::string SomeUserSettingsFile(const fs::path& tenantDir) {
    for (const auto& entry : fs::directory_iterator(tenantDir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name[0] == 'B' && entry.path().extension() == ".ini")
            return name;
    }
    throw std::runtime_error("no user settings file in " + tenantDir.string());
}

struct RefusalCase {
    const char* name;
    RunScope scope;
    // Damages the installation; returns the problem line the check must report.
    std::function<std::string(const fs::path& root)> damage;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase refusalCases[] = {
    {"tableWithoutWriteBits", RunScope::Full,
     [](const fs::path& root) {
         ReadOnly(root / "MAND002" / "ARTIKEL.DB");
         return "Mandant 2, ARTIKEL.DB: Datei ist schreibgeschützt (keine Schreibrechte)";
     }},
    {"taxKeyTableWithWriteProtectFlag", RunScope::SettingsOnly,
     [](const fs::path& root) {
         PatchByte(root / "MAND001" / "STSTEUER.DB", pxoffset::WriteProtected, 1);
         return "Mandant 1, STSTEUER.DB: Tabelle ist schreibgeschützt (Schreibschutz-Kennzeichen im "
                "Dateikopf)";
     }},
    {"taxKeyTableWithIndexRebuildFlag", RunScope::Full,
     [](const fs::path& root) {
         PatchByte(root / "MAND003" / "STSTEUER.DB", pxoffset::IndexUpdateRequired, 1);
         return "Mandant 3, STSTEUER.DB: Tabelle ist für einen Neuaufbau der Indizes gekennzeichnet";
     }},
    {"taxKeyTableWithoutWriteBits", RunScope::SettingsOnly,
     [](const fs::path& root) {
         ReadOnly(root / "MAND003" / "STSTEUER.DB");
         return "Mandant 3, STSTEUER.DB: Datei ist schreibgeschützt (keine Schreibrechte)";
     }},
    {"articlesWithTooHighARecordCount", RunScope::Full,
     [](const fs::path& root) {
         PatchByte(root / "MAND002" / "ARTIKEL.DB", pxoffset::RecordCount + 1, 0x7F);
         return "Mandant 2, ARTIKEL.DB: Tabelle ist beschädigt: Satzanzahl im Dateikopf passt nicht zu den "
                "Datenblöcken";
     }},
    {"articleIndexOutOfStep", RunScope::Full,
     [](const fs::path& root) {
         const fs::path px = root / "MAND001" / "ARTIKEL.PX";
         const std::string bytes = readBytes(px);
         const auto headerSize = static_cast<std::size_t>(static_cast<unsigned char>(bytes[2]) |
                                                          (static_cast<unsigned char>(bytes[3]) << 8));
         PatchByte(px, headerSize + BlockHeaderBytes + 3, 0x5A);
         return "Mandant 1, ARTIKEL.DB: Indexdatei ARTIKEL.PX passt nicht zu den Daten der Tabelle";
     }},
    {"datanormStoreThatIsNoDatabase", RunScope::Full,
     [](const fs::path& root) {
         writeBytes(root / "MAND002" / "Datanorm" / kDatanormFileName, std::string(8192, 'x'));
         return "Mandant 2, Artikel.tdbt: Datanorm-Datenbank kann nicht gelesen werden: Abfrage nicht "
                "möglich: "
                "file is not a database";
     }},
    {"workstationSettingsFileReadOnly", RunScope::SettingsOnly,
     [](const fs::path& root) {
         ReadOnly(root / "Programm" / "Privat" / "Ben2.ini");
         return "Mandant 2, Ben2.ini: Datei ist schreibgeschützt (keine Schreibrechte)";
     }},
    {"userSettingsFileReadOnly", RunScope::Full,
     [](const fs::path& root) {
         const std::string name = SomeUserSettingsFile(root / "MAND001");
         ReadOnly(root / "MAND001" / name);
         return "Mandant 1, " + name + ": Datei ist schreibgeschützt (keine Schreibrechte)";
     }},
    {"taxKeyIndexWithoutItsXFile", RunScope::Full,
     [](const fs::path& root) {
         fs::remove(root / "MAND001" / "STSTEUER.XG0");
         return "Mandant 1, STSTEUER.DB: Indexdatei STSTEUER.XG0 fehlt";
     }},
    {"taxKeyIndexWithoutItsYFile", RunScope::Full,
     [](const fs::path& root) {
         fs::remove(root / "MAND001" / "STSTEUER.YG0");
         return "Mandant 1, STSTEUER.DB: Indexdatei STSTEUER.YG0 fehlt";
     }},
    {"taxKeyTableWithoutThePercentIndex", RunScope::Full,
     [](const fs::path& root) {
         fs::remove(root / "MAND001" / "STSTEUER.XG0");
         fs::remove(root / "MAND001" / "STSTEUER.YG0");
         return "Mandant 1, STSTEUER.DB: Sekundärindex \"-Prozent\" fehlt (keine Indexdatei der Tabelle "
                "enthält ihn)";
     }},
    {"settingsTableMissing", RunScope::Full,
     [](const fs::path& root) {
         fs::remove(root / "MAND003" / "WARTVAR.DB");
         return "Mandant 3, WARTVAR.DB: Tabelle nicht gefunden";
     }},
};

class RefusalTest : public RunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, refusesBeforeTheFirstWriteNamingTenantFileAndCause) {
    const RefusalCase& c = GetParam();
    const std::string line = c.damage(m_root);
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(m_engine.Execute({1, 2, 3}, RunDirection::SwitchOver, c.scope));
    EXPECT_EQ(m_presenter->texts(Kind::Error), std::vector<std::string>{CheckProblemsText({line})});
    EXPECT_TRUE(m_script.shown.empty()) << "no key dialog: they create keys";
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{})
        << "not a byte of the installation changes";
    EXPECT_EQ(m_finished, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(refusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, oneMessageListsEveryProblemOfEveryTenant) {
    ReadOnly(m_root / "MAND002" / "STLOHN.DB");
    PatchByte(m_root / "MAND001" / "STSTEUER.DB", pxoffset::WriteProtected, 1);
    ReadOnly(m_root / "Programm" / "Privat" / "Ben4.ini");
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(m_engine.Execute({1, 2, 4}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(
        m_presenter->texts(Kind::Error),
        std::vector<std::string>{CheckProblemsText(
            {"Mandant 1, STSTEUER.DB: Tabelle ist schreibgeschützt (Schreibschutz-Kennzeichen im Dateikopf)",
             "Mandant 2, STLOHN.DB: Datei ist schreibgeschützt (keine Schreibrechte)",
             "Mandant 4, Ben4.ini: Datei ist schreibgeschützt (keine Schreibrechte)"})});
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{});
}

// The system directory on a small file system of its own, for as long as the
// object lives; its files are copied there and the directory is put back after.
class SmallSystemDisk {
public:
    explicit SmallSystemDisk(const fs::path& system)
        : m_system(system)
        , m_saved(fs::path(system) += ".saved") {
        fs::rename(m_system, m_saved);
        fs::create_directory(m_system);
        m_mounted = ::mount("tmpfs", m_system.c_str(), "tmpfs", 0, "size=256k") == 0;
        m_error = m_mounted ? "" : std::strerror(errno);
        if (m_mounted)
            for (const auto& entry : fs::directory_iterator(m_saved))
                fs::copy(entry.path(), m_system / entry.path().filename());
    }
    ~SmallSystemDisk() {
        if (m_mounted)
            ::umount2(m_system.c_str(), MNT_DETACH);
        fs::remove_all(m_system);
        fs::rename(m_saved, m_system);
    }
    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

private:
    fs::path m_system, m_saved;
    bool m_mounted = false;
    std::string m_error;
};

// The change journal lands in the system directory: without room for it the
// run refuses before anything is written.
TEST_F(RunTest, aDiskWithoutRoomForTheRunRefusesItBeforeTheFirstWrite) {
    const fs::path system = m_root / "System";
    SmallSystemDisk disk(system);
    if (!disk.Mounted())
        GTEST_SKIP() << "no file system of its own can be mounted here: " << disk.Error();
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(m_engine.Execute({1, 2, 3}, RunDirection::SwitchOver, RunScope::Full));
    const auto errors = m_presenter->texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Datenträger mit " + system.string() + ": zu wenig freier Speicherplatz"),
              std::string::npos)
        << errors[0];
    EXPECT_TRUE(m_script.shown.empty());
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{});
}

TEST_F(RunTest, aSettingsRunIsNotStoppedByTablesItDoesNotTouch) {
    ReadOnly(m_root / "MAND002" / "ARTIKEL.DB");
    fs::remove(m_root / "MAND002" / "WARTVAR.DB");
    const Snapshot before = TakeSnapshot(m_root);
    EXPECT_TRUE(m_engine.Execute({2}, RunDirection::SwitchOver, RunScope::SettingsOnly));
    ExpectRun(before, {0, true, {2}});
}

TEST_F(RunTest, theCheckWritesNothingAndKeepsTheWindowInformed) {
    const Files before = ReadFiles(m_root);
    int tableStarts = 0;
    m_engine.OnTableStart = [&] { ++tableStarts; };
    EXPECT_TRUE(m_engine.CheckRun(AllTenants(), RunScope::Full).empty());
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{});
    // 16 tables per tenant, WARTLEIST.DB only where the demo has it (not tenant 2).
    EXPECT_EQ(tableStarts, 6 * 16 - 1);
}

// A Datanorm store that exists but does not open is the tenant's conversion
// error in the run itself, not a tenant without Datanorm data.
TEST_F(RunTest, aDatanormStoreThatDoesNotOpenIsTheTenantsConversionError) {
    writeBytes(m_root / "MAND001" / "Datanorm" / kDatanormFileName, "keine Datenbank");
    m_main.SelectMandant(1);
    m_turboDB.OpenDatanormDatabase(m_main.GetMandantDir());
    m_engine.ConvertMasterData(1, 1, 99, 19, 16);
    EXPECT_EQ(m_presenter->texts(Kind::Error),
              std::vector<std::string>{"Fehler bei Umwandlung von Mandant 1"});
    EXPECT_EQ(m_engine.ReportedErrors(), 1);
}

std::string HolderLine(const std::string& lockFile, const std::string& key) {
    const std::string text = readBytes(lockFile);
    const auto at = text.find(key + "=");
    return text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
}

std::string StartText(const std::string& start) {
    return "am " + start.substr(0, start.find(' ')) + " um " + start.substr(start.find(' ') + 1) + " Uhr";
}

TEST_F(RunTest, aRunWhileAnotherHoldsTheLockRefusesNamingItsWorkstationAndStart) {
    LockingChild other(m_root / "System", false);
    ASSERT_TRUE(other.Acquired());
    const std::string lockFile = (m_root / LockFile).string();
    const Files before = ReadFiles(m_root);
    EXPECT_FALSE(m_engine.Execute({1, 2}, RunDirection::SwitchOver, RunScope::Full));
    EXPECT_EQ(m_presenter->texts(Kind::Error),
              std::vector<std::string>{"Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation \"" +
                                       HolderLine(lockFile, "Workstation") + "\" (Benutzer " +
                                       HolderLine(lockFile, "Benutzer") + ", gestartet " +
                                       StartText(HolderLine(lockFile, "Start")) +
                                       ").\n\nEs kann nur eine Umstellung zur Zeit laufen. Es wurde nichts "
                                       "geändert."});
    EXPECT_TRUE(m_script.shown.empty());
    EXPECT_EQ(ChangedFiles(before, ReadFiles(m_root)), std::vector<std::string>{});
}

TEST_F(RunTest, theLockOfAKilledRunIsTakenOverWithANoteAndRemovedAfterTheRun) {
    { LockingChild killed(m_root / "System", true); }
    const std::string lockFile = (m_root / LockFile).string();
    const std::string notice = "Es wurde eine unterbrochene Umstellung gefunden (Workstation \"" +
                               HolderLine(lockFile, "Workstation") + "\", gestartet " +
                               StartText(HolderLine(lockFile, "Start")) +
                               ").\n\nSie wird jetzt vervollständigt.";
    const Snapshot before = TakeSnapshot(m_root);
    ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
    const auto infos = m_presenter->texts(Kind::Info);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.front(), notice);
    ExpectRun(before, {0, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_FALSE(fs::exists(lockFile));
}

// A run killed at a chosen point and the run after it end where one
// uninterrupted run ends: the same records, the same bytes of every table,
// index and settings file (the Datanorm store by its records).
class CompletionTest : public RunTest {
protected:
    static void SetUpTestSuite() {
        s_reference = new TempDir;
        makeDemoInstallation({s_reference->path(), 6, 40, 60, 7});
        TDMMain main;
        TDMTurboDB turboDB;
        TDMMwSt engine(main, turboDB);
        DialogScript script;
        engine.DialogFactory = [&] { return std::make_unique<ScriptedDialog>(script); };
        main.DataModuleCreate((s_reference->path() / "Programm").string());
        RecordCounter records;
        engine.OnProgress = [&](int total, int current, std::int32_t, const std::string& table, long double,
                                long double) { records.Count(total, current, table); };
        const auto previous = MsgTools().SetPresenter(std::make_shared<ScriptedPresenter>());
        const bool done = engine.Execute({1, 2, 3, 4, 5, 6}, RunDirection::SwitchOver, RunScope::Full);
        MsgTools().SetPresenter(previous);
        if (!done)
            throw std::runtime_error("the reference run failed");
        s_records = records.Records();
    }
    static void TearDownTestSuite() { delete s_reference; }

    // A fresh installation and fresh messages for the next kill point.
    void Restart() {
        TearDown();
        m_presenter = std::make_shared<ScriptedPresenter>();
        SetUp();
    }

    // Runs the conversion in a child process that `arm` prepares to die.
    void KilledRun(const std::function<void()>& arm) {
        const pid_t child = fork();
        if (child == 0) {
            arm();
            m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9) << "the child died at its kill point";
    }

    void ExpectCompletedLikeOneRun() {
        ASSERT_TRUE(m_engine.Execute(AllTenants(), RunDirection::SwitchOver, RunScope::Full));
        const auto infos = m_presenter->texts(Kind::Info);
        ASSERT_FALSE(infos.empty());
        EXPECT_EQ(infos.front().rfind("Es wurde eine unterbrochene Umstellung gefunden", 0), 0u)
            << infos.front();
        EXPECT_TRUE(m_presenter->texts(Kind::Error).empty()) << Lines(m_presenter->texts(Kind::Error));

        const Snapshot completed = TakeSnapshot(m_root);
        const Snapshot reference = TakeSnapshot(s_reference->path());
        for (const auto& [number, tenant] : reference.tenants)
            for (const auto& [table, data] : tenant.tables)
                EXPECT_TRUE(completed.tenants.at(number).tables.at(table) == data)
                    << "Mandant " << number << ", " << table;
        Files completedFiles = completed.files, referenceFiles = reference.files;
        for (Files* files : {&completedFiles, &referenceFiles})
            std::erase_if(*files, [](const auto& entry) {
                return entry.first == "Programm/VARNEX.INI" ||
                       entry.first.find("/Datanorm/") != std::string::npos ||
                       entry.first.find("/MwSt-Protokolle/") != std::string::npos;
            });
        ASSERT_EQ(completedFiles.size(), referenceFiles.size());
        for (const auto& [path, bytes] : referenceFiles)
            EXPECT_TRUE(completedFiles.at(path) == bytes) << path;
    }

    static TempDir* s_reference;
    static int s_records; // that the reference run reported
};

TempDir* CompletionTest::s_reference = nullptr;
int CompletionTest::s_records = 0;

TEST_F(CompletionTest, aRunKilledAfterAnyRecordIsCompletedByTheNext) {
    const int total = s_records;
    ASSERT_GT(total, 100);
    for (const int killAt : {1, total / 7, total / 3, total / 2, 2 * total / 3, total - 1}) {
        SCOPED_TRACE("killed after record " + std::to_string(killAt) + " of " + std::to_string(total));
        Restart();
        KilledRun([&] {
            m_engine.OnProgress = [killAt, records = RecordCounter()](int total, int current, std::int32_t,
                                                                      const std::string& table, long double,
                                                                      long double) mutable {
                if (records.Count(total, current, table) && records.Records() == killAt)
                    _exit(9);
            };
        });
        ExpectCompletedLikeOneRun();
    }
}

// Between an article's detail records and the article itself: the details
// come first, so the article's old key still marks the unfinished work.
TEST_F(CompletionTest, aRunKilledAmongAnArticlesDetailsIsCompletedByTheNext) {
    for (const int killAt : {1, 2, 3, 8, 25, 70}) {
        SCOPED_TRACE("killed before detail write " + std::to_string(killAt));
        Restart();
        KilledRun([killAt] { g_detailWritesLeft = killAt; });
        ExpectCompletedLikeOneRun();
    }
}

} // namespace
} // namespace zam
