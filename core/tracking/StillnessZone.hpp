// Maps the operator's stillness setting (0...1) to a multiplier between 0.5 and 3 and applies it
// to the deadbands of a smooth-tracker configuration: a higher setting widens the zone in which
// the camera holds still. Used by the operator model and the operator interface.
#pragma once

#include "core/tracking/SmoothTrackerConfig.hpp"

#include <utility>

namespace varn {

struct StillnessZone {
    static constexpr double neutralMultiplier = 1.0;
    static constexpr double minMultiplier = 0.5;
    static constexpr double maxMultiplier = 3.0;
    static constexpr double defaultSetting = 0.5;

    // 0 -> 0.5, 0.5 -> 1, 1 -> 3, linear on each half; non-finite -> 1.
    static double multiplier(double setting);
    // The inverse curve; non-finite -> 0.5.
    static double setting(double multiplier);
    // Non-finite -> 1, otherwise limited to 0.5...3.
    static double clampMultiplier(double value);
    // (enter, exit) scaled by the limited multiplier; unchanged for 1 or a non-finite multiplier.
    static std::pair<double, double> scaledDeadbands(double enter, double exit, double multiplier);
    // A copy of the configuration with both deadbands scaled the same way.
    static SmoothTrackerConfig apply(double multiplier, const SmoothTrackerConfig& config);
};

}  // namespace varn
