// A switch-over of the console program is recorded call by call (the kill
// hook's trace). From the trace the disk states a power loss during the run
// may leave are built; in each, every value that differs from the
// installation before the run must be in the durable journal, and a new run
// must complete it to the result of one uninterrupted run.
//   ZAM_POWER_LOSS_STATES  states per model (default 40)
//   ZAM_POWER_LOSS_SEED    the random choice of states (default 20)
//   ZAM_POWER_LOSS_DATANORM  Datanorm articles per tenant (default 1,000; at
//                          24,000 the store fills a group and holds the posts
//                          after it back until the journal is durable)

#include "ChildProcess.h"
#include "DiskTrace.h"
#include "JournalCoverage.h"
#include "support/DemoInstallations.h"
#include "support/InstallationSnapshot.h"
#include "support/TempDir.h"

#include "demo/DemoInstallation.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace zam::test {
namespace {

namespace fs = std::filesystem;

std::uint64_t Setting(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value ? std::strtoull(value, nullptr, 10) : otherwise;
}

// Both tenants get tax keys, settings and Datanorm stores; large enough that
// the tables are written in several groups.
DemoOptions DemoInstallationOptions(const fs::path& directory) {
    DemoOptions options;
    options.directory = directory;
    options.tenants = 2;
    options.articles = 200;
    options.datanormArticles = static_cast<int>(Setting("ZAM_POWER_LOSS_DATANORM", 1000));
    return options;
}

std::vector<std::string> SwitchOver(const fs::path& installation) {
    return {ZAM_KONSOLE, "--program-dir", (installation / "Programm").string(), "--yes", "--tenants", "all"};
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

void SwitchOverOrThrow(const fs::path& installation, const std::vector<std::string>& environment,
                       const fs::path& output) {
    const int status = RunProgram(SwitchOver(installation), environment, output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("Die Umstellung ist " + DescribeStatus(status) + ":\n" + readBytes(output));
}

// The installation before the run, the run's operations on it and the result
// of an uninterrupted run. Every state is built where the recorded run
// worked: the files name their installation.
class Recording {
public:
    explicit Recording(const fs::path& demo) {
        copyInstallation(demo, Reference());
        SwitchOverOrThrow(Reference(), {}, m_root / "reference.txt");
        m_reference = ReadInstallation(Reference());

        copyInstallation(demo, Installation());
        m_start = ReadDiskImage(Installation());
        m_original = ReadInstallation(Installation());
        const fs::path trace = m_root / "trace";
        SwitchOverOrThrow(Installation(),
                          {std::string("LD_PRELOAD=") + ZAM_KILL_HOOK, "ZAM_TRACE=" + trace.string()},
                          m_root / "recorded.txt");
        m_operations = OperationsBelow(ReadDiskTrace(trace), m_start, Installation());
    }

    fs::path Installation() const { return m_root / "run"; }
    fs::path Root() const { return m_root.path(); }
    const DiskImage& Start() const { return m_start; }
    const InstallationState& Original() const { return m_original; }
    const InstallationState& Result() const { return m_reference; }
    const std::vector<DiskOperation>& Operations() const { return m_operations; }

private:
    fs::path Reference() const { return m_root / "reference"; }

    TempDir m_root;
    DiskImage m_start;
    InstallationState m_original;
    InstallationState m_reference;
    std::vector<DiskOperation> m_operations;
};

std::unique_ptr<Recording> g_recording;

TEST(PowerLossTrace, replayedInFullGivesTheRunsResult) {
    const Recording& recording = *g_recording;
    EXPECT_GT(recording.Operations().size(), 100u);
    WriteDiskImage(DiskAfter(recording.Start(), recording.Operations()), recording.Installation(),
                   recording.Installation());
    const auto differences = Differences(recording.Result(), ReadInstallation(recording.Installation()));
    EXPECT_TRUE(differences.empty()) << Lines(differences);
}

struct PowerLoss {
    PowerLossModel model;
    std::size_t lostFrom; // the first operation that had not happened
    std::uint64_t seed;   // what survived of the unsynced ones
};

class PowerLossTest : public ::testing::Test {
public:
    explicit PowerLossTest(PowerLoss loss)
        : m_loss(loss) {}

    void TestBody() override {
        const Recording& recording = *g_recording;
        std::mt19937_64 random(m_loss.seed);
        const DiskImage disk = DiskAfterPowerLoss(recording.Start(), recording.Operations(), m_loss.lostFrom,
                                                  m_loss.model, random);
        // Reading the state may change it (the Datanorm store's recovery): it is written again after.
        WriteDiskImage(disk, recording.Installation(), recording.Installation());
        const auto outside = ValuesOutsideJournal(
            recording.Original(), ReadInstallation(recording.Installation()), recording.Installation());
        EXPECT_TRUE(outside.empty()) << "Nicht im Protokoll:\n" << Lines(outside);

        WriteDiskImage(disk, recording.Installation(), recording.Installation());
        const fs::path output = recording.Root() / "completing.txt";
        const int status = RunProgram(SwitchOver(recording.Installation()), {}, output);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "Der Lauf nach dem Stromausfall ist " << DescribeStatus(status) << ":\n"
            << readBytes(output);
        const auto differences = Differences(recording.Result(), ReadInstallation(recording.Installation()));
        EXPECT_TRUE(differences.empty()) << Lines(differences);
    }

private:
    PowerLoss m_loss;
};

void RegisterPowerLosses(std::size_t operations) {
    const std::uint64_t states = Setting("ZAM_POWER_LOSS_STATES", 40);
    std::mt19937_64 random(Setting("ZAM_POWER_LOSS_SEED", 20));
    std::uniform_int_distribution<std::size_t> moment(1, operations);
    for (const auto& [model, suite] : {std::pair(PowerLossModel::InOrder, "PowerLossInOrder"),
                                       std::pair(PowerLossModel::AnySubset, "PowerLossAnySubset")})
        for (std::uint64_t i = 0; i < states; ++i) {
            const PowerLoss loss{model, moment(random), random()};
            const std::string name = "state" + std::to_string(i) + "_before" + std::to_string(loss.lostFrom);
            ::testing::RegisterTest(suite, name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                    [loss]() -> ::testing::Test* { return new PowerLossTest(loss); });
        }
}

} // namespace
} // namespace zam::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using namespace zam::test;
    try {
        const TempDir root;
        zam::makeDemoInstallation(DemoInstallationOptions(root / "demo"));
        g_recording = std::make_unique<Recording>(root / "demo");
        RegisterPowerLosses(g_recording->Operations().size());
        const int result = RUN_ALL_TESTS();
        g_recording.reset();
        return result;
    } catch (const std::exception& e) {
        std::cerr << "Die Vorbereitung des Stromausfalltests ist gescheitert: " << e.what() << '\n';
        return 1;
    }
}
