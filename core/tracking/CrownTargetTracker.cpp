/*
 * Maps a usable head height linearly to a clamped crown target, adopts the first one unsmoothed,
 * and eases later outputs toward the target with a time constant chosen by direction.
 */
#include "core/tracking/CrownTargetTracker.hpp"

#include "core/tracking/TiltFraming.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

double CrownTargetTracker::update(std::optional<double> headHeight, double dt)
{
    double desired;
    if (headHeight && std::isfinite(*headHeight) && *headHeight > 0) {
        desired = std::min(std::max(TiltFraming::crownGain * *headHeight + TiltFraming::crownOffset,
                                    TiltFraming::crownTargetMin),
                           TiltFraming::crownTargetMax);
        if (!sizeSeeded) {
            sizeSeeded = true;
            current = desired;
            return current;
        }
    } else {
        if (!sizeSeeded) return current;
        desired = TiltFraming::crownTargetMin;
    }
    // A gap within the dead band is left standing, so with the default 0.005 an output of 0.304
    // stays put for a target of 0.300.
    if (dt > 0 && std::abs(desired - current) > updateDeadband) {
        const double tau = desired > current ? tauUp : tauDown;
        // A time constant of 0 or less follows at once.
        current = tau > 0 ? current + (desired - current) * (1 - std::exp(-dt / tau)) : desired;
    }
    return current;
}

void CrownTargetTracker::reset()
{
    current = 0.2;
    sizeSeeded = false;
}

}  // namespace varn
