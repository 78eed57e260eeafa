/*
 * Moves an ideal head by plain integration: setVelocity stores the rates, and each step adds rate
 * times dt to the angles, wrapping pan and clamping tilt.
 */
#include "core/rig/SimulatedMotorBackend.hpp"

#include "core/base/Format.hpp"
#include "core/rig/Saturating.hpp"

#include <cmath>

namespace varn {

SimulatedMotorBackend::SimulatedMotorBackend(double panAngleDeg, double tiltAngleDeg, double tiltLimit)
    : tiltLimit_(tiltLimit),
      panAngle_(wrapDegrees(panAngleDeg)),
      tiltAngle_(std::isfinite(tiltAngleDeg) ? saturating::clampSymmetric(tiltAngleDeg, tiltLimit) : 0)
{
}

void SimulatedMotorBackend::setVelocity(double panDegPerSec, double tiltDegPerSec)
{
    // A velocity that is not finite would turn the pose into NaN for good.
    panVelocity_ = std::isfinite(panDegPerSec) ? panDegPerSec : 0;
    tiltVelocity_ = std::isfinite(tiltDegPerSec) ? tiltDegPerSec : 0;
}

void SimulatedMotorBackend::step(double dt)
{
    // Written as a negated test so that a NaN dt is refused too.
    if (!(dt > 0) || !std::isfinite(dt)) return;
    panAngle_ = wrapDegrees(panAngle_ + panVelocity_ * dt);
    const double tilt = tiltAngle_ + dt * tiltVelocity_;
    const double clamped = saturating::clampSymmetric(tilt, tiltLimit_);
    // Overshooting stops tilt until the next setVelocity: with limit 30, 29.5 degrees plus 0.1 s
    // at 10 deg/s gives 30.5, held at 30.
    if (clamped != tilt) tiltVelocity_ = 0;
    tiltAngle_ = clamped;
}

void SimulatedMotorBackend::rezeroPan(double angleDeg)
{
    panAngle_ = wrapDegrees(angleDeg);
    panVelocity_ = 0;
}

}  // namespace varn
