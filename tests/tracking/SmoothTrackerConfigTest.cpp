/*
 * Pins the tuning values of the tracker configuration and the rules that scale them to a field of
 * view. The pan preset is checked field by field first; the tilt and narrow-field tests then start
 * from that preset, override what should differ and compare whole structs, so an unintended change
 * in another field fails as well. A changed pan value can therefore break several tests at once.
 * The last test shows that limits are applied when values are derived, not when they are stored.
 */
#include "core/tracking/SmoothTrackerConfig.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

// Pan column of the tuning table, field by field (aMax is the backend's limit).
TEST(SmoothTrackerConfigTest, PanPresetHoldsTheTunedValues)
{
    // The argument only sets the acceleration limit. The other values are fixed, so exact
    // comparison with the literals holds.
    const SmoothTrackerConfig c = SmoothTrackerConfig::panPreset(150);
    EXPECT_EQ(c.halfFovDeg, 14);
    EXPECT_EQ(c.visionDelaySec, 0.1);
    EXPECT_EQ(c.actuatorDelaySec, 0.05);
    EXPECT_EQ(c.measurementNoiseVar, 0.25);
    EXPECT_EQ(c.processAccelStd, 6);
    EXPECT_EQ(c.naturalFreqHz, 0.5);
    EXPECT_EQ(c.dampingZeta, 1.1);
    EXPECT_EQ(c.vMaxDegPerSec, 25);
    EXPECT_EQ(c.aMaxDegPerSec2, 150);
    EXPECT_EQ(c.jerkMaxDegPerSec3, 400);
    EXPECT_EQ(c.deadbandEnterDeg, 0.9);
    EXPECT_EQ(c.deadbandExitDeg, 0.6);
    // The hold threshold lies below the move threshold, which leaves a band between 1 and 2
    // degrees per second that belongs to neither.
    EXPECT_EQ(c.velHoldThreshDegPerSec, 1.0);
    EXPECT_EQ(c.velMoveThreshDegPerSec, 2.0);
    EXPECT_EQ(c.accelFeedforwardGain, 0);
    EXPECT_EQ(c.predictHorizonScale, 1.0);
    EXPECT_FALSE(c.useConstantAccel);
    EXPECT_EQ(c.caProcessJerkStd, 60);
    EXPECT_EQ(c.leadRoomMaxNormalized, 0);
    EXPECT_EQ(c.leadSmoothingTauSec, 0.4);
    EXPECT_EQ(c.gateTransitionTauSec, 0.15);
    EXPECT_EQ(c.creepVMaxDegPerSec, 0.4);
    EXPECT_EQ(c.creepEngageErrorDeg, 0.58);
    EXPECT_EQ(c.creepFullRampErrorDeg, 0.68);
    EXPECT_EQ(c.creepMinMoveDegPerSec, 0.12);
    EXPECT_EQ(c.sustainedMoveTimeSec, 0.5);
    EXPECT_EQ(c.gateVelSmoothTauSec, 0.3);
    EXPECT_EQ(c.positionExitDebounceSec, 0.35);
    EXPECT_EQ(c.intentWakeDeltaDeg, 0.08);
    EXPECT_TRUE(c.reacquireApproachEnabled);
    EXPECT_TRUE(c.closingEnvelopeEnabled);
    EXPECT_EQ(c.settleBrakeAccelDegPerSec2, 6);
    EXPECT_EQ(c.closingDelayGuardSec, 0.2);
    EXPECT_EQ(c.closingVelCorroborationTauSec, 0.08);
    EXPECT_FALSE(c.holdYieldEnabled);
    EXPECT_EQ(c.holdYieldErrFraction, 0.15);
    EXPECT_EQ(c.holdYieldErrRateFractionPerSec, 0.07);
    EXPECT_EQ(c.holdYieldConfirmSec, 0.15);
    EXPECT_FALSE(c.maneuverBoostEnabled);
    EXPECT_EQ(c.maneuverBoostErrFraction, 0.12);
    EXPECT_EQ(c.maneuverBoostConfirmSec, 0.1);
    EXPECT_EQ(c.holdYieldMeasVelFloorFraction, 0.5);
    EXPECT_EQ(c.holdYieldRefireBackoffMaxSec, 4);
    EXPECT_EQ(c.maneuverKickCooldownSec, 0.25);
    EXPECT_EQ(c.maneuverKickBackoffMaxSec, 2);
    EXPECT_EQ(c.leadEngageTimeSec, 0.5);
    EXPECT_EQ(c.leadReleaseTauSec, 0.15);
    EXPECT_TRUE(c.cruiseModeEnabled);
    EXPECT_EQ(c.cruiseVelTauSec, 1);
    EXPECT_EQ(c.cruiseDepartureDegPerSec, 5);
    EXPECT_EQ(c.cruiseFastTauSec, 0.1);
    EXPECT_EQ(c.cruisePositionGainScale, 0.35);
    EXPECT_EQ(c.cruiseErrorAbsorbDeg, 1);
    EXPECT_EQ(c.cruiseErrorFullGainDeg, 2);
    EXPECT_EQ(c.cruiseFullEffectSpeedDegPerSec, 5.5);
    EXPECT_EQ(c.cruiseZeroEffectSpeedDegPerSec, 7.5);
    EXPECT_EQ(c.cruiseFadeSpeedTauSec, 1);
    EXPECT_EQ(c.cruiseEffectSlewTauSec, 0.3);
    EXPECT_TRUE(c.measurementGateEnabled);
    EXPECT_EQ(c.measurementGateBoundDeg, 3);
    EXPECT_EQ(c.measurementGateVelocityMarginDegPerSec, 8);
    EXPECT_EQ(c.measurementGateReacceptCount, 3);
    EXPECT_EQ(c.measurementGateReacceptToleranceDeg, 2);
    EXPECT_EQ(SmoothTrackerConfig::panReferenceHalfFovDeg, 14);
    // This default is not what the pan preset uses: the preset sets its own delay of 0.1 s.
    EXPECT_EQ(SmoothTrackerConfig::defaultVisionDelaySec, 0.35);
}

