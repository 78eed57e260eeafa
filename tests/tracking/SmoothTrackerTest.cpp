#include "core/tracking/SmoothTracker.hpp"
#include "core/tracking/StillnessZone.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace varn {
namespace {

// A subject moving in world degrees in front of an ideal rig that follows the tracker's command.
// Vision delivers a measurement every other tick (30 fps) whose picture is visionDelaySec old.
struct Scene {
    explicit Scene(const SmoothTrackerConfig& config, std::function<double(double)> subject, double noiseDeg = 0,
                   double startCamera = 0)
        : tracker(config), subject(std::move(subject)), camera(startCamera), noise(0, noiseDeg), noiseDeg(noiseDeg)
    {
        cameraHistory.push_back(camera);
    }

    // The camera angle `delay` seconds ago (whole ticks).
    double cameraAgo(double delay) const
    {
        const size_t back = size_t(std::lround(delay / kTick));
        return cameraHistory[cameraHistory.size() - 1 - std::min(back, cameraHistory.size() - 1)];
    }

    // The subject's position in the frame, normalised (-1...1), as the camera sees it now.
    double frameError() const { return (subject(t) - camera) / tracker.config.halfFovDeg; }

    double step(std::optional<double> overrideWorld = std::nullopt)
    {
        t += kTick;
        ++tick;
        const double delay = tracker.config.visionDelaySec;
        const bool fresh = tick % 2 == 0;
        double errorNorm = kNaN;
        if (fresh) {
            const double world = overrideWorld.value_or(subject(t - delay));
            errorNorm = (world + (noiseDeg > 0 ? noise(rng) : 0.0) - cameraAgo(delay)) / tracker.config.halfFovDeg;
        }
        const double previous = velocity;
        velocity = tracker.update(fresh, false, false, errorNorm, camera, velocity, kTick, offsetNorm);
        maxSpeed = std::max(maxSpeed, std::abs(velocity));
        maxAccel = std::max(maxAccel, std::abs(velocity - previous) / kTick);
        camera += velocity * kTick;
        cameraHistory.push_back(camera);
        return velocity;
    }

    void run(double seconds, const std::function<void()>& each = {})
    {
        const int n = int(std::lround(seconds / kTick));
        for (int i = 0; i < n; ++i) {
            step();
            if (each) each();
        }
    }

