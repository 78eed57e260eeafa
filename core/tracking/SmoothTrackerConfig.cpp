/*
 * Builds tuning records by starting from the member defaults and overriding or scaling them, so a
 * field not touched here keeps its default. Degree-based thresholds follow the half field of view,
 * which keeps them at a steady fraction of the picture as the lens narrows. Nothing is cached:
 * each call returns a new record and leaves its source unchanged.
 */
#include "core/tracking/SmoothTrackerConfig.hpp"

#include <algorithm>

namespace varn {

namespace {
constexpr double kTiltReferenceHalfFovDeg = 5.7;
}

SmoothTrackerConfig SmoothTrackerConfig::panPreset(double aMaxDegPerSec2)
{
    SmoothTrackerConfig c;
    c.aMaxDegPerSec2 = aMaxDegPerSec2;
    return c;
}

SmoothTrackerConfig SmoothTrackerConfig::forHalfFov(double halfFovDeg, double visionDelaySec, double actuatorDelaySec)
{
    const double h = std::max(0.1, halfFovDeg);
    const double s = h / kTiltReferenceHalfFovDeg;
    SmoothTrackerConfig c;
    c.halfFovDeg = h;
    c.visionDelaySec = visionDelaySec;
    c.actuatorDelaySec = actuatorDelaySec;
    // A variance is in squared degrees, so it takes the scale twice: a half field of 11.4 gives s
    // = 2 and 0.2 here, while the enter deadband only doubles to 1.0.
    c.measurementNoiseVar = 0.05 * s * s;
    c.processAccelStd = 4.0 * s;
    c.naturalFreqHz = 0.5;
    c.dampingZeta = 1.1;
    c.vMaxDegPerSec = 6.0;
    c.aMaxDegPerSec2 = 25.0;
    c.jerkMaxDegPerSec3 = 250.0;
    c.deadbandEnterDeg = 0.5 * s;
    c.deadbandExitDeg = 0.35 * s;
    c.velHoldThreshDegPerSec = 0.35 * s;
    c.velMoveThreshDegPerSec = 1.0 * s;
    c.creepMinMoveDegPerSec = std::max(0.06, 0.12 * s);
    // Keeps the creep ceiling from falling below its floor, which stops shrinking at 0.06; this
    // takes effect once s drops under 0.24.
    c.creepVMaxDegPerSec = std::max(0.25 * s, c.creepMinMoveDegPerSec);
    c.creepEngageErrorDeg = 0.32 * s;
    c.creepFullRampErrorDeg = 0.42 * s;
    c.sustainedMoveTimeSec = 0.6;
    c.gateVelSmoothTauSec = 0.8;
    c.intentWakeDeltaDeg = 0.08 * s;
    c.cruiseModeEnabled = false;
    c.measurementGateBoundDeg = 1.5 * s;
    c.measurementGateVelocityMarginDegPerSec = 4.0 * s;
    c.measurementGateReacceptToleranceDeg = 2.0;
    return c;
}

SmoothTrackerConfig SmoothTrackerConfig::scaledForHalfFov(double halfFovDeg) const
{
    SmoothTrackerConfig c = *this;
    const double h = std::max(0.1, halfFovDeg);
    c.halfFovDeg = h;
    // Measured against the fixed 14 degree reference, not this record's own halfFovDeg, so scaling
    // an already scaled copy compounds: 7 applied twice quarters the thresholds.
    const double k = std::min(1.0, h / panReferenceHalfFovDeg);
    // Wider lenses keep the thresholds but still carry the new halfFovDeg.
    if (!(k < 1)) return c;
    c.measurementNoiseVar *= k * k;
    for (double* field : {&c.processAccelStd, &c.deadbandEnterDeg, &c.deadbandExitDeg, &c.velHoldThreshDegPerSec,
                          &c.velMoveThreshDegPerSec, &c.creepEngageErrorDeg, &c.creepFullRampErrorDeg,
                          &c.cruiseDepartureDegPerSec, &c.cruiseErrorAbsorbDeg, &c.cruiseErrorFullGainDeg,
                          &c.cruiseFullEffectSpeedDegPerSec, &c.cruiseZeroEffectSpeedDegPerSec, &c.intentWakeDeltaDeg,
                          &c.measurementGateBoundDeg, &c.measurementGateVelocityMarginDegPerSec,
                          &c.measurementGateReacceptToleranceDeg})
        *field *= k;
    // The minimum creep speed is not scaled, so it bounds the ceiling: at k = 0.25 the default 0.4
    // would become 0.1 and is raised to 0.12.
    c.creepVMaxDegPerSec = std::max(c.creepVMaxDegPerSec * k, c.creepMinMoveDegPerSec);
    return c;
}

double SmoothTrackerConfig::deadbandEnterNormalized() const
{
    // The floor avoids division by zero, since a directly filled record may hold any halfFovDeg.
    return deadbandEnterDeg / std::max(0.1, halfFovDeg);
}

double SmoothTrackerConfig::deadbandExitNormalized() const
{
    return deadbandExitDeg / std::max(0.1, halfFovDeg);
}

}  // namespace varn
