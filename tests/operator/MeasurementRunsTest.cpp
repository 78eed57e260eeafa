// The field-of-view calibration run and the latency step run on their own, on explicit time:
// the velocities they ask for, how they end and what they leave for the samples files.
#include "Varn/operator/FovCalibrationRun.hpp"
#include "Varn/operator/LatencyStepRun.hpp"
#include "core/calibration/FovCalibrationGesture.hpp"
#include "core/calibration/LatencyStepPattern.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varn {
namespace {

VisionResult frameAt(double timestamp, std::optional<double> shift = std::nullopt)
{
    VisionResult r;
    r.observation.timestamp = timestamp;
    r.backgroundShiftX = shift;
    r.backgroundShiftConfidence = 0.9;
    return r;
}

TEST(MeasurementRunsTest, TheCalibrationGestureRunsItsCourseAndAnAbortEndsIt)
{
    FovCalibrationRun run("/data/fov.csv");
    run.start(100, 3, 0, false);
    ASSERT_TRUE(run.running());
    struct Sample {
        double elapsed;
        double velocity;
    };
    for (const Sample s : {Sample{0.0, 0}, Sample{0.3, 0}, Sample{0.55, 2}, Sample{1.675, -2}}) {
        const std::optional<double> velocity = run.step(100 + s.elapsed, 3, 0, std::nullopt);
        ASSERT_TRUE(velocity) << s.elapsed;
        EXPECT_NEAR(*velocity, s.velocity, 1e-9) << s.elapsed;
    }
    // The whole gesture without a single frame: nothing to fit, nothing to write.
    EXPECT_FALSE(run.step(100 + FovCalibrationGesture::durationSec + kTick, 3, 0, std::nullopt));
    auto outcome = run.takeOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->event.kind, FovCalibrationEvent::Kind::failed);
    EXPECT_FALSE(outcome->samplesCsv);
    EXPECT_FALSE(run.takeOutcome());

    // On the built-in emulation the picture never follows the sweep: the reason says so.
    run.start(150, 3, 0, true);
    EXPECT_FALSE(run.step(150 + FovCalibrationGesture::durationSec + kTick, 3, 0, std::nullopt));
    outcome = run.takeOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->event, FovCalibrationEvent::failed(FovCalibrationRun::onEmulationReason));

    // An abort ends a run on that tick with its reason; frames without a shift are written.
    run.start(200, 3, 0, false);
    auto heading = [](double) { return 0.0; };
    for (int i = 0; i < 3; ++i) run.watch(frameAt(200 + i * 0.033), false, 200 + i * 0.033, 0.1, 60, heading);
    EXPECT_FALSE(run.step(200.5, 3, 0, std::string("E-stop engaged during calibration")));
    outcome = run.takeOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->event, FovCalibrationEvent::failed("E-stop engaged during calibration"));
    ASSERT_TRUE(outcome->samplesCsv);
    EXPECT_EQ(*outcome->samplesCsv, "dTheta_deg,shift_frac,confidence,dt_s\n");
    EXPECT_NE(outcome->summary.find("(+2 frames w/o shift)"), std::string::npos) << outcome->summary;
    EXPECT_NE(outcome->summary.find("CSV: /data/fov.csv"), std::string::npos);
    EXPECT_FALSE(run.running());
}

TEST(MeasurementRunsTest, TheExtraLagStaysInItsRange)
{
    FovCalibrationRun run("x");
    for (const auto& [given, kept] : {std::pair{0.3, 0.3}, {-1.0, -0.09}, {5.0, 1.0}, {std::nan(""), 1.0}}) {
        run.setExtraLagSec(given);
        EXPECT_DOUBLE_EQ(run.extraLagSec(), kept) << given;
    }
}

TEST(MeasurementRunsTest, TheLatencyTestStepsFromRestAndRecordsEachFrameOnce)
{
    LatencyStepRun run("/data/latency.csv");
    run.start(10);
    std::optional<double> velocity;
    for (double t = 10; t < 10 + LatencyStepPattern::durationSec - kTick; t += kTick) {
        velocity = run.step(t, 0, std::nullopt);
        ASSERT_TRUE(velocity) << t;
        run.recordFrame(frameAt(std::floor(t * 30) / 30), t, t + 0.05);  // 30 fps, each frame seen twice
    }
    EXPECT_FALSE(run.step(10 + LatencyStepPattern::durationSec + kTick, 0, std::nullopt));
    const auto outcome = run.takeOutcome();
    ASSERT_TRUE(outcome && outcome->samplesCsv);
    // A rig that never moved: no onsets, a failed test, and the samples of both steps.
    EXPECT_EQ(outcome->event.kind, LatencyTestEvent::Kind::failed);
    const std::string& csv = *outcome->samplesCsv;
    size_t steps = 0, frames = 0;
    for (size_t at = 0; (at = csv.find("\nstep,", at)) != std::string::npos; ++at) ++steps;
    for (size_t at = 0; (at = csv.find("\nframe,", at)) != std::string::npos; ++at) ++frames;
    EXPECT_EQ(steps, 2u);
    EXPECT_NEAR(double(frames), LatencyStepPattern::durationSec * 30, 2);
    EXPECT_NE(outcome->summary.find("over 2 steps"), std::string::npos) << outcome->summary;

    // An abort ends it with its reason and no samples.
    run.start(20);
    run.step(20, 0, std::nullopt);
    EXPECT_FALSE(run.step(20.1, 0, std::string("Watchdog tripped during the latency test")));
    const auto aborted = run.takeOutcome();
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->event, LatencyTestEvent::failed("Watchdog tripped during the latency test"));
    EXPECT_FALSE(aborted->samplesCsv);
}

}  // namespace
}  // namespace varn
