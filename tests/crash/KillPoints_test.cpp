// Kills a run of the console program just before each of its write calls in
// turn (through the preloaded kill hook), lets a new run complete the work and
// compares the installation with the result of one uninterrupted run.

#include "ChildProcess.h"
#include "support/DemoInstallations.h"
#include "support/InstallationSnapshot.h"
#include "support/TempDir.h"

#include "demo/DemoInstallation.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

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

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// The base installation, the result of an uninterrupted run and the calls
// that run makes; shared by every kill point of this process.
class Harness {
public:
    Harness() {
        makeDemoInstallation(SmallInstallation(Base()));
        const fs::path reference = m_root / "reference";
        copyInstallation(Base(), reference);
        const int status = Run(reference, {}, m_root / "reference.txt");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("Der ununterbrochene Lauf ist " + DescribeStatus(status) + ":\n" +
                                     ReadText(m_root / "reference.txt"));
        m_reference = ReadInstallation(reference);
        CountCalls();
    }

    fs::path Base() const { return m_root / "base"; }
    const InstallationState& Reference() const { return m_reference; }
    const std::vector<KillPoint>& KillPoints() const { return m_killPoints; }
    const std::vector<std::string>& CountedRunDifferences() const { return m_countedRunDifferences; }

    // A run of the console program over all tenants, answering every question with yes.
    static int Run(const fs::path& installation, const std::vector<std::string>& environment,
                   const fs::path& output) {
        return RunProgram(
            {ZAM_KONSOLE, "--program-dir", (installation / "Programm").string(), "--yes", "--tenants", "all"},
            environment, output);
    }

    static std::vector<std::string> HookEnvironment(int killAt) {
        return {std::string("LD_PRELOAD=") + ZAM_KILL_HOOK, "ZAM_KILL_AT=" + std::to_string(killAt)};
    }

private:
    void CountCalls() {
        const fs::path counted = m_root / "counted";
        const fs::path log = m_root / "calls.txt";
        copyInstallation(Base(), counted);
        std::vector<std::string> environment = HookEnvironment(0);
        environment.push_back("ZAM_KILL_LOG=" + log.string());
        const int status = Run(counted, environment, m_root / "counted.txt");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("Der gezählte Lauf ist " + DescribeStatus(status));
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

    TempDir m_root;
    InstallationState m_reference;
    std::vector<KillPoint> m_killPoints;
    std::vector<std::string> m_countedRunDifferences;
};

Harness* g_harness = nullptr;

TEST(KillHook, countingRunLeavesTheSameResultAsARunWithoutIt) {
    EXPECT_FALSE(g_harness->KillPoints().empty());
    EXPECT_TRUE(g_harness->CountedRunDifferences().empty()) << Lines(g_harness->CountedRunDifferences());
}

class KillPointTest : public ::testing::Test {
public:
    explicit KillPointTest(KillPoint point)
        : m_point(std::move(point)) {}

    void TestBody() override {
        const Harness& h = *g_harness;
        const TempDir work;
        const fs::path installation = work / "installation";
        copyInstallation(h.Base(), installation);

        const int killed =
            Harness::Run(installation, Harness::HookEnvironment(m_point.number), work / "killed.txt");
        ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
            << "Der Lauf ist " << DescribeStatus(killed) << " statt vor " << Describe()
            << " getötet zu werden";

        const int completing = Harness::Run(installation, {}, work / "completing.txt");
        ASSERT_TRUE(WIFEXITED(completing) && WEXITSTATUS(completing) == 0)
            << "Der Lauf nach dem Abbruch vor " << Describe() << " ist " << DescribeStatus(completing)
            << ":\n"
            << Tail(ReadText(work / "completing.txt"));

        const std::vector<std::string> differences =
            Differences(h.Reference(), ReadInstallation(installation));
        EXPECT_TRUE(differences.empty()) << "Abbruch vor " << Describe() << ", dann ein neuer Lauf:\n"
                                         << Lines(differences);
    }

private:
    std::string Describe() const {
        return "Aufruf " + std::to_string(m_point.number) + " (" + m_point.call + " " + m_point.path + ")";
    }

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

void RegisterKillPoints(const std::vector<KillPoint>& points) {
    for (const KillPoint& point : points)
        ::testing::RegisterTest("KillPoints", TestName(point).c_str(), nullptr, point.path.c_str(), __FILE__,
                                __LINE__, [point]() -> ::testing::Test* { return new KillPointTest(point); });
}

} // namespace
} // namespace zam::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    try {
        zam::test::Harness harness;
        zam::test::g_harness = &harness;
        zam::test::RegisterKillPoints(harness.KillPoints());
        return RUN_ALL_TESTS();
    } catch (const std::exception& e) {
        std::cerr << "Die Vorbereitung des Absturztests ist gescheitert: " << e.what() << '\n';
        return 1;
    }
}
