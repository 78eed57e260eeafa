/*
 * Converts between the setting and the deadband multiplier with a pair of inverse piecewise-linear
 * curves, and scales both deadbands by one limited factor, so the ratio between enter and exit is
 * kept. Nothing here holds state.
 */
#include "core/tracking/StillnessZone.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace varn {

double StillnessZone::multiplier(double s)
{
    if (!std::isfinite(s)) return neutralMultiplier;
    if (s <= 0) return minMultiplier;
    if (s > 1) return maxMultiplier;
    if (s == 0.5) return neutralMultiplier;
    if (s < 0.5) return 0.5 + s;
    // The upper half is four times as steep as the lower: 0.75 gives 1 + 4 * 0.25 = 2, and
    // setting(2) leads back to 0.75.
    return 1 + 4 * (s - 0.5);
}

double StillnessZone::setting(double m)
{
    if (!std::isfinite(m)) return defaultSetting;
    if (m <= 0.5) return 0;
    if (m > 3) return 1;
    if (m == 1) return defaultSetting;
    if (m < 1) return m - 0.5;
    return 0.5 + (m - 1) / 4;
}

double StillnessZone::clampMultiplier(double value)
{
    if (!std::isfinite(value)) return neutralMultiplier;
    return std::clamp(value, minMultiplier, maxMultiplier);
}

std::pair<double, double> StillnessZone::scaledDeadbands(double enter, double exit, double m)
{
    if (!std::isfinite(m) || m == 1) return {enter, exit};
    const double k = clampMultiplier(m);
    return {enter * k, exit * k};
}

SmoothTrackerConfig StillnessZone::apply(double m, const SmoothTrackerConfig& config)
{
    SmoothTrackerConfig out = config;
    std::tie(out.deadbandEnterDeg, out.deadbandExitDeg) = scaledDeadbands(config.deadbandEnterDeg, config.deadbandExitDeg, m);
    return out;
}

}  // namespace varn
