#include "core/control/JitterDetector.hpp"
#include "core/control/LeadSideMonitor.hpp"
#include "core/control/MetricsAccumulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MetricsAccumulatorTest, WindowStatistics)
{
    MetricsAccumulator acc(10, 0.06);
    EXPECT_EQ(acc.metrics(), ControlMetrics::empty());

    acc.add(0, 0.5);
    acc.add(1, -1.5);
    acc.add(kNaN, 0.3);
    acc.add(2, kNaN);
    auto m = acc.metrics();
    EXPECT_DOUBLE_EQ(m.rmsError, std::sqrt(1.25));
    EXPECT_EQ(m.maxError, 1.5);
    EXPECT_EQ(m.fractionInFrame, 0.5);
    EXPECT_EQ(m.rmsHoldError, m.rmsError);

    acc.add(3, 1.0, 0.3);  // exactly at the edge is out of frame
    acc.add(4, 0.0, kNaN);
    m = acc.metrics();
    EXPECT_EQ(m.fractionInFrame, 0.5);
    EXPECT_DOUBLE_EQ(m.rmsHoldError, 0.3);

    acc.add(13.5, 0.1);  // drops everything before 3.5
    EXPECT_EQ(acc.times.size(), 2u);
    EXPECT_EQ(acc.holdTimes.size(), 0u);
    EXPECT_EQ(acc.metrics().maxError, 0.1);

    acc.reset();
    EXPECT_EQ(acc.metrics(), ControlMetrics::empty());
    EXPECT_EQ(acc.window, 10);
}

TEST(MetricsAccumulatorTest, CapsItsSamples)
{
    MetricsAccumulator acc(1e9, 0.06);
    for (int i = 0; i < 20010; ++i) acc.add(i, 0.1, 0.1);
    EXPECT_EQ(acc.times.size(), 20000u);
    EXPECT_EQ(acc.holdTimes.size(), 20000u);
    EXPECT_EQ(acc.times.front(), 10);
}

TEST(MetricsAccumulatorTest, StepResponseSettleAndOvershoot)
{
    MetricsAccumulator acc(10, 0.05);
    acc.markStep(10, 0.8);
    EXPECT_FALSE(acc.metrics().hasSettled);
    const double samples[][2] = {{10.1, 0.6}, {10.2, 0.2}, {10.3, -0.1}, {10.4, -0.3}, {10.5, 0.04}};
    for (const auto& s : samples) acc.add(s[0], s[1]);
    const auto m = acc.metrics();
    EXPECT_TRUE(m.hasSettled);
    EXPECT_NEAR(*m.settleTime, 0.5, 1e-12);
    EXPECT_EQ(m.overshoot, 0.3);
    EXPECT_EQ(acc.stepError, 0.8);

    // A NaN sample is ignored, also for the step.
    acc.markStep(20, -0.5);
    acc.add(20.1, kNaN);
    acc.add(kNaN, 0.01);
    EXPECT_FALSE(acc.metrics().hasSettled);
    EXPECT_FALSE(acc.crossedSinceStep);
}

TEST(MetricsAccumulatorTest, StepFollowedAroundTheFramingTarget)
{
    // The framing wants the subject at +0.1 (trim): the response settles there and
    // overshoots when it passes it, while the window statistics keep the raw error.
    MetricsAccumulator acc(10, 0.05);
    acc.markStep(0, 0.6);
    const double samples[][2] = {{0.1, 0.7}, {0.2, 0.3}, {0.3, 0.12}, {0.4, 0.04}, {0.5, 0.1}};
    for (const auto& s : samples) acc.add(s[0], s[1], std::nullopt, 0.1);
    auto m = acc.metrics();
    EXPECT_NEAR(*m.settleTime, 0.3, 1e-12);  // 0.12 is within 0.05 of 0.1, not of 0
    EXPECT_NEAR(m.overshoot, 0.06, 1e-12);   // 0.04 lies 0.06 beyond the target
    EXPECT_NEAR(m.maxError, 0.7, 1e-12);
    EXPECT_EQ(acc.stepError, 0.6);

    // Clearing the step forgets its results but not the window.
    acc.clearStep();
    m = acc.metrics();
    EXPECT_FALSE(m.settleTime.has_value());
    EXPECT_EQ(m.overshoot, 0);
    EXPECT_EQ(acc.stepError, 0);
    EXPECT_NEAR(m.maxError, 0.7, 1e-12);
    acc.add(0.6, 0.5, std::nullopt, 0.1);
    EXPECT_FALSE(acc.metrics().settleTime.has_value());  // no step is followed any more
}

