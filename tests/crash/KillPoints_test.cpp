// Kills a task of the console program (a switch-over, an undo from its
// journal, a restore from a backup) just before each of its write calls in
// turn (through the preloaded kill hook), lets the same task run again to
// complete the work and compares the installation with the result of one
// uninterrupted run of the task.

#include "ChildProcess.h"
#include "support/DemoInstallations.h"
#include "support/InstallationSnapshot.h"
#include "support/TempDir.h"

#include "demo/DemoInstallation.h"
#include "platform/installation/InstallationBackup.h"
#include "vat/journal/ChangeJournal.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

namespace zam::test {
namespace {

namespace fs = std::filesystem;

// Two tenants with tax keys to create, settings files and Datanorm stores, and
// few records, so that a kill at every call stays affordable.
DemoOptions SmallInstallation(const fs::path& directory) {
    DemoOptions options;
    options.directory = directory;
    options.tenants = 2;
    options.articles = 5;
    options.datanormArticles = 5;
    return options;
}

struct KillPoint {
    int number = 0;   // 1-based position among the counted calls
    std::string call; // "pwrite", "rename", ...
    std::string path; // relative to the installation where it lies inside
};

// The last lines of a run's output, where its error stands.
std::string Tail(const std::string& text, std::size_t count = 4) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
    return tail;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

// The console program's command line for the installation, answering every question with yes.
std::vector<std::string> Konsole(const fs::path& installation, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {ZAM_KONSOLE, "--program-dir", (installation / "Programm").string(), "--yes"});
    return arguments;
}

bool Succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunOrThrow(const std::vector<std::string>& arguments, const fs::path& output, const std::string& what) {
    const int status = RunProgram(arguments, {}, output);
    if (!Succeeded(status))
        throw std::runtime_error(what + " ist " + DescribeStatus(status) + ":\n" + Tail(readBytes(output)));
}

// A task of the console program that writes the installation: how its base
// installation is made from the demo installation (with `scratch` for what
// lies outside it), and how a fresh copy of the base is readied for the task,
// giving the task's command line.
struct Task {
    std::string name; // the name of its test suite
    std::function<void(const fs::path& demo, const fs::path& base, const fs::path& scratch)> makeBase;
    std::function<std::vector<std::string>(const fs::path& base, const fs::path& copy)> prepare;
};

std::vector<std::string> SwitchOverAll(const fs::path& installation) {
    return Konsole(installation, {"--tenants", "all"});
}

Task SwitchOver() {
    return {"SwitchOverKillPoints",
            [](const fs::path& demo, const fs::path& base, const fs::path&) { copyInstallation(demo, base); },
            [](const fs::path&, const fs::path& copy) { return SwitchOverAll(copy); }};
}

// Other rates, keeping the gross prices: the same write paths, with net
// prices among the values and keys created for the new rates.
Task SwitchOverKeepingGross() {
    return {"KeepGrossKillPoints",
            [](const fs::path& demo, const fs::path& base, const fs::path&) { copyInstallation(demo, base); },
            [](const fs::path&, const fs::path& copy) {
                return Konsole(
                    copy, {"--tenants", "all", "--satz", "19:20", "--satz", "7:7,5", "--preise", "brutto"});
            }};
}

// Backup manifests name the installation they belong to: a copy of one for a
// copy of the installation names the copy.
void Retarget(const fs::path& file, const fs::path& base, const fs::path& copy) {
    std::string text = readBytes(file);
    const std::string from = base.string(), to = copy.string();
    const auto endsAPath = [&](std::size_t end) {
        return end == text.size() || std::string_view("/;\r\n").find(text[end]) != std::string_view::npos;
    };
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
        if (endsAPath(at + from.size()))
            text.replace(at, from.size(), to);
    writeBytes(file, text);
}

// A journal names the installation and the settings files of its run: a copy
// of one for a copy of the installation names the copy.
void RetargetJournal(const fs::path& file, const fs::path& base, const fs::path& copy) {
    const auto retargeted = [&](const std::string& path) {
        return path.starts_with(base.string() + "/") ? copy.string() + path.substr(base.string().size())
                                                     : path;
    };
    JournalContents journal = ReadChangeJournal(file);
    journal.header.installation = retargeted(journal.header.installation);
    for (RecordChange& record : journal.records)
        record.table = retargeted(record.table);
    WriteChangeJournal(file, journal);
}

// The undo of a switch-over from its journal.
Task UndoFromJournal() {
    return {"UndoKillPoints",
            [](const fs::path& demo, const fs::path& base, const fs::path& scratch) {
                copyInstallation(demo, base);
                RunOrThrow(SwitchOverAll(base), scratch / "switchOver.txt", "Die Umstellung");
                const fs::path journal = *fs::directory_iterator(base / "System" / "MwSt-Protokolle");
                fs::rename(journal, base / "Protokoll.mwst");
            },
            [](const fs::path& base, const fs::path& copy) {
                // Beside the copy, like the backup below: its bytes name the copy.
                const fs::path journal = copy.parent_path() / (copy.filename().string() + "-Protokoll.mwst");
                if (!fs::exists(journal)) {
                    fs::copy_file(base / "Protokoll.mwst", journal);
                    RetargetJournal(journal, base, copy);
                }
                return Konsole(copy, {"--undo", journal.string()});
            }};
}

// The restore of a backup made before a switch-over; each copy of the
// installation gets its own copy of the backup.
Task RestoreBackup() {
    return {"RestoreKillPoints",
            [](const fs::path& demo, const fs::path& base, const fs::path& scratch) {
                copyInstallation(demo, base);
                const fs::path backups = scratch / "Sicherungen";
                fs::create_directories(backups);
                std::vector<std::string> run = SwitchOverAll(base);
                run.insert(run.end(), {"--backup", backups.string()});
                RunOrThrow(run, scratch / "switchOver.txt", "Die Umstellung mit Datensicherung");
                fs::rename(fs::directory_iterator(backups)->path(), scratch / "Sicherung");
            },
            [](const fs::path& base, const fs::path& copy) {
                const fs::path backup = copy.parent_path() / (copy.filename().string() + "-Sicherung");
                if (!fs::exists(backup)) {
                    fs::copy(base.parent_path() / "Sicherung", backup, fs::copy_options::recursive);
                    Retarget(backup / BackupManifest::FileName, base, copy);
                }
                return Konsole(copy, {"--restore", backup.string()});
            }};
}

// For one task: its base installation, the result of an uninterrupted run and
// the calls that run makes; shared by every kill point of the task.
class Harness {
public:
    Harness(Task task, const fs::path& demo)
        : m_task(std::move(task)) {
        m_task.makeBase(demo, Base(), m_root.path());
        const fs::path reference = m_root / "reference";
        copyInstallation(Base(), reference);
        const int status = Run(reference, {}, m_root / "reference.txt");
        if (!Succeeded(status))
            throw std::runtime_error(m_task.name + ": Der ununterbrochene Lauf ist " +
                                     DescribeStatus(status) + ":\n" + readBytes(m_root / "reference.txt"));
        m_reference = ReadInstallation(reference);
        CountCalls();
    }

