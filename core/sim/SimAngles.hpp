// Angle wrap of the tuning simulator: a heading or an angle difference brought into
// (-180, 180] by a truncating remainder.
#pragma once

#include <cmath>

namespace varn::simangles {

inline double wrap180(double deg)
{
    double r = std::fmod(deg, 360.0);
    if (r > 180) r -= 360;
    if (r <= -180) r += 360;
    return r;
}

}  // namespace varn::simangles