TEST(MetricsAccumulatorTest, StepWithoutErrorTakesTheFirstNonZeroSample)
{
    MetricsAccumulator acc(10, 0.05);
    acc.markStep(0, std::nullopt);
    acc.add(0.1, 0.0);
    EXPECT_EQ(acc.stepSign, 0);
    EXPECT_FALSE(acc.crossedSinceStep);
    acc.add(0.2, -0.4);
    EXPECT_EQ(acc.stepSign, -1);
    EXPECT_EQ(acc.stepError, 0.4);
    acc.add(0.3, 0.2);
    EXPECT_TRUE(acc.crossedSinceStep);
    EXPECT_EQ(acc.metrics().overshoot, 0.2);
    // The zero sample at 0.1 already counted as settled.
    EXPECT_NEAR(*acc.metrics().settleTime, 0.1, 1e-12);
}

TEST(JitterDetectorTest, CountsUnprovokedReversals)
{
    JitterDetector still(10, 0.3, 0.4, 0.6);
    still.update(0.0, 1, 0);
    still.update(0.5, -1, 0);
    still.update(1.0, 1, 0);
    EXPECT_EQ(still.reversalCount(), 2u);
    // Commands inside the dead band have no direction.
    still.update(1.5, 0.2, 0);
    still.update(2.0, -0.2, 0);
    EXPECT_EQ(still.reversalCount(), 2u);
    // Old reversals leave the window.
    still.update(10.6, 1, 0);
    EXPECT_EQ(still.reversalCount(), 1u);
    still.reset();
    EXPECT_EQ(still.reversalCount(), 0u);
    EXPECT_EQ(still.prevCommandSign, 0);

    // Reversals that follow a subject turnaround do not count.
    JitterDetector follow(10, 0.3, 0.4, 0.6);
    follow.update(0.0, 1, 1);
    follow.update(0.5, -1, 1);
    EXPECT_EQ(follow.reversalCount(), 1u);
    follow.update(0.6, -1, -1);  // the turnaround forgives the reversal at 0.5
    EXPECT_EQ(follow.reversalCount(), 0u);
    follow.update(1.0, 1, -1);   // within the grace after the turnaround
    EXPECT_EQ(follow.reversalCount(), 0u);
    follow.update(2.0, -1, -1);  // well after: counts
    EXPECT_EQ(follow.reversalCount(), 1u);
}

TEST(LeadSideMonitorTest, CorrectSideIsOppositeTheMotion)
{
    struct Case {
        const char* name;
        double lead;
        double subject;
        bool engaged;
        bool correct;
    };
    const Case cases[] = {
        {"behind a right-moving subject", -0.1, 1, true, true},
        {"ahead of a right-moving subject", 0.1, 1, true, false},
        {"behind a left-moving subject", 0.1, -1, true, true},
        {"below the engage epsilon", 0.01, 1, false, true},
        {"still subject", 0.3, 0.0005, false, true},
    };
    for (const auto& c : cases) {
        LeadSideMonitor m(0.02, 0.001, 0.45);
        m.prevSubjectSign = c.subject > 0 ? 1 : -1;
        m.update(10, c.lead, c.subject);
        EXPECT_EQ(m.isLeadEngaged, c.engaged) << c.name;
        EXPECT_EQ(m.isOnCorrectSide, c.correct) << c.name;
    }

    // Within the grace after a turnaround either side is correct.
    LeadSideMonitor m(0.02, 0.001, 0.45);
    m.update(0, -0.1, 1);
    m.update(1, -0.1, -1);  // turned: the old lead is now on the wrong side
    EXPECT_TRUE(m.isOnCorrectSide);
    m.update(1.5, -0.1, -1);
    EXPECT_FALSE(m.isOnCorrectSide);
    m.reset();
    EXPECT_EQ(m.prevSubjectSign, 0);
    EXPECT_TRUE(m.isOnCorrectSide);
}

}  // namespace
}  // namespace varn