// Tilt column at the reference half field of view (s = 1); the other fields match the pan column.
TEST(SmoothTrackerConfigTest, TiltPresetAtReferenceFieldOfView)
{
    // The arguments are the half field of view, the vision delay and the actuator delay. At 5.7
    // degrees the scale is exactly 1, so the products keep their bits and the structs can be
    // compared exactly.
    const SmoothTrackerConfig c = SmoothTrackerConfig::forHalfFov(5.7, 0.35, 0.067);
    SmoothTrackerConfig want = SmoothTrackerConfig::panPreset(25);
    want.halfFovDeg = 5.7;
    want.visionDelaySec = 0.35;
    want.actuatorDelaySec = 0.067;
    want.measurementNoiseVar = 0.05;
    want.processAccelStd = 4;
    want.vMaxDegPerSec = 6;
    want.jerkMaxDegPerSec3 = 250;
    want.deadbandEnterDeg = 0.5;
    want.deadbandExitDeg = 0.35;
    want.velHoldThreshDegPerSec = 0.35;
    want.velMoveThreshDegPerSec = 1.0;
    want.creepVMaxDegPerSec = 0.25;
    want.creepEngageErrorDeg = 0.32;
    want.creepFullRampErrorDeg = 0.42;
    // Equal to the pan value here, as is the intent wake delta below, but the tilt preset scales
    // both with the field of view, so they part from it at other angles.
    want.creepMinMoveDegPerSec = 0.12;
    want.sustainedMoveTimeSec = 0.6;
    want.gateVelSmoothTauSec = 0.8;
    want.intentWakeDeltaDeg = 0.08;
    want.cruiseModeEnabled = false;
    want.measurementGateBoundDeg = 1.5;
    want.measurementGateVelocityMarginDegPerSec = 4;
    EXPECT_EQ(c, want);
}

TEST(SmoothTrackerConfigTest, TiltPresetScalesWithFieldOfViewAndFloorsCreep)
{
    const SmoothTrackerConfig wide = SmoothTrackerConfig::forHalfFov(11.4, 0.2, 0.067);  // s = 2
    EXPECT_DOUBLE_EQ(wide.deadbandEnterDeg, 1.0);
    // A variance grows with the square of the scale: 0.05 x 2 x 2 = 0.2. The angles and speeds
    // around it only double.
    EXPECT_DOUBLE_EQ(wide.measurementNoiseVar, 0.2);
    EXPECT_DOUBLE_EQ(wide.measurementGateVelocityMarginDegPerSec, 8);
    EXPECT_DOUBLE_EQ(wide.creepVMaxDegPerSec, 0.5);
    // The tilt preset leaves this tolerance at 2 degrees whatever the scale, whereas narrowing a
    // pan configuration with scaledForHalfFov shrinks it.
    EXPECT_EQ(wide.measurementGateReacceptToleranceDeg, 2);

    // Zero and negative angles are raised to 0.1 degrees, which keeps the scale positive at about
    // 0.0175.
    for (double bad : {0.0, -3.0}) {
        const SmoothTrackerConfig c = SmoothTrackerConfig::forHalfFov(bad, 0.35, 0.067);
        const double s = 0.1 / 5.7;
        EXPECT_EQ(c.halfFovDeg, 0.1);
        EXPECT_DOUBLE_EQ(c.deadbandEnterDeg, 0.5 * s);
        EXPECT_DOUBLE_EQ(c.intentWakeDeltaDeg, 0.08 * s);
        // Scaling alone would give about 0.002 for the minimum and 0.004 for the top creep speed.
        // Both stop at 0.06, so the top speed never falls below the minimum.
        EXPECT_EQ(c.creepMinMoveDegPerSec, 0.06);
        EXPECT_EQ(c.creepVMaxDegPerSec, 0.06);
    }
}

