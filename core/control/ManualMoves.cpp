/*
 * Computes signed drive rates from the distance left, and tracks a recall's progress against two
 * time limits. The free functions hold no state; a RecallProgress keeps its best error and times
 * between steps, so it must come from start() before step() is called.
 */
#include "core/control/ManualMoves.hpp"

#include <algorithm>
#include <cmath>

namespace varn::ManualMoves {

std::vector<double> jogStepPieces(double stepDeg)
{
    std::vector<double> pieces;
    if (!std::isfinite(stepDeg)) return pieces;
    double remaining = stepDeg;
    while (std::abs(remaining) > 1e-9) {
        pieces.push_back(std::copysign(std::min(1.0, std::abs(remaining)), remaining));
        remaining -= pieces.back();
    }
    return pieces;
}

double jogStepVelocity(double remainingDeg, double dt, const Limits& limits)
{
    const double left = std::abs(remainingDeg);
    // The rate that would finish within this one tick. As the smallest cap it overrides the floor:
    // 0.001 degrees left at dt 0.02 gives 0.05, not panJog's 0.15.
    const double byTime = left / std::max(dt, 0.0001);
    const double byDistance = std::max(limits.floorDegPerSec, left * limits.gainPerSec);
    return std::copysign(std::min(byTime, std::min(limits.maxRateDegPerSec, byDistance)), remainingDeg);
}

double recallVelocity(double errorDeg, double rateDegPerSec, double gainPerSec, double floorDegPerSec)
{
    return std::copysign(std::min(rateDegPerSec, std::max(floorDegPerSec, std::abs(errorDeg) * gainPerSec)), errorDeg);
}

RecallProgress RecallProgress::start(double now, double distanceDeg, double rateDegPerSec)
{
    RecallProgress p;
    p.deadline = now + timeoutMarginSec + 2 * std::abs(distanceDeg) / std::max(rateDegPerSec, 1e-6);
    p.lastProgressTime = now;
    return p;
}

RecallProgress::Step RecallProgress::step(double errorDeg, bool rigEnabled, double now)
{
    const double left = std::abs(errorDeg);
    if (rigEnabled && left <= doneWithinDeg) return Step::done;
    // Progress is measured against the best error so far, not the previous tick, so slow creep
    // adds up until it passes progressDeg.
    if (left < bestErrorDeg - progressDeg) {
        bestErrorDeg = left;
        lastProgressTime = now;
    }
    if (now >= deadline) return Step::timedOut;
    if (!rigEnabled) {
        lastProgressTime = now;  // a rig that is off is not stalling
        return Step::waiting;
    }
    return now - lastProgressTime >= stallSec ? Step::stalled : Step::drive;
}

}  // namespace varn::ManualMoves
