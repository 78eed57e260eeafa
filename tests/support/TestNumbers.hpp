// Numbers many tests share: the 60 Hz tick of the control and tracking loops, and NaN as an input.
#pragma once

#include <limits>

namespace varn {

inline constexpr double kTick = 1.0 / 60;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace varn