    SmoothTracker tracker;
    std::function<double(double)> subject;
    double camera;
    double velocity = 0;
    double t = 0;
    long tick = 0;
    double offsetNorm = 0;
    double maxSpeed = 0, maxAccel = 0;
    std::vector<double> cameraHistory;
    std::mt19937 rng{42};
    std::normal_distribution<double> noise;
    double noiseDeg;
};

SmoothTrackerConfig panConfig(double aMax = 120)
{
    return SmoothTrackerConfig::panPreset(aMax);
}

// MARK: scenarios

TEST(SmoothTrackerTest, StillSubjectSwayingInsideTheStillnessZoneCausesNoMotion)
{
    struct Case {
        const char* name;
        double swayDeg, swayHz;
    };
    // Sways slower than the move threshold (2 deg/s) whose smoothed error stays inside the hold
    // band and below the creep engage error (0.58 degrees).
    for (const Case c : {Case{"slow sway", 0.4, 0.5}, Case{"quick sway", 0.25, 1.2}}) {
        const SmoothTrackerConfig config = StillnessZone::apply(StillnessZone::multiplier(0.5), panConfig());
        Scene scene(config, [&](double t) { return 0.2 + c.swayDeg * std::sin(2 * M_PI * c.swayHz * t); }, 0.05);
        scene.run(1.0);
        const double settled = scene.camera;
        double maxLater = 0;
        scene.run(8.0, [&] { maxLater = std::max(maxLater, std::abs(scene.velocity)); });
        EXPECT_LT(std::abs(settled), 0.05) << c.name;  // barely moved while the hold closed
        EXPECT_LT(maxLater, 1e-3) << c.name;
        EXPECT_NEAR(scene.camera, settled, 0.01) << c.name;
        EXPECT_TRUE(scene.tracker.state().holding) << c.name;
        EXPECT_NEAR(scene.tracker.state().holdFactor, 1.0, 1e-6) << c.name;
    }
}

// A subject who shifts 1.5 degrees at an easy pace and stays: the default zone re-centres with a
// real move; the widest stillness zone keeps the hold closed and only creeps slowly after them.
TEST(SmoothTrackerTest, WiderStillnessZoneTurnsARecentringMoveIntoACreep)
{
    struct Case {
        double setting;
        bool holdsThroughout;
    };
    for (const Case c : {Case{0.5, false}, Case{1.0, true}}) {
        const SmoothTrackerConfig config = StillnessZone::apply(StillnessZone::multiplier(c.setting), panConfig(60));
        Scene scene(config, [](double t) { return std::clamp(0.75 * (t - 2), 0.0, 1.5); }, 0.03);
        scene.run(2.0);
        ASSERT_TRUE(scene.tracker.state().holding);
        bool alwaysHolding = true;
        scene.maxSpeed = 0;
        scene.run(6.0, [&] { alwaysHolding &= scene.tracker.state().holding; });
        EXPECT_EQ(alwaysHolding, c.holdsThroughout) << c.setting;
        if (c.holdsThroughout) {
            EXPECT_LE(scene.maxSpeed, config.creepVMaxDegPerSec + 1e-9);
        } else {
            EXPECT_GT(scene.maxSpeed, config.creepVMaxDegPerSec);
        }
        EXPECT_NEAR(scene.camera, 1.5, 0.6) << c.setting;  // within the creep engage error
    }
}

TEST(SmoothTrackerTest, WalkingSubjectGetsLeadRoomAheadWithinServoLimits)
{
    for (const double direction : {+1.0, -1.0}) {
        SmoothTrackerConfig config = panConfig(60);
        config.leadRoomMaxNormalized = 0.2;
        Scene scene(config, [&](double t) { return t < 1 ? 0.0 : direction * 6.0 * (t - 1); }, 0.05);
        double worstFrame = 0;
        scene.run(9.0, [&] { worstFrame = std::max(worstFrame, std::abs(scene.frameError())); });
        EXPECT_LE(scene.maxSpeed, config.vMaxDegPerSec + 1e-9);
        EXPECT_LE(scene.maxAccel, config.aMaxDegPerSec2 + 1e-6);
        EXPECT_LT(worstFrame, 1.0) << "the subject left the frame";
        // Following at walking speed, with the subject placed behind the centre: room ahead.
        EXPECT_NEAR(scene.velocity, direction * 6.0, 0.5);
        EXPECT_NEAR(scene.tracker.state().leadOffsetNormalized, -direction * 0.2, 1e-3);
        EXPECT_NEAR(scene.frameError(), -direction * 0.2, 0.08) << direction;
        EXPECT_TRUE(scene.tracker.diagState().moveLatched);
    }
}

TEST(SmoothTrackerTest, QuickReversalIsFollowedAndLeadSwitchesSides)
{
    SmoothTrackerConfig config = panConfig(60);
    config.leadRoomMaxNormalized = 0.15;
    // Walks right at 8 deg/s for 3 s, then turns on the spot and walks back left.
    const auto subject = [](double t) { return t < 3 ? 8.0 * t : 24.0 - 8.0 * (t - 3); };
    Scene scene(config, subject, 0.05);
    scene.run(3.0);
    EXPECT_GT(scene.velocity, 6);
    EXPECT_LT(scene.tracker.state().leadOffsetNormalized, -0.1);
    double worstFrame = 0;
    double reversedAfter = -1;
    scene.run(5.0, [&] {
        worstFrame = std::max(worstFrame, std::abs(scene.frameError()));
        if (reversedAfter < 0 && scene.velocity < 0) reversedAfter = scene.t - 3;
    });
    EXPECT_GT(reversedAfter, 0);
    EXPECT_LT(reversedAfter, 1.0);
    EXPECT_LT(worstFrame, 1.0) << "the subject left the frame during the reversal";
    EXPECT_LE(scene.maxSpeed, config.vMaxDegPerSec + 1e-9);
    EXPECT_LE(scene.maxAccel, config.aMaxDegPerSec2 + 1e-6);
    EXPECT_NEAR(scene.velocity, -8, 0.8);
    EXPECT_GT(scene.tracker.state().leadOffsetNormalized, 0.1);
}

TEST(SmoothTrackerTest, OutlyingMeasurementIsRejectedAndAPersistentJumpAdopted)
{
    Scene scene(panConfig(), [](double) { return 2.0; });
    scene.run(4.0);
    ASSERT_NEAR(scene.camera, 2.0, 0.7);  // settled inside the hold band
    const double estimate = scene.tracker.state().subjectEstimator.positionUnits;
    const double camera = scene.camera;

    // One measurement 10 degrees off: rejected, nothing moves.
    scene.step();  // odd tick: no measurement
    scene.step(12.0);
    EXPECT_EQ(scene.tracker.state().measurementRejectCount, 1);
    EXPECT_EQ(scene.tracker.diagState().measurementRejectCount, 1);
    scene.run(1.0);
    EXPECT_NEAR(scene.tracker.state().subjectEstimator.positionUnits, estimate, 0.05);
    EXPECT_NEAR(scene.camera, camera, 1e-6);

    // Three consistent ones: the third re-seeds the estimator on the new position.
    for (int i = 0; i < 2; ++i) {
        scene.step();
        scene.step(12.0);
        EXPECT_NEAR(scene.tracker.state().subjectEstimator.positionUnits, estimate, 0.05) << i;
    }
    scene.step();
    scene.step(12.0);
    EXPECT_EQ(scene.tracker.state().measurementRejectCount, 4);
    EXPECT_NEAR(scene.tracker.state().subjectEstimator.positionUnits, 12.0, 0.2);
}

TEST(SmoothTrackerTest, ReacquireApproachAimsThenMovesOnlyTowardTheSubject)
{
    // First seen 8 degrees to the right (beyond max(2 x 0.9, 0.2 x 14) = 2.8): an approach.
    Scene scene(panConfig(60), [](double) { return 8.0; });
    int ticks = 0;
    bool started = false;
    scene.run(3.0, [&] {
        ++ticks;
        if (scene.tracker.state().approachActive) started = true;
        if (ticks * kTick <= 0.18 - 1e-9 || (started && ticks <= 2)) {
            EXPECT_EQ(scene.velocity, 0) << ticks;
        }
        EXPECT_GE(scene.velocity, 0) << ticks;  // never away from the subject
    });
    EXPECT_TRUE(started);
    EXPECT_FALSE(scene.tracker.state().approachActive);
    EXPECT_NEAR(scene.camera, 8.0, 1.0);

    // Seen near the target: no approach.
    Scene near(panConfig(60), [](double) { return 1.0; });
    near.run(1.0, [&] { EXPECT_FALSE(near.tracker.state().approachActive); });
}

// MARK: first-half edge cases

TEST(SmoothTrackerTest, IgnoredTicksReturnThePreviousCommand)
{
    Scene scene(panConfig(), [](double t) { return 3.0 * t; });
    scene.run(2.0);
    const double v = scene.velocity;
    const double clock = scene.tracker.state().clock;
    for (double dt : {0.0, -0.1, kNaN, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(scene.tracker.update(true, false, false, 0.1, scene.camera, v, dt, 0), v);
    EXPECT_EQ(scene.tracker.update(true, false, false, 0.1, kNaN, v, kTick, 0), v);
    EXPECT_EQ(scene.tracker.update(true, false, false, 0.1, 0, kNaN, kTick, 0), v);
    EXPECT_EQ(scene.tracker.state().clock, clock);
}

TEST(SmoothTrackerTest, SuppressedOutputKeepsTheEstimateOnTheSubject)
{
    SmoothTracker tracker(panConfig());
    for (int i = 0; i < 60; ++i) tracker.update(true, false, false, 0.3, 0, 0, kTick, 0);
    ASSERT_NE(tracker.state().vCmdPrev, 0);
    // Another controller drives the axis: output 0, the estimator follows the measurements.
    EXPECT_EQ(tracker.update(true, false, true, 0.5, 1.0, 2.0, kTick, 0), 0);
    EXPECT_EQ(tracker.state().vCmdPrev, 0);
    EXPECT_TRUE(tracker.state().hasLock);
    // Measurement angle: 0.5 x 14 plus the camera angle 0.1 s ago, interpolated in the history.
    const double cameraThen = *tracker.cameraAngleHistory().sampleInterpolated(tracker.state().clock, 0.1);
    EXPECT_DOUBLE_EQ(tracker.state().subjectEstimator.positionUnits, 7.0 + cameraThen);
    EXPECT_EQ(tracker.state().subjectEstimator.velocityUnitsPerSec, 0);
    EXPECT_EQ(tracker.state().subjectEstimator.p11, 1);
    // The next free tick starts from rest and moves at most one jerk-limited step.
    const double v = tracker.update(false, false, false, kNaN, 1.0, 0, kTick, 0);
    EXPECT_LE(std::abs(v), tracker.config.jerkMaxDegPerSec3 * kTick * kTick + 1e-12);
}

TEST(SmoothTrackerTest, FirstTickAfterResetUsesTheCurrentCameraAngle)
{
    SmoothTracker tracker(panConfig());
    for (int i = 0; i < 30; ++i) tracker.update(true, false, false, 0.0, 5.0 + i, 0, kTick, 0);
    tracker.reset();
    EXPECT_TRUE(tracker.cameraAngleHistory().isEmpty());
    EXPECT_EQ(tracker.state().clock, 0);
    EXPECT_FALSE(tracker.state().subjectEstimator.hasSeed);
    tracker.update(true, false, false, 0.1, 20.0, 0, kTick, 0);
    EXPECT_DOUBLE_EQ(tracker.state().subjectEstimator.positionUnits, 20.0 + 1.4);
    // Capture times outside the history: before the oldest sample uses it, after the newest too.
    tracker.update(false, false, false, kNaN, 21.0, 0, kTick, 0);
    EXPECT_EQ(*tracker.cameraAngleHistory().sampleInterpolated(tracker.state().clock, 10.0), 20.0);
    EXPECT_EQ(*tracker.cameraAngleHistory().sampleInterpolated(tracker.state().clock, -1.0), 21.0);
}

// Until the first measurement there is no subject to aim at: the camera stays where it looks
// instead of heading for world angle 0.
TEST(SmoothTrackerTest, NoMeasurementYetCommandsNoMotion)
{
    SmoothTracker tracker(panConfig(60));
    for (int i = 0; i < 30; ++i) EXPECT_EQ(tracker.update(false, false, false, kNaN, 40.0, 0, kTick, 0.2), 0) << i;
    EXPECT_FALSE(tracker.state().hasLock);
    // The first measurement then starts tracking from there.
    tracker.update(true, false, false, 0.0, 40.0, 0, kTick, 0.0);
    EXPECT_TRUE(tracker.state().subjectEstimator.hasSeed);
    EXPECT_DOUBLE_EQ(tracker.state().subjectEstimator.positionUnits, 40.0);
}

// A non-finite framing offset is no target shift: the last offset stays in force and nothing
// in the tracker turns into NaN.
TEST(SmoothTrackerTest, NonFiniteTargetOffsetKeepsTheLastOffset)
{
    Scene scene(panConfig(60), [](double) { return 1.4; });
    scene.offsetNorm = 0.1;
    scene.run(4.0);
    const double camera = scene.camera;
    ASSERT_NEAR(camera, 0.0, 0.6);  // subject framed 1.4 degrees right of centre
    scene.offsetNorm = kNaN;
    scene.run(2.0, [&] { ASSERT_TRUE(std::isfinite(scene.velocity)); });
    EXPECT_TRUE(std::isfinite(scene.tracker.state().gatePosErrSmoothed));
    EXPECT_TRUE(std::isfinite(scene.tracker.state().gatePosErrSlowSmoothed));
    EXPECT_NEAR(scene.camera, camera, 0.05);
    EXPECT_FALSE(scene.tracker.state().intentWakeActive);
}

TEST(SmoothTrackerTest, ResetRestoresTheInitialStateUnderTheCurrentConfig)
{
    SmoothTracker tracker(panConfig());
    for (int i = 0; i < 120; ++i) tracker.update(i % 2 == 0, false, false, 0.4, 0.1 * i, 1, kTick, 0.1);
    tracker.config.measurementNoiseVar = 0.04;
    tracker.config.maneuverKickCooldownSec = 0.5;
    tracker.reset();
    const SmoothTracker::State& s = tracker.state();
    EXPECT_EQ(s.subjectEstimator.measurementNoiseVar, 0.04);
    EXPECT_EQ(s.maneuverKickCooldownCurrentSec, 0.5);
    EXPECT_DOUBLE_EQ(s.innovNoiseScale, 0.8 * 0.2);
    EXPECT_EQ(s.servoVelTrustSlewed, 1);
    EXPECT_TRUE(s.holdYieldFastRelease);
    EXPECT_FALSE(s.holding);
    EXPECT_FALSE(s.hasLock);
    EXPECT_EQ(s.vCmdPrev, 0);
    EXPECT_FALSE(s.lastExternalTargetOffsetDeg);
    EXPECT_EQ(tracker.cameraAngleHistory().capacity(), 4096u);
}

TEST(SmoothTrackerTest, ShiftTargetFeedsTheFramingIntent)
{
    SmoothTrackerConfig off = panConfig();
    off.intentWakeDeltaDeg = 0;
    SmoothTracker ignoring(off);
    ignoring.shiftTarget(1.0);
    EXPECT_EQ(ignoring.state().intentAccumAbsDeg, 0);
    EXPECT_EQ(ignoring.state().gatePosErrSmoothed, 0);

    SmoothTracker tracker(panConfig());
    tracker.shiftTarget(kNaN);
    EXPECT_EQ(tracker.state().intentAccumNetDeg, 0);
    tracker.shiftTarget(-0.5);
    tracker.shiftTarget(0.2);
    EXPECT_DOUBLE_EQ(tracker.state().intentAccumAbsDeg, 0.7);
    EXPECT_DOUBLE_EQ(tracker.state().intentAccumNetDeg, -0.3);
    EXPECT_DOUBLE_EQ(tracker.state().gatePosErrSmoothed, 0.3);
    EXPECT_DOUBLE_EQ(tracker.state().gatePosErrSlowSmoothed, 0.3);
    EXPECT_DOUBLE_EQ(tracker.pendingIntentDeg(), -0.3);
}

// Moving the framing target while holding wakes the tracker: the camera travels the shift and
// holds again.
TEST(SmoothTrackerTest, TrimChangeWhileHoldingMovesTheCameraByTheShift)
{
    Scene scene(panConfig(60), [](double) { return 0.0; });
    scene.run(2.0);
    ASSERT_TRUE(scene.tracker.state().holding);
    const double before = scene.camera;
    scene.offsetNorm = -0.1;  // subject should sit 1.4 degrees left of centre: camera moves right
    bool woke = false;
    scene.run(4.0, [&] { woke |= scene.tracker.state().intentWakeActive; });
    EXPECT_TRUE(woke);
    EXPECT_FALSE(scene.tracker.state().intentWakeActive);
    EXPECT_TRUE(scene.tracker.state().holding);
    EXPECT_NEAR(scene.camera - before, 1.4, 0.3);
}

// MARK: hold gate and servo

TEST(SmoothTrackerTest, HoldClosesAndOutputDecays)
{
    Scene scene(panConfig(), [](double) { return 0.3; });
    scene.run(0.1);
    EXPECT_TRUE(scene.tracker.state().holding);
    const double h1 = scene.tracker.state().holdFactor;
    scene.run(0.1);
    EXPECT_GT(scene.tracker.state().holdFactor, h1);
    scene.run(3.0);
    EXPECT_LT(std::abs(scene.velocity), 1e-6);
    EXPECT_NEAR(scene.tracker.state().holdFactor, 1, 1e-5);
}

TEST(SmoothTrackerTest, HoldingCreepsTowardASubjectBetweenEngageAndFullRamp)
{
    // Start held on the subject, then it steps 0.63 degrees: more than the creep engage error
    // (0.58) but inside the exit band only after smoothing... the hold keeps closed briefly.
    SmoothTrackerConfig config = panConfig();
    config.deadbandExitDeg = 0.9;  // keep the hold closed through this test
    config.positionExitDebounceSec = 100;
    double world = 0;
    Scene scene(config, [&](double) { return world; });
    scene.run(2.0);
    ASSERT_TRUE(scene.tracker.state().holding);
    world = 0.66;
    double peak = 0;
    scene.run(2.0, [&] {
        if (scene.tracker.state().holdFactor > 0.999) peak = std::max(peak, scene.velocity);
    });
    EXPECT_GE(peak, config.creepMinMoveDegPerSec - 1e-9);
    EXPECT_LE(peak, config.creepVMaxDegPerSec + 1e-9);
    EXPECT_TRUE(scene.tracker.state().holding);
}

TEST(SmoothTrackerTest, SustainedMoveLatchesAndOpensTheHoldTarget)
{
    SmoothTrackerConfig config = panConfig(60);
    config.positionExitDebounceSec = 100;  // only the move latch may change the hold target
    Scene scene(config, [](double t) { return t < 2 ? 0.0 : 5.0 * (t - 2); });
    scene.run(2.0);
    ASSERT_TRUE(scene.tracker.state().holding);
    double latchedAt = -1;
    scene.run(3.0, [&] {
        if (latchedAt < 0 && scene.tracker.state().moveLatched) {
            latchedAt = scene.t;
            EXPECT_GE(scene.tracker.state().sustainedMoveTimer, 0.5 - 1e-9);
        }
    });
    ASSERT_GT(latchedAt, 2);
    EXPECT_LT(scene.tracker.state().holdFactor, 0.05);
    EXPECT_NEAR(scene.velocity, 5.0, 1.0);
    // With the pan preset no yield latches and the fast release stays armed.
    EXPECT_EQ(scene.tracker.state().holdYieldFireCount, 0);
    EXPECT_TRUE(scene.tracker.state().holdYieldFastRelease);
}

TEST(SmoothTrackerTest, HoldYieldsToASteadyDrift)
{
    SmoothTrackerConfig config = panConfig(60);
    config.holdYieldEnabled = true;
    config.positionExitDebounceSec = 100;  // without the yield the hold would not open
    Scene scene(config, [](double t) { return t < 2 ? 0.0 : 1.5 * (t - 2); });  // below the move threshold
    scene.run(2.0);
    ASSERT_TRUE(scene.tracker.state().holding);
    bool opened = false;
    scene.run(3.0, [&] { opened |= !scene.tracker.state().holding; });
    EXPECT_TRUE(opened);
    EXPECT_GE(scene.tracker.state().holdYieldFireCount, 1);
    EXPECT_GT(scene.velocity, 0.8);
}

// A steady pan under measurement noise: cruise takes full effect and the command is steadier
// than without it.
TEST(SmoothTrackerTest, CruiseSmoothsASteadyPan)
{
    double jitter[2] = {};
    for (const bool cruise : {false, true}) {
        SmoothTrackerConfig config = panConfig(60);
        config.cruiseModeEnabled = cruise;
        Scene scene(config, [](double t) { return 4.0 * t; }, 0.15);
        scene.run(4.0);
        double sum = 0, sumSq = 0;
        const int n = 240;
        scene.run(n * kTick, [&] {
            sum += scene.velocity;
            sumSq += scene.velocity * scene.velocity;
        });
        jitter[cruise] = std::sqrt(sumSq / n - (sum / n) * (sum / n));
        EXPECT_NEAR(sum / n, 4.0, 0.3) << cruise;
        if (cruise) {
            EXPECT_GT(scene.tracker.diagState().cruiseEffect, 0.99);
        }
    }
    EXPECT_LT(jitter[1], 0.8 * jitter[0]);
}

// A walking subject suddenly speeds up in front of a sluggish estimator: with manoeuvre boost the
// tracker kicks its velocity estimate and the subject stays closer to the frame centre.
TEST(SmoothTrackerTest, ManeuverBoostKicksOnASuddenSpeedChange)
{
    double worst[2] = {};
    int64_t kicks[2] = {};
    for (const bool boost : {false, true}) {
        SmoothTrackerConfig config = panConfig(60);
        config.maneuverBoostEnabled = boost;
        config.cruiseModeEnabled = false;
        config.processAccelStd = 1.5;
        Scene scene(config, [](double t) { return t < 3 ? 2.5 * t : 7.5 + 12.0 * (t - 3); }, 0.05);
        scene.run(3.0);
        scene.run(3.0, [&] { worst[boost] = std::max(worst[boost], std::abs(scene.frameError())); });
        kicks[boost] = scene.tracker.state().maneuverBoostFireCount;
        EXPECT_LE(scene.maxAccel, config.aMaxDegPerSec2 + 1e-6);
    }
    EXPECT_EQ(kicks[0], 0);
    EXPECT_GT(kicks[1], 0);
    EXPECT_LE(worst[1], worst[0] + 1e-9);
}

TEST(SmoothTrackerTest, CommandAboveANewSpeedLimitIsCutAtOnce)
{
    Scene scene(panConfig(200), [](double t) { return 20.0 * t; });
    scene.run(3.0);
    ASSERT_GT(scene.velocity, 15);
    scene.tracker.config.vMaxDegPerSec = 10;
    EXPECT_EQ(scene.step(), 10);
}

TEST(SmoothTrackerTest, ConstantAccelerationEstimatorTracksAnAcceleratingSubject)
{
    SmoothTrackerConfig config = panConfig(60);
    config.useConstantAccel = true;
    config.measurementGateEnabled = false;
    Scene scene(config, [](double t) { return t < 1 ? 0.0 : 1.0 * (t - 1) * (t - 1); }, 0.02);
    double worst = 0;
    scene.run(5.0, [&] { worst = std::max(worst, std::abs(scene.frameError())); });
    EXPECT_LT(worst, 0.6);
    EXPECT_NEAR(scene.velocity, 8.0, 1.5);
    EXPECT_GT(scene.tracker.state().subjectEstimatorCA.accelUnitsPerSec2, 0.5);
}

TEST(SmoothTrackerTest, TiltPresetFollowsADriftingSubject)
{
    const SmoothTrackerConfig config = SmoothTrackerConfig::forHalfFov(5.7, 0.35, 0.067);
    Scene scene(config, [](double t) { return t < 1 ? 0.0 : std::min(2.0, 0.8 * (t - 1)); }, 0.02);
    double worst = 0;
    scene.run(10.0, [&] { worst = std::max(worst, std::abs(scene.frameError())); });
    EXPECT_LE(scene.maxSpeed, 6 + 1e-9);
    EXPECT_LE(scene.maxAccel, 25 + 1e-6);
    EXPECT_LT(worst, 0.5);
    EXPECT_NEAR(scene.camera, 2.0, 0.5);
    EXPECT_NEAR(scene.velocity, 0, 0.05);
}

}  // namespace
}  // namespace varn
