#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace zam {
namespace {

// A tick counter that moves `perRead` on every reading and `perDispatch` on
// every dispatch of pending events.
struct FakeClock {
    std::uint32_t now;
    std::uint32_t perRead;
    std::uint32_t perDispatch;
    int dispatches = 0;
};

struct WaitCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t perRead;
    std::uint32_t perDispatch;
    std::int32_t milliseconds;
    int expectedDispatches;
};

TEST(SystemTools, waitWithMessagesDispatchesUntilTheTicksShowTheTimeElapsed) {
    constexpr std::int32_t minInt = std::numeric_limits<std::int32_t>::min();
    const WaitCase cases[] = {
        {"zero returns at once", 100, 0, 1, 0, 0},
        {"negative returns at once", 100, 0, 1, -5, 0},
        {"most negative returns at once", 100, 0, 1, minInt, 0},
        {"one millisecond dispatches once", 100, 0, 1, 1, 1},
        {"counter already advanced", 100, 5, 0, 1, 0},
        {"ends as soon as the time is reached", 100, 0, 3, 10, 4},
        {"wrap of the counter does no harm", 0xFFFFFFFAu, 0, 3, 10, 4},
        {"wrap right at the start", 0xFFFFFFFFu, 0, 1, 2, 2},
    };
    TSystemTools tools;
    for (const WaitCase& c : cases) {
        FakeClock clock{c.start, c.perRead, c.perDispatch};
        tools.SetTickSource([&clock] {
            const std::uint32_t value = clock.now;
            clock.now += clock.perRead;
            return value;
        });
        tools.SetEventPump([&clock] {
            if (++clock.dispatches > 1000)
                throw std::runtime_error("the wait does not end");
            clock.now += clock.perDispatch;
        });
        tools.WaitWithMessages(c.milliseconds);
        EXPECT_EQ(clock.dispatches, c.expectedDispatches) << c.name;
    }
}

} // namespace
} // namespace zam
