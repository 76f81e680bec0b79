// A process killed inside an insert: the next open of the table finds it as
// it was before (the layer rolls back what its own write left), and inserting
// again ends with exactly the files of one uninterrupted insert.

#include "ParadoxWriteTestSupport.h"

#include "platform/files/FileSystem.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/paradox/ParadoxUndo.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

namespace zam {
namespace {

namespace fs = std::filesystem;

constexpr int NoKill = -1;

void insertKey(const fs::path& file, std::int64_t key) {
    ParadoxStore store(file);
    store.insert(test::taxKeyRecord(key));
    store.close();
}

// Runs `work` in a child process that is killed before its write call
// number `killAt` (counted from 0); returns whether it was killed.
template <typename Work> bool runKilledAt(int killAt, Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int calls = 0;
        setFileWriteObserver([&calls, killAt](FileWrite, const fs::path&) {
            if (calls++ == killAt)
                ::raise(SIGKILL);
        });
        try {
            work();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct KillCase {
    const char* label;
    int existing; // keys in the table before the insert
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.label;
}

class InsertKilled : public testing::TestWithParam<KillCase> {
protected:
    // The files after one uninterrupted insert, and its number of write calls.
    void SetUp() override {
        test::TempDir reference;
        const auto file = test::writeTaxKeyTable(reference.path(), GetParam().existing);
        test::WriteCallCounter counter;
        insertKey(file, newKey());
        calls = counter.total();
        expected = test::directoryContents(reference.path());
    }

    std::int64_t newKey() const { return GetParam().existing + 1; }

    // Opens the table (which completes or rolls back an interrupted insert)
    // and inserts the key when it is not there.
    void reopenAndFinish(const fs::path& file, const std::map<std::string, std::vector<char>>& before) {
        ParadoxStore store(file);
        if (store.recordCount() == std::size_t(GetParam().existing)) {
            EXPECT_EQ(test::directoryContents(file.parent_path()), before)
                << "not rolled back to the original";
            store.insert(test::taxKeyRecord(newKey()));
        }
        store.close();
    }

    int calls = 0;
    std::map<std::string, std::vector<char>> expected;
};

TEST_P(InsertKilled, beforeAnyWriteCallEndsLikeOneUninterruptedInsert) {
    ASSERT_GT(calls, 10); // header, data, each index file, the recovery record
    for (int killAt = 0; killAt < calls; ++killAt) {
        SCOPED_TRACE("killed before write call " + std::to_string(killAt) + " of " + std::to_string(calls));
        test::TempDir dir;
        const auto file = test::writeTaxKeyTable(dir.path(), GetParam().existing);
        const auto before = test::directoryContents(dir.path());
        ASSERT_TRUE(runKilledAt(killAt, [&] { insertKey(file, newKey()); }));
        reopenAndFinish(file, before);
        EXPECT_EQ(test::directoryContents(dir.path()), expected);
    }
}

// Rolling back is itself a change of several files: killed again at any of
// its calls, the next open still finds the table as it was.
TEST_P(InsertKilled, whileRollingBackEndsLikeOneUninterruptedInsert) {
    const int firstKill = calls / 2; // the data is written, the index files are being replaced
    for (int killAt = 0;; ++killAt) {
        SCOPED_TRACE("roll-back killed before its write call " + std::to_string(killAt));
        test::TempDir dir;
        const auto file = test::writeTaxKeyTable(dir.path(), GetParam().existing);
        const auto before = test::directoryContents(dir.path());
        ASSERT_TRUE(runKilledAt(firstKill, [&] { insertKey(file, newKey()); }));
        const bool killedAgain = runKilledAt(killAt, [&] { ParadoxStore store(file); });
        reopenAndFinish(file, before);
        EXPECT_EQ(test::directoryContents(dir.path()), expected);
        if (!killedAgain)
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InsertKilled,
                         testing::Values(KillCase{"fitsInTheLastBlock", 10}, KillCase{"needsANewBlock", 34}),
                         [](const auto& info) { return std::string(info.param.label); });

// A recovery record cut short while it was written means nothing had changed:
// it is removed and the table opens as it is.
TEST(ParadoxRecoveryRecord, cutShortIsRemovedAndTheTableStays) {
    test::TempDir dir;
    const auto file = test::writeTaxKeyTable(dir.path(), 10);
    const auto before = test::directoryContents(dir.path());
    for (const std::string& torn : {std::string(), std::string("ZAMUNDO1\x01\x02", 10)}) {
        test::writeBytes(undoRecordPath(file), torn);
        ParadoxStore store(file);
        EXPECT_EQ(store.recordCount(), 10u);
        EXPECT_EQ(test::directoryContents(dir.path()), before);
    }
}

} // namespace
} // namespace zam
