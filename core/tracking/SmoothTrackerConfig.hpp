// Every tunable of the predictive single-axis tracker (SmoothTracker), with the two presets the
// control engine builds: the pan preset (tuned at a 14 degree half field of view, then scaled
// down for narrower lenses with scaledForHalfFov) and the tilt preset built from the tilt half
// field of view (forHalfFov). Angles are axis degrees, times seconds; a normalised image value
// times halfFovDeg is an angle. The record is a plain aggregate: designated initialisers store
// every field unchanged, without clamping; the tracker tolerates out-of-range values.
#pragma once

#include <cstdint>

namespace varn {

struct SmoothTrackerConfig {
    // Half field of view against which the pan preset is tuned and scaled.
    static constexpr double panReferenceHalfFovDeg = 14.0;
    static constexpr double defaultVisionDelaySec = 0.35;

    // Core and estimator. Member defaults are the pan preset (before the engine's live values and
    // narrow-field scaling); aMaxDegPerSec2 defaults to the default rig calibration's limit.
    double halfFovDeg = 14.0;
    double visionDelaySec = 0.1;
    double actuatorDelaySec = 0.05;
    double measurementNoiseVar = 0.25;
    double processAccelStd = 6.0;
    double naturalFreqHz = 0.5;
    double dampingZeta = 1.1;
    double vMaxDegPerSec = 25.0;
    double aMaxDegPerSec2 = 2000.0;
    double jerkMaxDegPerSec3 = 400.0;
    double deadbandEnterDeg = 0.9;
    double deadbandExitDeg = 0.6;
    double velHoldThreshDegPerSec = 1.0;
    double velMoveThreshDegPerSec = 2.0;
    double accelFeedforwardGain = 0.0;
    double predictHorizonScale = 1.0;
    bool useConstantAccel = false;
    double caProcessJerkStd = 60.0;

    // Lead room.
    double leadRoomMaxNormalized = 0.0;
    double leadSmoothingTauSec = 0.4;

    // Hold gate and creep.
    double gateTransitionTauSec = 0.15;
    double creepVMaxDegPerSec = 0.4;
    double creepEngageErrorDeg = 0.58;
    double creepFullRampErrorDeg = 0.68;
    double creepMinMoveDegPerSec = 0.12;
    double sustainedMoveTimeSec = 0.5;
    double gateVelSmoothTauSec = 0.3;
    double positionExitDebounceSec = 0.35;
    double intentWakeDeltaDeg = 0.08;

    // Re-acquire and closing.
    bool reacquireApproachEnabled = true;
    bool closingEnvelopeEnabled = true;
    double settleBrakeAccelDegPerSec2 = 6.0;
    double closingDelayGuardSec = 0.2;
    double closingVelCorroborationTauSec = 0.08;  // carried, not consulted by the update

    // Hold-yield.
    bool holdYieldEnabled = false;
    double holdYieldErrFraction = 0.15;
    double holdYieldErrRateFractionPerSec = 0.07;
    double holdYieldConfirmSec = 0.15;

    // Manoeuvre boost, hold-yield refire.
    bool maneuverBoostEnabled = false;
    double maneuverBoostErrFraction = 0.12;
    double maneuverBoostConfirmSec = 0.1;
    double holdYieldMeasVelFloorFraction = 0.5;
    double holdYieldRefireBackoffMaxSec = 4.0;
    double maneuverKickCooldownSec = 0.25;
    double maneuverKickBackoffMaxSec = 2.0;

    // Lead timing.
    double leadEngageTimeSec = 0.5;
    double leadReleaseTauSec = 0.15;

    // Cruise.
    bool cruiseModeEnabled = true;
    double cruiseVelTauSec = 1.0;
    double cruiseDepartureDegPerSec = 5.0;
    double cruiseFastTauSec = 0.1;
    double cruisePositionGainScale = 0.35;
    double cruiseErrorAbsorbDeg = 1.0;
    double cruiseErrorFullGainDeg = 2.0;
    double cruiseFullEffectSpeedDegPerSec = 5.5;
    double cruiseZeroEffectSpeedDegPerSec = 7.5;
    double cruiseFadeSpeedTauSec = 1.0;
    double cruiseEffectSlewTauSec = 0.3;

    // Measurement gate.
    bool measurementGateEnabled = true;
    double measurementGateBoundDeg = 3.0;
    double measurementGateVelocityMarginDegPerSec = 8.0;
    int64_t measurementGateReacceptCount = 3;
    double measurementGateReacceptToleranceDeg = 2.0;

    // The pan preset with the acceleration limit of the active backend.
    static SmoothTrackerConfig panPreset(double aMaxDegPerSec2);

    // The tilt preset: thresholds scaled with the half field of view against a 5.7 degree reference.
    static SmoothTrackerConfig forHalfFov(double halfFovDeg, double visionDelaySec, double actuatorDelaySec);

    // A copy with thresholds scaled down for a half field of view narrower than the pan reference.
    SmoothTrackerConfig scaledForHalfFov(double halfFovDeg) const;

    double deadbandEnterNormalized() const;
    double deadbandExitNormalized() const;

    bool operator==(const SmoothTrackerConfig&) const = default;
};

}  // namespace varn