TEST(SmoothTrackerConfigTest, NarrowFieldScaling)
{
    const SmoothTrackerConfig pan = SmoothTrackerConfig::panPreset(2000);
    // A field wider than the 14 degree reference keeps the scale at 1: only the stored angle
    // changes, and the deadbands do not grow with it.
    SmoothTrackerConfig wideWant = pan;
    wideWant.halfFovDeg = 30;
    EXPECT_EQ(pan.scaledForHalfFov(30), wideWant);

    const SmoothTrackerConfig n = pan.scaledForHalfFov(7);  // k = 0.5
    // Halving is exact in binary floating point, so these literals match the scaled fields bit for
    // bit. The noise variance takes the square, 0.25 x 0.25 = 0.0625. Speed, acceleration and jerk
    // limits, delays and time constants keep their pan values.
    SmoothTrackerConfig want = pan;
    want.halfFovDeg = 7;
    want.measurementNoiseVar = 0.0625;
    want.processAccelStd = 3;
    want.deadbandEnterDeg = 0.45;
    want.deadbandExitDeg = 0.3;
    want.velHoldThreshDegPerSec = 0.5;
    want.velMoveThreshDegPerSec = 1;
    want.creepEngageErrorDeg = 0.29;
    want.creepFullRampErrorDeg = 0.34;
    want.cruiseDepartureDegPerSec = 2.5;
    want.cruiseErrorAbsorbDeg = 0.5;
    want.cruiseErrorFullGainDeg = 1;
    want.cruiseFullEffectSpeedDegPerSec = 2.75;
    want.cruiseZeroEffectSpeedDegPerSec = 3.75;
    want.intentWakeDeltaDeg = 0.04;
    want.measurementGateBoundDeg = 1.5;
    want.measurementGateVelocityMarginDegPerSec = 4;
    want.measurementGateReacceptToleranceDeg = 1;
    want.creepVMaxDegPerSec = 0.2;  // 0.4 x 0.5, above the 0.12 minimum
    EXPECT_EQ(n, want);

    // Scaling gives 0.4 x 0.2 = 0.08, below the creep minimum, which this method does not scale.
    // The top speed is therefore raised to 0.12, leaving a single creep speed.
    const SmoothTrackerConfig narrow = pan.scaledForHalfFov(2.8);  // k = 0.2: creep top speed floors
    EXPECT_EQ(narrow.creepVMaxDegPerSec, 0.12);
    EXPECT_EQ(narrow.creepMinMoveDegPerSec, 0.12);
    EXPECT_EQ(pan.scaledForHalfFov(-1).halfFovDeg, 0.1);
}

TEST(SmoothTrackerConfigTest, InitialiserStoresOutOfRangeValuesUnchanged)
{
    // Designated initialisers must follow the order in which the fields are declared, so moving a
    // field in the struct can stop this from compiling. Fields not named keep their defaults.
    const SmoothTrackerConfig c{.halfFovDeg = -2, .vMaxDegPerSec = 0, .gateTransitionTauSec = -1,
                                .measurementGateReacceptCount = -4};
    EXPECT_EQ(c.halfFovDeg, -2);
    EXPECT_EQ(c.vMaxDegPerSec, 0);
    EXPECT_EQ(c.gateTransitionTauSec, -1);
    EXPECT_EQ(c.measurementGateReacceptCount, -4);
    // The division uses the half field of view raised to at least 0.1, not the stored -2, so the
    // result is 9 instead of a negative width. The 0.9 is the field's default.
    EXPECT_DOUBLE_EQ(c.deadbandEnterNormalized(), 0.9 / 0.1);
    EXPECT_DOUBLE_EQ(SmoothTrackerConfig::panPreset(1).deadbandExitNormalized(), 0.6 / 14);
}

}  // namespace
}  // namespace varn
