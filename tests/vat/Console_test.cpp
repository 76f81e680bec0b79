/*
 * Runs the console program as a child process on a generated installation in a temporary directory
 * and checks its exit status, its two output streams and the files it leaves behind. Each test
 * builds its installation, records the state as a Snapshot or as Files, runs the program through
 * the shell and records the state again. CheckConversion then compares two snapshots with the
 * computed result of a run, while ChangedFiles shows that a refused run touched nothing. The
 * statuses tell the outcomes apart: 0 for success, 1 for a refusal, 2 for wrong usage and 3 for an
 * error during conversion.
 */
#include "InstallationSnapshot.h"
#include "RunLockChild.h"

#include "demo/DemoInstallation.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;

// The status stays -1 for a child that did not exit normally, so a crash cannot pass for one of
// the program's own statuses.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps line ends and table bytes unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// Runs the built console program with its standard input not a terminal.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes running side by side out of each other's
        // directories.
        m_root = fs::temp_directory_path() / ("zam-konsole-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    void MakeInstallation() { makeDemoInstallation({m_root / "inst", 6, 30, 40, 3}); }
    fs::path Installation() const { return m_root / "inst"; }

    Outcome Run(const std::string& args) const {
        // Every call overwrites these two files. The Outcome holds their contents, so earlier
        // outcomes stay valid after later runs.
        const fs::path out = m_root / "out.txt", err = m_root / "err.txt";
        // The arguments go to the shell unquoted, so callers must put quotes around paths
        // themselves. Input from /dev/null is what makes standard input no terminal.
        const std::string command = std::string("'") + ZAM_BIN_DIR + "/mwst-konsole' " + args +
                                    " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not the exit code, so the code has to be extracted
        // with the macros from sys/wait.h.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }

    std::string ProgramDir() const {
        // The trailing space lets callers append the next option directly.
        return "--program-dir '" + (Installation() / "Programm").string() + "' ";
    }

    fs::path m_root;
};

TEST_F(ConsoleTest, wrongUsageEndsWithStatusTwo) {
    // In turn: no arguments, a missing tenant list, a list with a non-number, an extra --frage, a
    // repeated --yes, and --restore combined with --tenants. Each must print the usage text to the
    // error stream.
    for (const char* args : {"", "--tenants", "--tenants 1,x", "--tenants 1 --frage",
                             "--yes --yes --tenants 1", "--restore x --tenants 1"}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << args;
        EXPECT_NE(o.err.find("Aufruf: mwst-konsole"), std::string::npos) << args;
    }
}

TEST_F(ConsoleTest, refusesWithoutTerminalOrWithoutInstallation) {
    // Neither run has an installation under m_root. Without --yes the program must already stop
    // because nobody can answer its questions; with --yes it gets as far as the missing settings
    // file.
    const Outcome noTerminal = Run("--program-dir '" + m_root.string() + "' --tenants all");
    EXPECT_EQ(noTerminal.status, 1);
    EXPECT_NE(noTerminal.err.find("--yes"), std::string::npos) << noTerminal.err;

    const Outcome noIni = Run("--yes --program-dir '" + m_root.string() + "' --tenants all");
    EXPECT_EQ(noIni.status, 1);
    EXPECT_NE(noIni.out.find("Die Datei \"varnex.ini\" wurde nicht gefunden."), std::string::npos)
        << noIni.out;
}

TEST_F(ConsoleTest, switchesTheDemoInstallationOverAndBack) {
    MakeInstallation();
    const Snapshot original = TakeSnapshot(Installation());
    // --yes is needed because the child has no terminal. The questions still appear in the
    // standard output, where they are checked below, while the announcement per tenant goes to the
    // error stream.
    const Outcome over = Run("--yes " + ProgramDir() + "--tenants all");
    ASSERT_EQ(over.status, 0) << over.out << over.err;
    EXPECT_NE(over.err.find("Mandant 1: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt"),
              std::string::npos)
        << over.err;
    for (const char* question : {"Haben Sie eine Datensicherung", "Mehrwertsteuer-Umstellung starten?",
                                 "HINWEIS:", "Bitte überprüfen Sie unter Stammdaten - Steuerschlüssel"})
        EXPECT_NE(over.out.find(question), std::string::npos) << question;
    // This snapshot is the result of the first run and also the starting point for checking the
    // way back.
    const Snapshot switchedOver = TakeSnapshot(Installation());
    auto differences =
        CheckConversion(Installation(), original, switchedOver, {0, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_TRUE(differences.empty()) << Lines(differences);

    // After the run, what it changed per tenant and table, and where its journal lies.
    for (const char* summary : {"\nMandant 1, ARTIKEL.DB: ", ", STSTEUER.DB: ",
                                "Protokoll der Änderungen:\n"})
        EXPECT_NE(over.out.find(summary), std::string::npos) << summary << "\n" << over.out;
    EXPECT_NE(over.out.find((Installation() / "System" / "MwSt-Protokolle").string()), std::string::npos);

    // The way back is checked against a result computed from the switched-over state, not against
    // the original. The two can differ, as keys created for 16% and 5% remain in the tax key
    // table.
    const Outcome back = Run("--yes --back " + ProgramDir() + "--tenants all");
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_NE(back.out.find("Umstellung beendet."), std::string::npos);
    EXPECT_NE(back.out.find("\nMandant 1, ARTIKEL.DB: "), std::string::npos) << back.out;
    differences = CheckConversion(Installation(), switchedOver, TakeSnapshot(Installation()),
                                  {1, false, {1, 2, 3, 4, 5, 6}});
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

// The backup before a real run puts every file back byte for byte; a backup
// whose copy was damaged is refused, naming the file, before anything is written.
TEST_F(ConsoleTest, aBackupBeforeTheRunRestoresEveryFileAndADamagedOneIsRefused) {
    MakeInstallation();
    const fs::path backups = m_root / "Sicherungen";
    fs::create_directories(backups);
    const Files before = ReadFiles(Installation());
    const Outcome run = Run("--yes " + ProgramDir() + "--tenants 1,3 --backup '" + backups.string() + "'");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // If the backup message is missing, find returns npos, which is less than nothing, so the
    // check fails then too. The backup has to be finished and verified before the user is asked
    // about one.
    EXPECT_LT(run.out.find("Die Datensicherung ist angelegt und geprüft"),
              run.out.find("Haben Sie eine Datensicherung"))
        << run.out;
    // The directory was empty before the run, so its first entry is the backup folder just made.
    const fs::directory_iterator entry(backups);
    ASSERT_NE(entry, fs::directory_iterator());
    const fs::path folder = entry->path();
    const Files afterRun = ReadFiles(Installation());
    // Without a real change here, the restore below would prove nothing.
    ASSERT_FALSE(ChangedFiles(before, afterRun).empty());

    const fs::path copy = folder / "Installation" / "MAND001" / "ARTIKEL.DB";
    const std::string copied = Slurp(copy);
    std::string damaged = copied;
    // Flipping one bit in the middle keeps the file's size, so the damage can only be noticed by
    // looking at the contents.
    damaged[damaged.size() / 2] ^= 1;
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << damaged;
    const std::string restore = "--yes " + ProgramDir() + "--restore '" + folder.string() + "'";
    const Outcome refused = Run(restore);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Installation/MAND001/ARTIKEL.DB\" der Datensicherung"), std::string::npos)
        << refused.out;
    // The comparison is with the state after the run: a refused restore must leave the converted
    // files as they are, not half restored.
    EXPECT_EQ(ChangedFiles(afterRun, ReadFiles(Installation())), std::vector<std::string>{});

    // With the original bytes back in the copy, the very same command has to succeed, which shows
    // that the flipped bit alone caused the refusal.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << copied;
    const Outcome restored = Run(restore);
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    // Every file is as before the run; only the run's journal is left.
    const std::vector<std::string> changed = ChangedFiles(before, ReadFiles(Installation()));
    ASSERT_EQ(changed.size(), 1u) << Lines(changed);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(changed[0].rfind("System/MwSt-Protokolle/", 0), 0u) << changed[0];
}

TEST_F(ConsoleTest, stopsBeforeConvertingWhenKeysWouldBeRefusedOrATenantIsUnknown) {
    MakeInstallation();
    const Snapshot before = TakeSnapshot(Installation());
    // Switching back an installation never switched over: tenant 1 has no 16% key.
    const Outcome back = Run("--yes --back " + ProgramDir() + "--tenants 1,5");
    EXPECT_EQ(back.status, 1) << back.out << back.err;
    EXPECT_NE(back.out.find("Kein Mehrwertsteuerschlüssel für 16,00% gefunden."), std::string::npos)
        << back.out;
    EXPECT_NE(back.out.find("Umstellung abgebrochen."), std::string::npos) << back.out;
    // One unknown number spoils the whole list: the status is that of wrong usage although tenant
    // 1 exists.
    const Outcome unknown = Run("--yes " + ProgramDir() + "--tenants 1,9");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("Mandant 9 ist nicht vorhanden."), std::string::npos) << unknown.err;
    // Tenant 1 has its 19% and 7% keys already: the refused run created nothing.
    const auto differences =
        CheckConversion(Installation(), before, TakeSnapshot(Installation()), {1, false, {}, {1}});
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

TEST_F(ConsoleTest, aConversionErrorEndsWithStatusThree) {
    MakeInstallation();
    // The service table loses a net price field that the conversion calculates from. The run
    // therefore starts and fails midway, which gives status 3 instead of the 1 of a refusal
    // beforehand.
    DropField(Installation() / "MAND001" / "LEISTUNG.DB", "Pos VK Netto");
    const Outcome o = Run("--yes " + ProgramDir() + "--tenants 1");
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_NE((o.out + o.err).find("Fehler bei Umwandlung von Mandant 1"), std::string::npos) << o.out << o.err;
}

// Replaces the whole mode, so the owner loses write permission too. TearDown can still delete the
// file, since on POSIX systems that depends on the directory's permissions.
void ReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ConsoleTest, aReadOnlySettingsFileRefusesTheRunBeforeAnyWrite) {
    MakeInstallation();
    ReadOnly(Installation() / "Programm" / "Privat" / "Ben1.ini");
    const Files before = ReadFiles(Installation());
    const Outcome o = Run("--yes " + ProgramDir() + "--tenants 1");
    // Status 1 and not 3: the missing permission has to be found before the conversion starts, and
    // the byte comparison below confirms it.
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("Mandant 1, Ben1.ini: Datei ist schreibgeschützt (keine Schreibrechte)"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("Umstellung abgebrochen."), std::string::npos) << o.out;
    EXPECT_EQ(ChangedFiles(before, ReadFiles(Installation())), std::vector<std::string>{});
}

TEST_F(ConsoleTest, checkOnlyReportsTheProblemsOfTheChosenTenantsAndWritesNothing) {
    MakeInstallation();
    // The check needs no --yes although standard input is no terminal.
    const Outcome fine = Run(ProgramDir() + "--check");
    EXPECT_EQ(fine.status, 0) << fine.out << fine.err;
    EXPECT_NE(fine.out.find("Prüfung ohne Befund: die Umstellung ist möglich."), std::string::npos) << fine.out;

    // Tenant 3 gets a read-only table, tenant 5 a read-only companion file. The latter is reported
    // under its table, STSTEUER.DB, followed by the name of the file itself.
    ReadOnly(Installation() / "MAND003" / "ARTIKEL.DB");
    ReadOnly(Installation() / "MAND005" / "STSTEUER.YG0");
    const Files damaged = ReadFiles(Installation());
    const Outcome found = Run(ProgramDir() + "--check --tenants 3,5");
    EXPECT_EQ(found.status, 1) << found.out << found.err;
    // The whole output is compared, so an extra line, a missing one or another order of tenants
    // fails the test.
    EXPECT_EQ(found.out, "Die Prüfung hat Probleme gefunden:\n"
                         "Mandant 3, ARTIKEL.DB: Datei ist schreibgeschützt (keine Schreibrechte)\n"
                         "Mandant 5, STSTEUER.DB: STSTEUER.YG0: Datei ist schreibgeschützt (keine Schreibrechte)\n");
    EXPECT_EQ(Run(ProgramDir() + "--check --tenants 1,2").status, 0) << "the damage lies elsewhere";
    EXPECT_EQ(ChangedFiles(damaged, ReadFiles(Installation())), std::vector<std::string>{}) << "no byte written, no lock file left";

    // A live run elsewhere: the check keeps out of its way and names it.
    test::LockingChild live(Installation() / "System", false);
    // The child lives until the end of the test and so holds the lock during the check. If it did
    // not get the lock, the refusal below could not be tested.
    ASSERT_TRUE(live.Acquired());
    // Recorded only once the lock is held, so that files belonging to the child do not count as
    // changes made by the check.
    const Files duringRun = ReadFiles(Installation());
    const Outcome refused = Run(ProgramDir() + "--check --tenants 1,2");
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("Die Mehrwertsteuer-Umstellung läuft bereits auf der Workstation"), std::string::npos)
        << refused.out;
    EXPECT_EQ(ChangedFiles(duringRun, ReadFiles(Installation())), std::vector<std::string>{});
}

