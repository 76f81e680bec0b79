#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zam {
namespace {

struct RoundCase {
    double value; // amounts reach the arithmetic as the tables' doubles
    long double expected;
};

TEST(CalcTools, roundCentsRoundsHalvesAwayFromZeroWithItsBias) {
    const RoundCase cases[] =
        {
            {1.005, 1.01L},        {2.675, 2.68L},   {0.125, 0.13L},        {-0.125, -0.13L},
            {-2.675, -2.68L},      {1.00499, 1.00L}, {1.0049999, 1.00L},    {0.004999, 0.00L},
            {0.0049999995, 0.01L}, {100, 100.00L},   {-0.000000001, -0.0L}, {0.0, 0.0L},
            {-0.0, 0.0L},          {3e19, 3e19L}, // beyond every integer type's cents
        };
    for (const RoundCase& c : cases) {
        const long double result = CalcTools().RoundCents(c.value);
        EXPECT_EQ(result, c.expected) << "value " << c.value;
        EXPECT_EQ(std::signbit(result), std::signbit(c.expected)) << "sign of zero for " << c.value;
    }
}

struct GrossCase {
    double net;
    long double rate;
    long double expected;
};

TEST(CalcTools, grossFromNetAddsTheRateAndRoundsToCents) {
    const GrossCase cases[] = {
        {100, 16, 116.00L}, {10.05, 16, 11.66L}, {0.99, 19, 1.18L}, {4.30, 5, 4.52L}, {0.50, 5, 0.53L},
        {2.50, 7, 2.68L},   {12.61, 7, 13.49L},  {-5, 19, -5.95L},  {0, 16, 0.0L},    {100, 10.7L, 110.70L},
    };
    for (const GrossCase& c : cases)
        EXPECT_EQ(CalcTools().GrossFromNet(c.net, c.rate), c.expected)
            << c.net << " at " << double(c.rate) << "%";
}

TEST(CalcTools, roundingAGrossPriceAgainChangesNothingAlsoAfterStoringItAsDouble) {
    for (const long double rate : {5.0L, 7.0L, 16.0L, 19.0L}) {
        for (int cents = -2000; cents <= 20000; ++cents) {
            const double net = cents / 100.0;
            const long double gross = CalcTools().GrossFromNet(net, rate);
            ASSERT_EQ(CalcTools().RoundCents(gross), gross) << net << " at " << double(rate) << "%";
            const double stored = static_cast<double>(gross);
            ASSERT_EQ(static_cast<double>(CalcTools().RoundCents(stored)), stored)
                << net << " at " << double(rate) << "%";
        }
    }
}

} // namespace
} // namespace zam
