/*
 * Feeds field of view estimation with made-up pan steps and image shifts whose true answer is
 * known: the shift is the pan angle divided by the field of view, so a fit should recover that
 * divisor. The estimator offers a slowly moving live value and a verdict over the whole batch. An
 * accumulator merges short samples into longer windows, and the lag fit first moves the two series
 * against each other, since the picture may trail or lead the rig.
 */
#include "core/calibration/FieldOfViewEstimator.hpp"
#include "core/calibration/FovLagAlignedFit.hpp"
#include "core/calibration/FovSampleWindowAccumulator.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace varn {
namespace {

// Feeds `n` clean samples of `stepDeg` each for a camera of `fovDeg`.
std::optional<double> feed(FieldOfViewEstimator& e, int n, double fovDeg, double stepDeg = 0.1)
{
    std::optional<double> live;
    // Only the answer to the last sample is returned, so a caller sees whether an estimate exists
    // at the end and not when it first appeared.
    for (int i = 0; i < n; ++i) live = e.update(stepDeg, stepDeg / fovDeg, 1.0, kTick);
    return live;
}

TEST(FieldOfViewEstimatorTest, CleanSweepGivesLiveEstimateAndVerdict)
{
    FieldOfViewEstimator e;
    EXPECT_FALSE(feed(e, 20, 60));  // forgetting keeps the effective count just below 20
    auto live = feed(e, 10, 60);
    ASSERT_TRUE(live);
    EXPECT_NEAR(*live, 60, 1e-9);

    const auto verdict = e.batchResult();
    ASSERT_TRUE(verdict.fovDegrees);
    EXPECT_NEAR(*verdict.fovDegrees, 60, 1e-9);
    EXPECT_NEAR(verdict.rSquared, 1, 1e-12);
    // The batch counts are not subject to the forgetting: all 30 samples stay, and 30 times 0.1
    // makes 3.0 degrees.
    EXPECT_EQ(verdict.sampleCount, 30);
    EXPECT_NEAR(verdict.totalMotionDeg, 3.0, 1e-12);
    EXPECT_FALSE(verdict.failureReason);

    e.reset();
    EXPECT_FALSE(e.heldEstimateDeg());
    EXPECT_EQ(e.batchSampleCount(), 0);
}

TEST(FieldOfViewEstimatorTest, VerdictFailureTexts)
{
    struct Case {
        const char* name;
        std::function<void(FieldOfViewEstimator&)> drive;
        std::string reason;
    };
    // Each case gets past the checks that would give another reason. The second has enough
    // samples, but 30 times 0.05 is only 1.5 degrees of motion. The last one fits perfectly and
    // fails only because 250 degrees is not plausible.
    const std::vector<Case> cases = {
        {"19 perfect samples", [](auto& e) { feed(e, 19, 60); },
         "Not enough usable samples — sweep longer, or check tracking confidence"},
        {"too little motion", [](auto& e) { feed(e, 30, 60, 0.05); },
         "Not enough camera motion — sweep too short"},
        {"no correlation",
         [](auto& e) {
             // The shift changes sign with every sample while the pan step stays the same, so
             // neither explains the other.
             for (int i = 0; i < 40; ++i) e.update(0.1, (i % 2 ? 1 : -1) * 0.002, 1.0, kTick);
         },
         "Image shift didn't correlate with the commanded pan — need more texture or light"},
        {"no shift at all", [](auto& e) { for (int i = 0; i < 40; ++i) e.update(0.1, 0, 1.0, kTick); },
         "Image shift didn't correlate with the commanded pan — need more texture or light"},
        {"implausible", [](auto& e) { feed(e, 40, 250); },
         "Estimated field of view (250.0°) is outside the plausible range — check the pan calibration"},
    };
    for (const auto& c : cases) {
        FieldOfViewEstimator e;
        c.drive(e);
        const auto verdict = e.batchResult();
        EXPECT_EQ(verdict.failureReason.value_or(""), c.reason) << c.name;
        EXPECT_FALSE(verdict.fovDegrees) << c.name;
        // The live estimate obeys the same limits, so a run without a verdict does not leave a
        // number behind there either.
        EXPECT_FALSE(e.heldEstimateDeg()) << c.name;
    }
}

TEST(FieldOfViewEstimatorTest, LiveEstimateIsSlewLimited)
{
    FieldOfViewEstimator e;
    feed(e, 30, 60);
    double held = *e.heldEstimateDeg();
    // The camera suddenly reads as 40 degrees: the fit drops quickly, the estimate slowly.
    for (int i = 0; i < 120; ++i) {
        const double next = *e.update(0.1, 0.1 / 40, 1.0, kTick);
        // The estimate may fall by at most 0.25 degrees per second, whatever the fit says; the
        // small extra term covers rounding.
        EXPECT_LE(held - next, kTick * 0.25 + 1e-12);
        EXPECT_LE(next, held);
        held = next;
    }
    // 120 ticks last 2.0 s, so the estimate ends at 59.5, still far from 40. That value is reached
    // only if each step uses its full allowance.
    EXPECT_NEAR(held, 60 - 2.0 * 0.25, 1e-9);
}

TEST(FieldOfViewEstimatorTest, InvalidSamplesNeverChangeTheSums)
{
    FieldOfViewEstimator e;
    feed(e, 30, 60);
    const auto before = e.batchResult();
    const double count = e.effectiveSampleCount();
    // A NaN input, or a dt of zero or less, is turned away before the forgetting is applied, which
    // is why the count below can be compared exactly.
    e.update(kNaN, 0.001, 1, kTick);
    e.update(0.1, kNaN, 1, kTick);
    e.update(0.1, 0.001, kNaN, kTick);
    e.update(0.1, 0.001, 1, 0);
    e.update(0.1, 0.001, 1, -kTick);
    e.update(0.1, 0.001, 1, kNaN);
    EXPECT_EQ(e.effectiveSampleCount(), count);
    // Rejected by the gates: the forgetting still applies, the batch counters do not move.
    e.update(0.01, 0.001, 1, kTick);
    // The sample before this one has too small a pan step, this one too low a confidence, and the
    // next too large a shift.
    e.update(0.1, 0.001, 0.4, kTick);
    e.update(0.1, 0.3, 1, kTick);
    EXPECT_LT(e.effectiveSampleCount(), count);
    EXPECT_EQ(e.batchResult().sampleCount, before.sampleCount);
    EXPECT_EQ(e.batchResult().totalMotionDeg, before.totalMotionDeg);
}

TEST(FovSampleWindowAccumulatorTest, EmitsWindowsAndEmptiesOnBadSamples)
{
    FovSampleWindowAccumulator acc(0.25);
    EXPECT_FALSE(acc.add(0.1, 0.001, 0.9, 0.1));
    EXPECT_FALSE(acc.add(0.2, 0.002, 0.7, 0.1));
    // The third 0.1 s passes the 0.25 s window and emits it. Angles and shifts are summed, 0.1 +
    // 0.2 + 0.3 = 0.6, while the confidence is the lowest of the three and not their mean.
    auto window = acc.add(0.3, 0.003, 0.8, 0.1);
    ASSERT_TRUE(window);
    EXPECT_NEAR(window->deltaAngleDeg, 0.6, 1e-12);
    EXPECT_NEAR(window->shiftFraction, 0.006, 1e-12);
    EXPECT_EQ(window->confidence, 0.7);
    EXPECT_NEAR(window->dt, 0.3, 1e-12);
    EXPECT_EQ(acc.accumulatedDt(), 0);
    // Emitting starts an empty window; 1.0 is the starting point for a running minimum of
    // confidences.
    EXPECT_EQ(acc.minConfidence(), 1.0);

    acc.add(0.1, 0.001, 0.5, 0.1);
    // A bad sample discards the partial window instead of being skipped, so a window does not span
    // the gap it leaves.
    EXPECT_FALSE(acc.add(kNaN, 0.001, 1, 0.1));
    EXPECT_EQ(acc.accumulatedDt(), 0);
    EXPECT_EQ(acc.deltaAngleDeg(), 0);
    EXPECT_EQ(acc.minConfidence(), 1.0);
    acc.add(0.1, 0.001, 0.5, 0.1);
    EXPECT_FALSE(acc.add(0.1, 0.001, 1, 0));
    EXPECT_EQ(acc.accumulatedDt(), 0);
}

// An irregular pan series; the picture follows it `lag` samples later, scaled by 1/fov.
std::vector<FovWindowSample> laggedSeries(int n, int lag, double fovDeg, double dt)
{
    std::vector<double> angle(static_cast<size_t>(n));
    // Mixing two frequencies keeps the series from resembling a shifted copy of itself, so that
    // one lag stands out.
    for (int i = 0; i < n; ++i) angle[size_t(i)] = 0.3 * std::sin(0.7 * i) + 0.2 * std::cos(1.9 * i + 0.4) + 0.05;
    std::vector<FovWindowSample> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int src = i - lag;
        // With a lag of 2, sample 5 shows the angle of sample 3; a negative lag reads ahead. Where
        // the source index falls outside the series the shift is 0, so the samples at that end do
        // not follow the pan.
        s[size_t(i)] = {angle[size_t(i)], src >= 0 && src < n ? angle[size_t(src)] / fovDeg : 0.0, 1.0, dt};
    }
    return s;
}

