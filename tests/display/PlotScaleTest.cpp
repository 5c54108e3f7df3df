// The scales every display's plot uses: tick steps, tick labels and the ranges the axes show.
#include "platform/display/PlotScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PlotTicks, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
    const struct {
        double span;
        int nTicks;
        double step;
    } cases[] = {{0.45, 5, 0.1},     {20.0, 4, 5.0}, {1.0, 5, 0.2}, {3.7e-6, 4, 1e-6},
                 {1234.0, 6, 200.0}, {7.0, 10, 0.5}, {0.0, 5, 1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(PlotTickStep(c.span, c.nTicks), c.step) << c.span << " / " << c.nTicks;
}

TEST(PlotTicks, FallOnRoundValuesWithTheDecimalsTheStepNeeds) {
    const struct {
        double lo, hi;
        int nTicks;
        double step;
        std::vector<std::string> labels;
    } cases[] = {
        {-0.069, 0.213, 6, 0.05, {"-0.05", "0.00", "0.05", "0.10", "0.15", "0.20"}},
        {0.0, 5.0, 5, 1.0, {"0", "1", "2", "3", "4", "5"}},
        {-2.0, 20.0, 10, 2.0, {"-2", "0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20"}},
        {1000.0, 1800.0, 4, 200.0, {"1000", "1200", "1400", "1600", "1800"}},
    };
    for (const auto& c : cases) {
        const TPlotTicks ticks = PlotTicks(c.lo, c.hi, c.nTicks);
        EXPECT_DOUBLE_EQ(ticks.step, c.step) << c.lo << ".." << c.hi;
        EXPECT_EQ(ticks.labels, c.labels) << c.lo << ".." << c.hi;
        ASSERT_EQ(ticks.values.size(), ticks.labels.size());
        for (double v : ticks.values) {
            EXPECT_GE(v, c.lo);
            EXPECT_LE(v, c.hi);
        }
    }
}

TEST(PlotRanges, TimeKeepsItsSpanAndAQuantityGetsAMarginAndRoundEnds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> time = {0.0, 2.5, 5.0};
    const std::vector<double> force = {0.3, nan, 17.4};
    const std::vector<double> flat = {4.0, 4.0};
    const std::vector<double> none = {nan};
    const struct {
        const char* name;
        std::vector<const std::vector<double>*> values;
        bool bKeepSpan;
        double lo, hi;
    } cases[] = {
        {"time", {&time}, true, 0.0, 5.0},
        {"force, what is no number left out", {&force}, false, -2.0, 20.0},
        {"two lists", {&time, &force}, false, -2.0, 20.0},
        {"one value", {&flat}, false, 3.6, 4.4},
        {"one value kept", {&flat}, true, 3.6, 4.4},
        {"no number: the unit range, with its margin", {&none}, false, -0.1, 1.1},
    };
    for (const auto& c : cases) {
        const TPlotRange range = FitPlotRange(c.values, c.bKeepSpan);
        EXPECT_NEAR(range.lo, c.lo, 1e-12) << c.name;
        EXPECT_NEAR(range.hi, c.hi, 1e-12) << c.name;
    }
}
