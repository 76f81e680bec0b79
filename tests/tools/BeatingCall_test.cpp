#include "tools/BeatingCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace zam {
namespace {

using namespace std::chrono_literals;

struct Stop {};

// The call blocks until the third beat lets it go: it can only return when
// this thread beats while it runs.
TEST(CallBeating, beatsOnThisThreadWhileTheCallBlocksOnItsOwnAndReturnsItsResult) {
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<void> release;
    int beats = 0;
    std::thread::id callThread;
    const int result = CallBeating(
        [&] {
            callThread = std::this_thread::get_id();
            release.get_future().wait();
            return 42;
        },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            if (++beats == 3)
                release.set_value();
        },
        1ms);
    EXPECT_EQ(result, 42);
    EXPECT_GE(beats, 3);
    EXPECT_NE(callThread, caller);
}

TEST(CallBeating, whatTheCallThrowsComesOutAndWhatABeatThrowsOnlyOnceTheCallHasEnded) {
    EXPECT_THROW(CallBeating([]() -> int { throw std::runtime_error("Platte voll"); }, [] {}, 1ms),
                 std::runtime_error);
    bool callEnded = false;
    EXPECT_THROW(CallBeating(
                     [&] {
                         std::this_thread::sleep_for(20ms);
                         callEnded = true;
                     },
                     [] { throw Stop{}; }, 1ms),
                 Stop);
    EXPECT_TRUE(callEnded);
}

} // namespace
} // namespace zam