    const std::string& Name() const { return m_task.name; }
    fs::path Base() const { return m_root / "base"; }
    const InstallationState& Reference() const { return m_reference; }
    const std::vector<KillPoint>& KillPoints() const { return m_killPoints; }
    const std::vector<std::string>& CountedRunDifferences() const { return m_countedRunDifferences; }

    // Readies a fresh copy at `installation` and runs the task there.
    int Start(const fs::path& installation, const std::vector<std::string>& environment,
              const fs::path& output) const {
        copyInstallation(Base(), installation);
        return Run(installation, environment, output);
    }
    // Runs the task on a copy that Start readied.
    int Run(const fs::path& installation, const std::vector<std::string>& environment,
            const fs::path& output) const {
        return RunProgram(m_task.prepare(Base(), installation), environment, output);
    }

    static std::vector<std::string> HookEnvironment(int killAt) {
        return {std::string("LD_PRELOAD=") + ZAM_KILL_HOOK, "ZAM_KILL_AT=" + std::to_string(killAt)};
    }

private:
    void CountCalls() {
        const fs::path counted = m_root / "counted";
        const fs::path log = m_root / "calls.txt";
        std::vector<std::string> environment = HookEnvironment(0);
        environment.push_back("ZAM_KILL_LOG=" + log.string());
        const int status = Start(counted, environment, m_root / "counted.txt");
        if (!Succeeded(status))
            throw std::runtime_error(m_task.name + ": Der gezählte Lauf ist " + DescribeStatus(status));
        std::ifstream in(log);
        const std::string prefix = counted.string() + "/";
        for (std::string line; std::getline(in, line);) {
            KillPoint point;
            point.number = static_cast<int>(m_killPoints.size()) + 1;
            point.call = line.substr(0, line.find(' '));
            point.path = line.substr(line.find(' ') + 1);
            if (point.path.starts_with(prefix))
                point.path.erase(0, prefix.size());
            m_killPoints.push_back(std::move(point));
        }
        m_countedRunDifferences = Differences(m_reference, ReadInstallation(counted));
    }