TEST(FovLagAlignedFitTest, BestFrameLagFindsTheDelay)
{
    // Nine samples are too few for a search, so no lag is reported although the two series match
    // exactly.
    EXPECT_FALSE(FovLagAlignedFit::bestFrameLag(laggedSeries(9, 0, 60, kTick), 15, -9));

    auto lag = FovLagAlignedFit::bestFrameLag(laggedSeries(40, 2, 60, kTick), 15, -9);
    ASSERT_TRUE(lag);
    EXPECT_EQ(lag->lagFrames, 2);
    EXPECT_NEAR(lag->lagSec, 2 * kTick, 1e-12);
    // A perfect fit shows that only overlapping samples are compared; the two zero shifts at the
    // start would spoil it.
    EXPECT_NEAR(lag->rSquared, 1, 1e-12);

    // The picture leading the rig gives a negative lag.
    auto lead = FovLagAlignedFit::bestFrameLag(laggedSeries(40, -3, 60, kTick), 15, -9);
    ASSERT_TRUE(lead);
    EXPECT_EQ(lead->lagFrames, -3);
}

TEST(FovLagAlignedFitTest, FitRecoversKnownFieldOfViewBehindKnownLag)
{
    const double windowSec = 0.25;
    const auto windows = laggedSeries(60, 3, 48, windowSec);

    // Unaligned, the correlation is poor.
    FieldOfViewEstimator unaligned;
    for (const auto& w : windows) unaligned.update(w.deltaAngleDeg, w.shiftFraction, w.confidence, w.dt);
    EXPECT_TRUE(unaligned.batchResult().failureReason);

    // The search runs from -3 to 5 windows, and the true lag of 3 lies inside. With 0.25 s windows
    // that is an extra lag of 0.75 s.
    const auto result = FovLagAlignedFit::fit(windows, 5, -3, {});
    EXPECT_EQ(result.lagWindows, 3);
    EXPECT_NEAR(result.extraLagSec, 3 * windowSec, 1e-12);
    ASSERT_TRUE(result.batch.fovDegrees) << result.batch.failureReason.value_or("");
    EXPECT_NEAR(*result.batch.fovDegrees, 48, 1e-6);

    // A lag outside the searched range is not found.
    EXPECT_NE(FovLagAlignedFit::fit(windows, 2, -3, {}).lagWindows, 3);

    // Without windows the fit falls back to lag 0 and passes on the estimator's own reason for too
    // few samples.
    const auto empty = FovLagAlignedFit::fit({}, 5, -3, {});
    EXPECT_EQ(empty.lagWindows, 0);
    EXPECT_EQ(empty.extraLagSec, 0);
    EXPECT_EQ(empty.batch.failureReason.value_or(""),
              "Not enough usable samples — sweep longer, or check tracking confidence");
}

}  // namespace
}  // namespace varn
