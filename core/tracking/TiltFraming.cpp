/*
 * Stateless tilt arithmetic: a box top or head point is shifted by 0.5 minus the wanted margin, so
 * centring the result leaves that margin above it.
 */
#include "core/tracking/TiltFraming.hpp"

#include <algorithm>
#include <cmath>

namespace varn::TiltFraming {

double headroomTargetY(bool locked, double centerY, double height, double headroom, double minHeight)
{
    if (!locked || !std::isfinite(centerY) || !std::isfinite(height) || !(height >= minHeight)) return centerY;
    // A top at 0.2 with headroom 0.14 gives 0.56; bringing that to 0.5 moves the top to 0.14. A
    // top beyond the frame counts as 0.
    return std::clamp(std::max(0.0, centerY - height / 2) - headroom + 0.5, 0.0, 1.0);
}

double headAnchoredTargetY(bool headPresent, double headY, double fallback, double crown)
{
    if (!headPresent || !std::isfinite(headY)) return fallback;
    return std::clamp(std::max(0.0, headY) - crown + 0.5, 0.0, 1.0);
}

double capTargetWhenTopClipped(bool headPresent, double target, double centerY, double height, double restTarget,
                               double topEdge, double bottomEdge)
{
    if (headPresent || !std::isfinite(centerY) || !std::isfinite(height)) return target;
    const double top = centerY - height / 2;
    const double bottom = centerY + height / 2;
    // Smaller y is higher, so min keeps a target already above restTarget.
    if (top <= topEdge && bottom < bottomEdge) return std::min(restTarget, target);
    return target;
}

double crownTargetY(std::optional<double> headHeight, double offset, double floor)
{
    if (!headHeight || !std::isfinite(*headHeight) || !(*headHeight > 0)) return floor;
    // The maximum is applied last and beats a larger floor; height 0.4 with offset 0.06 gives 0.28
    // over a floor of 0.2.
    return std::min(std::max(floor, crownGain * *headHeight + offset), crownTargetMax);
}

std::pair<double, double> crownLineY(double headY, double headHeight)
{
    return {headY - crownGain * headHeight, -crownGain * headHeight};
}

}  // namespace varn::TiltFraming