    Task m_task;
    TempDir m_root;
    InstallationState m_reference;
    std::vector<KillPoint> m_killPoints;
    std::vector<std::string> m_countedRunDifferences;
};

std::vector<std::unique_ptr<Harness>> g_harnesses;

TEST(KillHook, countingRunLeavesTheSameResultAsARunWithoutIt) {
    for (const auto& harness : g_harnesses) {
        EXPECT_FALSE(harness->KillPoints().empty()) << harness->Name();
        EXPECT_TRUE(harness->CountedRunDifferences().empty()) << harness->Name() << ":\n"
                                                              << Lines(harness->CountedRunDifferences());
    }
}

class KillPointTest : public ::testing::Test {
public:
    KillPointTest(const Harness& harness, KillPoint point)
        : m_harness(harness)
        , m_point(std::move(point)) {}

    void TestBody() override {
        const TempDir work;
        const fs::path installation = work / "installation";
        const int killed =
            m_harness.Start(installation, Harness::HookEnvironment(m_point.number), work / "killed.txt");
        ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
            << "Der Lauf ist " << DescribeStatus(killed) << " statt vor " << Describe()
            << " getötet zu werden";

        // A restore killed part-way leaves its marker; a switch-over must not
        // start on the half-restored installation.
        if (fs::exists(installation / "System" / UnfinishedRestoreFileName)) {
            const int refused = RunProgram(SwitchOverAll(installation), {}, work / "refused.txt");
            EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1)
                << "Eine Umstellung nach dem Abbruch vor " << Describe() << " ist " << DescribeStatus(refused)
                << ":\n"
                << Tail(readBytes(work / "refused.txt"));
        }

        const int completing = m_harness.Run(installation, {}, work / "completing.txt");
        ASSERT_TRUE(Succeeded(completing)) << "Der Lauf nach dem Abbruch vor " << Describe() << " ist "
                                           << DescribeStatus(completing) << ":\n"
                                           << Tail(readBytes(work / "completing.txt"));

        const std::vector<std::string> differences =
            Differences(m_harness.Reference(), ReadInstallation(installation));
        EXPECT_TRUE(differences.empty()) << "Abbruch vor " << Describe() << ", dann ein neuer Lauf:\n"
                                         << Lines(differences);
    }

private:
    std::string Describe() const {
        return "Aufruf " + std::to_string(m_point.number) + " (" + m_point.call + " " + m_point.path + ")";
    }

    const Harness& m_harness;
    KillPoint m_point;
};

// "call0042_pwrite_MAND001_ARTIKEL_DB": the file name's random tail of a
// temporary file is left out, so that every process names the calls alike.
std::string TestName(const KillPoint& point) {
    fs::path path(point.path);
    std::string file = path.filename().string();
    const std::size_t firstDot = file.find('.', file.starts_with('.') ? 1 : 0);
    if (firstDot != std::string::npos)
        file = file.substr(0, file.find('.', firstDot + 1));
    std::ostringstream name;
    name << "call" << std::setw(4) << std::setfill('0') << point.number << '_' << point.call << '_'
         << (path.parent_path() / file).string();
    std::string text = name.str();
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

void RegisterKillPoints(const Harness& harness) {
    for (const KillPoint& point : harness.KillPoints())
        ::testing::RegisterTest(
            harness.Name().c_str(), TestName(point).c_str(), nullptr, point.path.c_str(), __FILE__, __LINE__,
            [&harness, point]() -> ::testing::Test* { return new KillPointTest(harness, point); });
}

} // namespace
} // namespace zam::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using namespace zam::test;
    try {
        const TempDir root;
        const fs::path demo = root / "demo";
        zam::makeDemoInstallation(SmallInstallation(demo));
        for (Task task : {SwitchOver(), SwitchOverKeepingGross(), UndoFromJournal(), RestoreBackup()}) {
            g_harnesses.push_back(std::make_unique<Harness>(std::move(task), demo));
            RegisterKillPoints(*g_harnesses.back());
        }
        const int result = RUN_ALL_TESTS();
        g_harnesses.clear();
        return result;
    } catch (const std::exception& e) {
        std::cerr << "Die Vorbereitung des Absturztests ist gescheitert: " << e.what() << '\n';
        return 1;
    }
}
