#include "core/control/ControlLaw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn::ControlLaw {

namespace {

// Lower bound first, then the upper one: a reversed range never reaches std::clamp.
double limit(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

// Share of the way a first-order lag of time constant tau moves in one step.
double alpha(double tau, double dt)
{
    return tau > 0 ? dt / (tau + dt) : 1.0;
}

double signOf(double v)
{
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

// Moves from v toward target by at most delta.
double rateLimit(double v, double target, double delta)
{
    const double diff = target - v;
    if (std::abs(diff) > delta) return v + (diff > 0 ? delta : -delta);
    return target;
}

// The acceleration limit as the law reads it: never below a small positive floor (a NaN
// reads as the floor too).
double accelerationLimit(const ControlParams& p)
{
    return std::max(ControlParams::aMaxMin, p.aMax);
}

double stepLost(ControlAxisState& s, const ControlParams& p, double dt)
{
    const double nudgeFrac = limit(p.nudgeFraction, 0.0, 1.0);
    const double v = s.commandedVelocity;

    s.lostElapsed += dt;
    double target = 0;
    if (p.nudgeEnabled && p.nudgeDurationSec > 0 && s.lostElapsed <= p.nudgeDurationSec && s.lastErrorSign != 0)
        target = p.vMax * s.lastErrorSign * nudgeFrac;

    // No soft landing here: a lost subject winds down at the plain acceleration limit.
    const double command = rateLimit(v, target, accelerationLimit(p) * dt);
    if (command == 0) s.moving = false;

    const double a = alpha(p.leadSmoothingTau, dt);
    s.leadOffset += a * (0 - s.leadOffset);
    s.filteredSubjectNormVel += a * (0 - s.filteredSubjectNormVel);
    s.hasFilterSeed = false;
    s.hasRawSeed = false;
    s.commandedVelocity = command;
    return command;
}

double stepLocked(ControlAxisState& s, double error, const ControlParams& p, std::optional<double> subjectVelocity,
                  double dt, double halfFovDeg)
{
    const double trim = limit(p.panTrim, -0.4, 0.4);
    const double maxLead = limit(p.leadRoomMax, 0.0, 0.45);
    const double gain = limit(p.feedForwardGain, 0.0, 1.0);
    const double minFrac = limit(p.minTrackingFraction, 0.0, 1.0);
    const double exponent = std::max(1e-9, p.responseExponent);
    const double decelFloor = limit(p.softLandingDecelFloor, 0.05, 1.0);
    const double decelRef = std::max(1e-6, p.softLandingDecelRef);
    const double h = std::max(1e-6, halfFovDeg);
    const double v = s.commandedVelocity;
    const bool subjectPath = p.leadRoomEnabled || p.feedForwardEnabled;

    // 1. Subject velocity, normalised, with a dead zone.
    double j = 0;
    if (subjectPath) {
        double tau = p.leadSmoothingTau > 0 ? p.leadSmoothingTau : 0.0;
        // A velocity that is not finite says nothing: the estimate from the error's rate
        // stands in, as when none is given.
        if (subjectVelocity && std::isfinite(*subjectVelocity)) {
            s.filteredSubjectNormVel = *subjectVelocity / h;
        } else {
            if (!s.hasRawSeed) s.previousRawError = error;
            // The camera's own motion plus the subject's motion in the image.
            const double measured = v / h + (error - s.previousRawError) / dt;
            if (std::abs(measured) < std::abs(s.filteredSubjectNormVel) && p.feedForwardReleaseTau > 0)
                tau = p.feedForwardReleaseTau;
            s.filteredSubjectNormVel += alpha(tau, dt) * (measured - s.filteredSubjectNormVel);
        }
        s.hasRawSeed = true;
        const double sv = s.filteredSubjectNormVel;
        if (p.leadVelThreshold > 0)
            j = std::abs(sv) > p.leadVelThreshold ? signOf(sv) * (std::abs(sv) - p.leadVelThreshold) : 0.0;
        else
            j = sv;
    } else {
        s.filteredSubjectNormVel = 0;
        s.hasRawSeed = true;
    }

    // 2. Lead offset: opposite to the subject's motion, so room opens ahead of it.
    if (p.leadRoomEnabled) {
        const double desired = limit(-p.leadResponse * j, -maxLead, maxLead);
        s.leadOffset += alpha(p.leadSmoothingTau, dt) * (desired - s.leadOffset);
    } else {
        s.leadOffset = 0;
    }

    // 3-4. Error after trim and lead, low-passed; the first tick after a loss seeds
    // the filter so the derivative does not kick.
    const double e = error - (trim + s.leadOffset);
    if (s.hasFilterSeed) {
        s.previousFilteredError = s.filteredError;
        s.filteredError += alpha(p.filterTau, dt) * (e - s.filteredError);
    } else {
        s.filteredError = e;
        s.previousFilteredError = e;
        s.hasFilterSeed = true;
    }

    // 5. Remember the side for the lost-subject nudge.
    if (std::abs(s.filteredError) > 1e-6) s.lastErrorSign = signOf(s.filteredError);

    // 6. Deadband with hysteresis.
    const double f = std::abs(s.filteredError);
    if (s.moving) {
        if (f < p.deadbandExit) s.moving = false;
    } else if (f > p.deadbandEnter) {
        s.moving = true;
    }

    // 7. Feedback: response curve with a least speed that fades out near the target.
    double c = 0;
    if (s.moving) {
        const double span = 1.0 - p.deadbandEnter;
        double x;
        if (span > 1e-9)
            x = limit((f - p.deadbandEnter) / span, 0.0, 1.0);
        else
            x = f <= p.deadbandEnter ? 0.0 : limit((f - p.deadbandEnter) / 1e-9, 0.0, 1.0);
        const double curve = std::pow(x, exponent);
        double landing = 1.0;
        if (p.softLandingError > 1e-9) {
            const double r = limit(f / p.softLandingError, 0.0, 1.0);
            landing = r * r * (3.0 - 2.0 * r);
        }
        const double speed = std::max(curve * p.vMax, minFrac * p.vMax * landing) * p.kP;
        const double derivative = (s.filteredError - s.previousFilteredError) / dt * p.kD;
        if (s.filteredError > 0)
            c = speed - derivative;
        else if (s.filteredError < 0)
            c = -speed - derivative;
        else
            c = -derivative;
    }

    // 8-9. Feed-forward, then the speed limit.
    const double ff = subjectPath ? j * h * gain : 0.0;
    const double target = limit(c + ff, -p.vMax, p.vMax);

    // 10. Acceleration limit; slowing toward standstill gets a softer deceleration.
    double delta = accelerationLimit(p) * dt;
    if (std::abs(target) < std::abs(v) && v * target >= 0 && delta > 0) {
        const double r = limit(std::abs(v) / decelRef, 0.0, 1.0);
        delta *= decelFloor + (1.0 - decelFloor) * r;
    }
    double command = rateLimit(v, target, delta);

    // 11.
    if (std::isinf(command)) command = 0;

    // 12.
    s.lostElapsed = 0;
    s.previousRawError = error;
    s.commandedVelocity = command;
    return command;
}

}  // namespace

double stepInPlace(ControlAxisState& state, double error, bool locked, const ControlParams& params,
                   std::optional<double> subjectVelocity, double dt, double halfFovDeg)
{
    if (!(dt > 0)) return state.commandedVelocity;
    if (!locked || !std::isfinite(error)) return stepLost(state, params, dt);
    return stepLocked(state, error, params, subjectVelocity, dt, halfFovDeg);
}

StepResult step(const ControlAxisState& state, double error, bool locked, const ControlParams& params,
                std::optional<double> subjectVelocity, double dt, double halfFovDeg)
{
    StepResult result{state, 0};
    result.command = stepInPlace(result.state, error, locked, params, subjectVelocity, dt, halfFovDeg);
    return result;
}

}  // namespace varn::ControlLaw
