/*
 * Runs store calls under a StoreHeartbeat and checks when its callback beats, on which thread, and
 * what a throwing callback leaves behind. The heartbeat is not handed to the calls: it works for
 * as long as it lives on the stack, so the blocks in the tests decide which calls beat. An
 * interval of 0ms lets a long call beat many times, 1h leaves room for the first beat alone. The
 * store tests each build their own file with makeStore, whose field 2 starts as 1 in every row.
 */
#include "support/TempDir.h"

#include "platform/datanorm/DatanormCheck.h"
#include "platform/datanorm/DatanormStore.h"
#include "platform/datanorm/SqliteStore.h"
#include "platform/datanorm/StoreHeartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::chrono_literals;

// Enough rows that checking the file and loading its keys take many
// thousand steps of SQLite's virtual machine.
constexpr int Articles = 5000;

// The callback is asked for one record per call until it returns false: calls 1 to 5000 fill a
// record, call 5001 ends the table.
fs::path makeStore(const TempDir& dir) {
    const fs::path file = dir / kDatanormFileName;
    int id = 0;
    createDatanormStore(file, [&](Record& record) {
        if (++id > Articles)
            return false;
        // Emptied for each record to the schema's full width, so the indexes below are in range
        // and the other fields hold an empty Value.
        record.assign(datanormArticleSchema().fields.size(), Value{});
        record[0] = std::int64_t{id};
        record[1] = "A-" + std::to_string(id);
        record[2] = std::int64_t{1};
        record[3] = 2.5;
        return true;
    });
    return file;
}

// Unrelated to any other exception type, so catching it proves that the beat's own exception
// arrived.
struct Stop {};

TEST(StoreHeartbeat, beatsDuringALongCheckAndOnlyTheInnermostWhileItLives) {
    TempDir dir;
    const fs::path file = makeStore(dir);
    // Both counters stand outside the inner block, because innerBeats is still read after its
    // heartbeat has ended.
    int outerBeats = 0;
    int innerBeats = 0;
    const StoreHeartbeat outer([&] { ++outerBeats; }, 0ms);
    {
        const StoreHeartbeat inner([&] { ++innerBeats; }, 0ms);
        EXPECT_EQ(CheckDatanormStore(file, kDatanormTableName), std::vector<std::string>{});
    }
    EXPECT_GT(innerBeats, 0);
    EXPECT_EQ(outerBeats, 0);
    const int innerBefore = innerBeats;
    EXPECT_EQ(CheckDatanormStore(file, kDatanormTableName), std::vector<std::string>{});
    EXPECT_GT(outerBeats, 0);
    EXPECT_EQ(innerBeats, innerBefore) << "a heartbeat that ended beats no more";
}

TEST(StoreHeartbeat, beatsAtOnceThenNoMoreOftenThanItsInterval) {
    TempDir dir;
    const fs::path file = makeStore(dir);
    int beats = 0;
    const StoreHeartbeat heartbeat([&] { ++beats; }, 1h);
    EXPECT_EQ(CheckDatanormStore(file, kDatanormTableName), std::vector<std::string>{});
    EXPECT_EQ(openSqliteStore(file, kDatanormTableName)->recordCount(), static_cast<std::size_t>(Articles));
    // The check and the opening share this one beat, so the interval runs on from one store call
    // to the next.
    EXPECT_EQ(beats, 1);
}

// The call blocks until the heartbeat's third beat lets it go, which only a
// beat on this thread while it runs elsewhere can do.
TEST(StoreHeartbeat, aBlockingCallRunsElsewhereWhileThisThreadBeatsAndHereWithoutAHeartbeat) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id callThread;
    StoreHeartbeat::Beating([&] { callThread = std::this_thread::get_id(); });
    EXPECT_EQ(callThread, caller);

    std::promise<void> release;
    int beats = 0;
    {
        const StoreHeartbeat heartbeat(
            [&] {
                // Tests for exactly 3, as beats may go on until the call returns and a second
                // set_value would throw.
                if (++beats == 3)
                    release.set_value();
            },
            1ms);
        StoreHeartbeat::Beating([&] {
            callThread = std::this_thread::get_id();
            release.get_future().wait();
        });
    }
    EXPECT_GE(beats, 3);
    EXPECT_NE(callThread, caller);

    const StoreHeartbeat stopping([] { throw Stop{}; }, 1ms);
    // Stands outside EXPECT_THROW: Beating itself must return normally although a beat throws
    // during the 20ms.
    StoreHeartbeat::Beating([] { std::this_thread::sleep_for(20ms); });
    EXPECT_THROW(StoreHeartbeat::RethrowFailure(), Stop) << "the call ended, the beat's failure waits";
}

// What a beat throws comes out of the store's call, not the store's own
// error, and leaves the file as a kill at that point would: sound, every
// row before the interrupted write old or new, every row after it old.
TEST(StoreHeartbeat, whatABeatThrowsEndsTheStoreCallAndLeavesTheFileSound) {
    TempDir dir;
    const fs::path file = makeStore(dir);
    {
        const StoreHeartbeat stopping([] { throw Stop{}; }, 0ms);
        EXPECT_THROW(openSqliteStore(file, kDatanormTableName), Stop) << "while loading the keys";
    }
    // After each update that returns, this is the index of the next row: if row 7 throws after
    // rows 0 to 6, it stays 7.
    std::size_t stoppedAt = Articles;
    {
        const auto store = openSqliteStore(file, kDatanormTableName);
        // Set up only after the opening, which would otherwise throw Stop as above.
        const StoreHeartbeat stopping([] { throw Stop{}; }, 0ms);
        try {
            for (std::size_t row = 0; row < store->recordCount(); stoppedAt = ++row)
                store->update(row, {2}, Record{Value{}, Value{}, std::int64_t{5}});
        } catch (const Stop&) {
        }
        ASSERT_LT(stoppedAt, static_cast<std::size_t>(Articles)) << "the updates of a whole table beat";
    }
    EXPECT_EQ(CheckDatanormStore(file, kDatanormTableName), std::vector<std::string>{});
    // Opened anew, so that the rows come from the file and not from the store that was
    // interrupted.
    const auto store = openSqliteStore(file, kDatanormTableName);
    ASSERT_EQ(store->recordCount(), static_cast<std::size_t>(Articles));
    for (std::size_t row = 0; row < store->recordCount(); ++row) {
        const Value key = store->readField(row, 2);
        // The interrupted row itself may hold 1 or 5; rows behind it were never reached and must
        // still hold 1.
        if (row > stoppedAt)
            ASSERT_EQ(key, Value{std::int64_t{1}}) << "row " << row;
        else
            ASSERT_TRUE(key == Value{std::int64_t{1}} || key == Value{std::int64_t{5}}) << "row " << row;
    }
}

} // namespace
} // namespace zam
