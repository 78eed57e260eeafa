// Bounds for the tracking filters' configuration and state values.
#pragma once

#include <algorithm>

namespace varn {

// Lower bound first so that a NaN takes the bound.
inline double atLeast(double lo, double v)
{
    return std::max(lo, v);
}

}  // namespace varn
