// The run lock against other lock holders: live ones in this and in other
// processes, and the traces of killed ones.

#include "support/RunLockChild.h"
#include "support/TempDir.h"

#include "platform/files/Os.h"
#include "platform/installation/RunLock.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <vector>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::LockingChild;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Names come in whatever order directory_iterator yields, so the tests compare the result only
// with an empty list or a list of one name.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string HostName() {
    // The array starts zeroed and both calls are told of one byte less than it has. gethostname
    // may leave a cut name without a terminator; the last byte then still ends the string.
    char name[256] = {};
#ifdef _WIN32
    DWORD size = sizeof name - 1;
    ::GetComputerNameExA(ComputerNameDnsHostname, name, &size);
#else
    gethostname(name, sizeof name - 1);
#endif
    return name;
}

// Widened to 64 bits so that std::to_string gives the same decimal text on both platforms, ready
// to compare with the "Prozess=" line and Holder().processId.
std::uint64_t ThisProcess() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

TEST(RunLock, aFreshLockNamesThisRunAndLeavesNothingWhenReleased) {
    TempDir dir;
    RunLock lock(dir.path());
    ASSERT_EQ(lock.Acquire(), RunLock::Outcome::Acquired);
    EXPECT_TRUE(lock.Held());
    std::vector<std::string> held = Entries(dir.path());
#ifdef _WIN32
    // Removed, but kept by Windows until the lock's handle is closed.
    std::erase_if(held, [](const std::string& name) { return name.starts_with(".MWST-TOOL.LCK."); });
#endif
    EXPECT_EQ(held, std::vector<std::string>{"MWST-TOOL.LCK"}) << "no temporary file is left";
    const std::string content = readBytes(dir / "MWST-TOOL.LCK");
    // The newline belongs to the searched text: without it a process 47 would also be found in
    // "Prozess=4711".
    EXPECT_NE(content.find("Workstation=" + HostName() + "\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Prozess=" + std::to_string(ThisProcess()) + "\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Benutzer="), std::string::npos) << content;
    EXPECT_NE(content.find("Start="), std::string::npos) << content;
    lock.Release();
    EXPECT_FALSE(lock.Held());
    // An empty directory shows that Release removes the lock file itself and not just the hold on
    // it.
    EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(RunLock, aLiveHolderInThisOrAnotherProcessIsRefusedAndNamed) {
    TempDir dir;
    {
        // Both locks live in one process here, so the refusal has to work between two RunLock
        // objects and not only between processes. A lock owned by the process, as POSIX fcntl
        // record locks are, would let the second one through.
        RunLock first(dir.path());
        ASSERT_EQ(first.Acquire(), RunLock::Outcome::Acquired);
        const std::string before = readBytes(dir / "MWST-TOOL.LCK");
        RunLock second(dir.path());
        EXPECT_EQ(second.Acquire(), RunLock::Outcome::HeldElsewhere);
        EXPECT_FALSE(second.Held());
        // A refused Acquire still fills Holder() from the file, which is how the caller can say
        // who is in the way.
        EXPECT_EQ(second.Holder().processId, std::to_string(ThisProcess()));
        EXPECT_EQ(readBytes(dir / "MWST-TOOL.LCK"), before) << "the refused run writes nothing";
    }
    // The child can get the lock only because the block above has ended: `first` is never released
    // explicitly, so its destructor must do it. With false as second argument the child still
    // holds the lock while this process tries; the tests that need the trace of a killed run pass
    // true.
    LockingChild child(dir.path(), false);
    ASSERT_TRUE(child.Acquired());
    RunLock mine(dir.path());
    EXPECT_EQ(mine.Acquire(), RunLock::Outcome::HeldElsewhere);
    EXPECT_EQ(mine.Holder().processId, std::to_string(child.Pid()));
    EXPECT_EQ(mine.Holder().workstation, HostName());
    EXPECT_FALSE(mine.Holder().startTime.empty());
}

TEST(RunLock, theTraceOfAKilledRunIsTakenOverAndNamed) {
    TempDir dir;
    std::uint64_t killed = 0;
    {
        LockingChild child(dir.path(), true);
        ASSERT_TRUE(child.Acquired());
        // Copied out because the child object ends with this block, while its process id is needed
        // for the comparison after the takeover.
        killed = child.Pid();
    }
    // The takeover depends on this file: in an empty directory Acquire would answer Acquired and
    // there would be no former holder to name.
    ASSERT_TRUE(fs::exists(dir / "MWST-TOOL.LCK"));
    // A run killed while it created its file leaves the temporary name too.
    writeBytes(dir / ".MWST-TOOL.LCK.q1w2e3", "Workstation=alt\n");

    RunLock lock(dir.path());
    // After a takeover the two sources differ on purpose: Holder() keeps the values of the killed
    // run, while the file on disk already names this process.
    ASSERT_EQ(lock.Acquire(), RunLock::Outcome::TakenOver);
    EXPECT_EQ(lock.Holder().processId, std::to_string(killed));
    EXPECT_EQ(lock.Holder().workstation, HostName());
    EXPECT_NE(readBytes(dir / "MWST-TOOL.LCK").find("Prozess=" + std::to_string(ThisProcess()) + "\n"),
              std::string::npos);
    // The list of one name also proves that taking over swept away the temporary file planted
    // above.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"MWST-TOOL.LCK"});

    RunLock other(dir.path());
    EXPECT_EQ(other.Acquire(), RunLock::Outcome::HeldElsewhere) << "the taken-over lock is held";
    lock.Release();
    EXPECT_FALSE(fs::exists(dir / "MWST-TOOL.LCK"));
}

// Runs one after the other take the lock each time, also while a reader
// (another run's probe, a copy, a scanner) still has the released file open:
// Windows keeps a removed file's name as long as a handle is open.
TEST(RunLock, theNextRunTakesTheLockAtOnceAfterARelease) {
    TempDir dir;
    // Each round takes the lock twice. `lock` is released explicitly, `next` by its destructor at
    // the end of the round, and the first Acquire of the following round must again answer
    // Acquired. TakenOver there would mean that a trace had been left behind.
    for (int run = 0; run < 3; ++run) {
        RunLock lock(dir.path());
        ASSERT_EQ(lock.Acquire(), RunLock::Outcome::Acquired) << "run " << run;
        std::error_code ec;
        // The handle stays open until the end of the round, so it spans both the release and the
        // next Acquire.
        const os::File reader = os::File::open(dir / "MWST-TOOL.LCK", os::Open::Read, ec);
        ASSERT_FALSE(ec) << ec.message();
        lock.Release();
        EXPECT_FALSE(fs::exists(dir / "MWST-TOOL.LCK"));

        RunLock next(dir.path());
        EXPECT_EQ(next.Acquire(), RunLock::Outcome::Acquired) << "run " << run;
        EXPECT_EQ(LiveRunHolder(dir.path())->processId, std::to_string(ThisProcess()));
    }
    EXPECT_TRUE(Entries(dir.path()).empty()) << "no temporary name stays";
}

// The probe of a reader that must keep out of a live run's way: it names a
// live holder only, and writes nothing.
TEST(RunLock, theProbeNamesOnlyALiveHolderAndWritesNothing) {
    TempDir dir;
    // With no lock file at all the probe gives an empty result, the same answer as for a trace.
    EXPECT_FALSE(LiveRunHolder(dir.path()));
    {
        LockingChild live(dir.path(), false);
        ASSERT_TRUE(live.Acquired());
        const std::string before = readBytes(dir / "MWST-TOOL.LCK");
        const auto holder = LiveRunHolder(dir.path());
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->processId, std::to_string(live.Pid()));
        EXPECT_EQ(readBytes(dir / "MWST-TOOL.LCK"), before);
    }
    LockingChild killed(dir.path(), true);
    ASSERT_TRUE(fs::exists(dir / "MWST-TOOL.LCK"));
    EXPECT_FALSE(LiveRunHolder(dir.path())) << "the trace of a killed run holds nothing";
    // The probe leaves the trace where it is; removing or replacing it is left to the next
    // Acquire.
    EXPECT_TRUE(fs::exists(dir / "MWST-TOOL.LCK"));
}

TEST(RunLock, aFileWrittenByHandOnAnotherWorkstationIsReadBack) {
    TempDir dir;
    writeBytes(dir / "MWST-TOOL.LCK",
               "Workstation=BUERO-2\nBenutzer=meister\nProzess=4711\nStart=01.07.2020 07:58:12\n");
    RunLock lock(dir.path());
    // The file names another workstation, but nobody has it locked, so it counts as a trace. The
    // outcome follows from the lock and not from the names in the text.
    ASSERT_EQ(lock.Acquire(), RunLock::Outcome::TakenOver);
    const RunLockHolder& h = lock.Holder();
    EXPECT_EQ(h.workstation, "BUERO-2");
    EXPECT_EQ(h.user, "meister");
    // The process id stays text as read from the file, which is why the tests compare it with
    // std::to_string of a number.
    EXPECT_EQ(h.processId, "4711");
    EXPECT_EQ(h.startTime, "01.07.2020 07:58:12");
}

} // namespace
} // namespace zam
