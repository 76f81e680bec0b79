#include "ui/ScreenFit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zam {
namespace {

struct FitCase {
    std::string name;
    QRect available;
    QRect client; // expected client area
    bool scrolls;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

class FitWindowTest : public ::testing::TestWithParam<FitCase> {};

// The form's client area of 1031 x 869, a frame with a 30-pixel title bar and
// 4-pixel borders, scroll bars 16 pixels wide.
const QSize Form(1031, 869);
const QMargins Frame(4, 30, 4, 4);
constexpr int ScrollBar = 16;

TEST_P(FitWindowTest, keepsTheFrameInTheAvailableAreaAndScrollsOnlyWhatDoesNotFit) {
    const FitCase& c = GetParam();
    const WindowFit fit = FitWindow(Form, Frame, c.available, ScrollBar);
    EXPECT_EQ(fit.client, c.client);
    EXPECT_EQ(fit.scrolls, c.scrolls);
    EXPECT_TRUE(c.available.contains(fit.client.marginsAdded(Frame)));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FitWindowTest,
    ::testing::Values(
        // Room enough: the form's size, the frame centred.
        FitCase{"large", {0, 0, 1280, 1024}, {120 + 4, 60 + 30, 1031, 869}, false},
        FitCase{"exactly", {0, 0, 1039, 903}, {4, 30, 1031, 869}, false},
        // A laptop with a task bar: as high as the area allows, a vertical bar,
        // the width grows by the bar where the screen allows it.
        FitCase{"laptop", {0, 0, 1366, 728}, {155 + 4, 30, 1031 + 16, 728 - 34}, true},
        FitCase{"second screen", {1280, 0, 1366, 768}, {1280 + 155 + 4, 30, 1047, 768 - 34}, true},
        // Too low, and then too narrow for the vertical bar: both bars.
        FitCase{"narrow and low", {0, 0, 1040, 700}, {4, 30, 1032, 666}, true},
        FitCase{"small", {0, 0, 800, 600}, {4, 30, 792, 566}, true}),
    [](const ::testing::TestParamInfo<FitCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST(CentredFramePosition, centresAndNeverLeavesTheTopOrLeftEdge) {
    struct Case {
        QSize frame;
        QRect available;
        QPoint topLeft;
    };
    const Case cases[] = {
        {{659, 199}, {0, 0, 1366, 728}, {353, 264}},
        {{659, 199}, {1280, 0, 1366, 768}, {1280 + 353, 284}},
        {{659, 199}, {0, 0, 640, 180}, {0, 0}},     // larger than the area: its top-left corner
        {{659, 199}, {10, 20, 600, 100}, {10, 20}}, // also where the area does not start at 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(CentredFramePosition(c.frame, c.available), c.topLeft)
            << c.available.x() << "," << c.available.width();
}

} // namespace
} // namespace zam
