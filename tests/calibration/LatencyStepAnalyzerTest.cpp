/*
 * Checks how latency analysis turns a command window, a track of motor angles and a track of
 * picture shifts into command-to-motor, command-to-image and motor-to-image delays. Two builders
 * make synthetic tracks on a 10 ms grid, so the expected onsets are known by construction. The
 * tests run the full analysis first, then its failure texts, then each onset search alone with
 * values close to its threshold. Nothing is shared between tests; each builds its own tracks.
 */
#include "core/calibration/LatencyStepAnalyzer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varn {
namespace {

using namespace LatencyStepAnalyzer;

// A rig that sits still, then jumps by `jumpDeg` at `motorAt`; samples every 10 ms.
std::vector<AngleSample> angleTrack(double from, double to, const std::vector<std::pair<double, double>>& jumps)
{
    std::vector<AngleSample> samples;
    double angle = 0;
    // Time comes from the index instead of a running sum, so rounding does not build up. The 1e-9
    // keeps the end inclusive: 0 to 4 gives 401 samples.
    for (int i = 0; from + i * 0.01 <= to + 1e-9; ++i) {
        const double t = from + i * 0.01;
        // The window is one sample period wide and half open, so a jump on the grid is added once
        // even when i * 0.01 lands slightly beside it. The angle keeps the sum, so later samples
        // stay at the new level.
        for (auto [at, jump] : jumps)
            if (t >= at - 1e-9 && t < at + 0.01 - 1e-9) angle += jump;
        samples.push_back({t, angle});
    }
    return samples;
}

// Unlike the angle, the shift starts from zero at each sample: a move is a single pulse in the
// track, not a new level.
std::vector<ShiftSample> shiftTrack(double from, double to, const std::vector<std::pair<double, double>>& moves)
{
    std::vector<ShiftSample> samples;
    for (int i = 0; from + i * 0.01 <= to + 1e-9; ++i) {
        const double t = from + i * 0.01;
        double shift = 0;
        for (auto [at, amount] : moves)
            if (t >= at - 1e-9 && t < at + 0.01 - 1e-9) shift = amount;
        samples.push_back({t, shift});
    }
    return samples;
}

TEST(LatencyStepAnalyzerTest, TwoStepsWithKnownLatencies)
{
    const std::vector<StepWindow> steps = {{1.0, 1.8}, {3.0, 3.8}};
    // The motor delays are 0.10 and 0.14 s, the image delays 0.20 and 0.22 s, and the gaps between
    // the two 0.10 and 0.08 s. The results expected below lie midway in each pair.
    const auto angles = angleTrack(0, 4, {{1.10, 1.0}, {3.14, -1.0}});
    const auto shifts = shiftTrack(0, 4, {{1.20, 0.01}, {3.22, -0.01}});
    const Result r = analyze(steps, angles, shifts);
    EXPECT_EQ(r.motorOnsetsFound, 2);
    EXPECT_EQ(r.imageOnsetsFound, 2);
    ASSERT_TRUE(r.commandToMotorSec && r.commandToImageSec && r.motorToImageSec);
    EXPECT_NEAR(*r.commandToMotorSec, 0.12, 1e-9);
    EXPECT_NEAR(*r.commandToImageSec, 0.21, 1e-9);
    EXPECT_NEAR(*r.motorToImageSec, 0.09, 1e-9);
    EXPECT_FALSE(r.failureReason);
}

TEST(LatencyStepAnalyzerTest, FailureTexts)
{
    const std::vector<StepWindow> step = {{1.0, 1.8}};
    const auto still = angleTrack(0, 2, {});
    const auto moved = angleTrack(0, 2, {{1.1, 1.0}});
    const auto quiet = shiftTrack(0, 2, {});
    const auto shifted = shiftTrack(0, 2, {{1.2, 0.01}});

    const Result none = analyze({}, moved, shifted);
    EXPECT_EQ(none.motorOnsetsFound, 0);
    EXPECT_EQ(none.imageOnsetsFound, 0);
    EXPECT_EQ(none.failureReason.value_or(""), "No motor or image onset detected — the rig never moved");
    EXPECT_FALSE(none.commandToMotorSec || none.commandToImageSec || none.motorToImageSec);

    const Result motorOnly = analyze(step, moved, quiet);
    // The fallback of -1 turns a missing value into a failed comparison instead of a read from an
    // empty optional.
    EXPECT_NEAR(motorOnly.commandToMotorSec.value_or(-1), 0.1, 1e-9);
    EXPECT_FALSE(motorOnly.commandToImageSec || motorOnly.motorToImageSec);
    EXPECT_EQ(motorOnly.failureReason.value_or(""),
              "No image onset detected — the picture never shifted (wrong camera / registration problem)");

    const Result imageOnly = analyze(step, still, shifted);
    EXPECT_NEAR(imageOnly.commandToImageSec.value_or(-1), 0.2, 1e-9);
    EXPECT_FALSE(imageOnly.commandToMotorSec || imageOnly.motorToImageSec);
    EXPECT_EQ(imageOnly.failureReason.value_or(""),
              "No motor onset detected — the status-reported angle never moved");
}

TEST(LatencyStepAnalyzerTest, MotorThresholdFloorOnStillBaseline)
{
    const StepWindow step{1.0, 1.8};
    // A baseline without noise still needs a minimum move: 0.03 degrees counts as an onset, 0.02
    // does not.
    EXPECT_NEAR(motorOnset(angleTrack(0, 2, {{1.1, 0.03}}), step).value_or(-1), 1.1, 1e-9);
    EXPECT_FALSE(motorOnset(angleTrack(0, 2, {{1.1, 0.02}}), step));
    // A move after the search end, or a baseline of fewer than 3 samples, gives nothing.
    EXPECT_FALSE(motorOnset(angleTrack(0, 2, {{1.9, 1.0}}), step));
    EXPECT_FALSE(motorOnset({{0.9, 0}, {0.95, 0}, {1.1, 5}}, step));
}

TEST(LatencyStepAnalyzerTest, ImageOnsetRunningSum)
{
    const StepWindow step{1.0, 1.8};
    std::vector<ShiftSample> base = {{0.8, 0}, {0.9, 0}, {1.0, 0}};

    // The signed sums are 0.001, 0 and 0.002, so the onset is the third sample. Adding magnitudes
    // would reach 0.002 at 1.2 already.
    auto walk = base;
    walk.insert(walk.end(), {{1.1, 0.001}, {1.2, -0.001}, {1.3, 0.002}});
    EXPECT_NEAR(imageOnset(walk, step).value_or(-1), 1.3, 1e-9);

    auto single = base;
    // One shift of 0.0014 is enough, while the 0.001 that opens the walk above is not, so the
    // threshold lies between them.
    single.push_back({1.1, 0.0014});
    EXPECT_NEAR(imageOnset(single, step).value_or(-1), 1.1, 1e-9);

    // A picture already drifting before the command has no onset.
    std::vector<ShiftSample> drifting = {{0.8, 0.001}, {0.9, 0.001}, {1.0, 0.001}, {1.1, 0.01}};
    EXPECT_FALSE(imageOnset(drifting, step));
    // Two samples up to the command are too few for a baseline; the three in `base` above are
    // enough.
    EXPECT_FALSE(imageOnset({{0.9, 0}, {1.0, 0}, {1.1, 0.01}}, step));
}

}  // namespace
}  // namespace varn
