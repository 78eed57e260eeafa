/*
 * Turns commanded velocities into whole motor steps. setVelocity only records a target; integrate
 * then moves each axis's followed velocity toward it through integrateAxis, adds whole steps to
 * the counter and finally holds tilt inside its limit. Angles are computed from the counters, so
 * they change in whole-step increments, while the fraction of a step waits in a remainder for the
 * next call.
 */
#include "core/rig/StepperMotorBackend.hpp"

#include "core/base/Format.hpp"
#include "core/rig/Saturating.hpp"

#include <cmath>

namespace varn {

StepperMotorBackend::StepperMotorBackend(double initialPanDeg, double initialTiltDeg, double panStepsPerDegree,
                                         double tiltStepsPerDegree, double maxStepRate, double physicalMaxAccel,
                                         double tiltLimit)
    : panStepsPerDegree_(panStepsPerDegree),
      tiltStepsPerDegree_(tiltStepsPerDegree),
      maxStepRate_(maxStepRate),
      physicalMaxAccel_(physicalMaxAccel),
      tiltLimit_(tiltLimit),
      tiltLimitSteps_(saturating::roundHalfAway(tiltLimit * tiltStepsPerDegree)),
      panSteps_(saturating::roundHalfAway(wrapDegrees(initialPanDeg) * panStepsPerDegree)),
      tiltSteps_(saturating::roundHalfAway(saturating::clampSymmetric(initialTiltDeg, tiltLimit) * tiltStepsPerDegree))
{
}

void StepperMotorBackend::setVelocity(double panDegPerSec, double tiltDegPerSec)
{
    // A velocity that is not finite would poison the step remainder for good.
    panCommandedVelocity_ = std::isfinite(panDegPerSec) ? panDegPerSec : 0;
    tiltCommandedVelocity_ = std::isfinite(tiltDegPerSec) ? tiltDegPerSec : 0;
}

double StepperMotorBackend::panAngleDeg() const
{
    // The counter is not wrapped as pan turns, only the angle read from it: at 10 steps per
    // degree, 3700 steps read as 10 degrees.
    return wrapDegrees(static_cast<double>(panSteps_) / panStepsPerDegree_);
}

double StepperMotorBackend::tiltAngleDeg() const
{
    return static_cast<double>(tiltSteps_) / tiltStepsPerDegree_;
}

void StepperMotorBackend::rezeroPan(double angleDeg)
{
    panSteps_ = saturating::roundHalfAway(wrapDegrees(angleDeg) * panStepsPerDegree_);
    // A fraction left from the old position would otherwise shift the first step after the new
    // zero.
    panStepRemainder_ = 0;
    panFollowedVelocity_ = 0;
    panCommandedVelocity_ = 0;
    overDemand_ = false;
}

void StepperMotorBackend::setPosition(std::int64_t panSteps, std::int64_t tiltSteps)
{
    panSteps_ = panSteps;
    tiltSteps_ = tiltSteps;
    panStepRemainder_ = tiltStepRemainder_ = 0;
    panFollowedVelocity_ = tiltFollowedVelocity_ = 0;
    panCommandedVelocity_ = tiltCommandedVelocity_ = 0;
    overDemand_ = false;
}

bool StepperMotorBackend::isTiltAtSoftLimit() const
{
    return saturating::magnitude(tiltSteps_) >= tiltLimitSteps_;
}

bool StepperMotorBackend::integrateAxis(double stepsPerDegree, double commanded, double& followed,
                                        double& remainder, std::int64_t& counter, double dt) const
{
    bool engaged = false;
    // The rate limit is in steps per second, so a finer axis gets a lower top speed in degrees:
    // 2000 steps/s at 100 steps per degree allows 20 deg/s.
    const double vmax = maxStepRate_ / stepsPerDegree;
    double target = commanded;
    if (std::fabs(commanded) > vmax) {
        target = std::copysign(vmax, commanded);
        engaged = true;
    }
    const double dv = physicalMaxAccel_ * dt;
    const double change = target - followed;
    // With an acceleration of 100 and dt 0.01 the velocity may change by 1 per call, so going from
    // 0 to 5 takes five calls, the first four reporting a limit.
    if (std::fabs(change) > dv) {
        followed += std::copysign(dv, change);
        engaged = true;
    } else {
        followed = target;
    }
    const double a = remainder + stepsPerDegree * followed * dt;
    // Truncation toward zero works alike in both directions: 2.7 gives 2 steps and carries 0.7,
    // -2.7 gives -2 and carries -0.7.
    const double whole = std::trunc(a);
    counter = saturating::add(counter, saturating::truncate(whole));
    remainder = a - whole;
    return engaged;
}

void StepperMotorBackend::integrate(double dt)
{
    if (!(dt > 0)) return;
    overDemand_ = false;
    if (integrateAxis(panStepsPerDegree_, panCommandedVelocity_, panFollowedVelocity_, panStepRemainder_, panSteps_,
                      dt))
        overDemand_ = true;
    // A separate call rather than one joined by ||, which would skip moving tilt whenever pan had
    // hit a limit.
    if (integrateAxis(tiltStepsPerDegree_, tiltCommandedVelocity_, tiltFollowedVelocity_, tiltStepRemainder_,
                      tiltSteps_, dt))
        overDemand_ = true;
    const std::int64_t lowerBound = saturating::negate(tiltLimitSteps_);
    if (tiltSteps_ > tiltLimitSteps_ || tiltSteps_ < lowerBound) {
        tiltSteps_ = tiltSteps_ > tiltLimitSteps_ ? tiltLimitSteps_ : lowerBound;
        tiltStepRemainder_ = 0;
        // The commanded velocity stays, so a command still pointing outward accelerates from zero
        // again and is clamped again.
        tiltFollowedVelocity_ = 0;
    }
}

}  // namespace varn
