/*
 * Picks the velocity from time bands counted from the end of the hold: 1.0 s elapsed is 0.5 s into
 * the pattern, which gives +3.
 */
#include "core/calibration/LatencyStepPattern.hpp"

namespace varn::LatencyStepPattern {

std::optional<double> velocityAt(double elapsed)
{
    if (elapsed < holdSec) return 0.0;
    const double t = elapsed - holdSec;
    if (t >= patternSec) return std::nullopt;
    if (t < 0.8) return 3.0;
    if (t < 2.3) return 0.0;
    if (t < 3.1) return -3.0;
    return 0.0;
}

}  // namespace varn::LatencyStepPattern
