#pragma once

#include <cmath>

namespace varn {

// The double just below 0.2: the crown target's resting value, as the tuned behaviour has it.
inline const double kCrownRest = std::nextafter(0.2, 0.0);
// How long the tilt motor takes to follow a command, in seconds.
inline constexpr double kTiltActuatorDelaySec = 0.067;

}  // namespace varn