std::string HostName() {
    // The buffer is zeroed and its last byte is withheld from gethostname, so the name ends with a
    // null even if it is cut off.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Two workstations starting at the same moment: one run converts, the other
// refuses naming the first; never a second key or a record converted twice.
TEST_F(ConsoleTest, twoRunsStartedTogetherConvertOnceAndTheSecondNamesTheFirst) {
    // Both runs happen on this machine, so whichever is refused must name this host.
    const std::string refusal = "läuft bereits auf der Workstation \"" + HostName() + "\"";
    int refusals = 0;
    // Whether two runs overlap is a matter of timing. Refusals are therefore counted over ten
    // trials, and a single trial may go without one.
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(Installation());
        MakeInstallation();
        const Snapshot before = TakeSnapshot(Installation());
        const std::string run = "'" + std::string(ZAM_BIN_DIR) + "/mwst-konsole' --yes " + ProgramDir() +
                                "--tenants all </dev/null";
        std::string command;
        // Each run sits in a background subshell that writes the exit status to a file of its own,
        // because a plain wait returns 0 whatever the runs returned. The shell's own status thus
        // says nothing about them.
        for (const char* n : {"1", "2"})
            command += "(" + run + " >'" + (m_root / ("out" + std::string(n))).string() + "' 2>&1; echo $? >'" +
                       (m_root / ("status" + std::string(n))).string() + "') & ";
        ASSERT_EQ(std::system((command + "wait").c_str()), 0);
        int converted = 0;
        for (const char* n : {"1", "2"}) {
            const int status = std::stoi(Slurp(m_root / ("status" + std::string(n))));
            const std::string out = Slurp(m_root / ("out" + std::string(n)));
            // Status 1 counts as a refusal only together with the expected message; with other
            // output it is a failure.
            if (status == 1 && out.find(refusal) != std::string::npos)
                ++refusals;
            else if (status == 0)
                ++converted;
            else
                ADD_FAILURE() << "status " << status << "\n" << out;
        }
        // Both runs may succeed if one ended before the other began. The tables must then still
        // match a single conversion.
        EXPECT_GE(converted, 1);
        const auto differences =
            CheckConversion(Installation(), before, TakeSnapshot(Installation()), {0, false, {1, 2, 3, 4, 5, 6}});
        EXPECT_TRUE(differences.empty()) << Lines(differences);
        // The lock file must be gone whichever run finished last.
        EXPECT_FALSE(fs::exists(Installation() / "System" / "MWST-TOOL.LCK"));
    }
    EXPECT_GT(refusals, 0) << "the runs overlapped at least once";
}

} // namespace
} // namespace zam
