#include "core/calibration/FovCalibrationGesture.hpp"

namespace varn::FovCalibrationGesture {

namespace {

struct Segment {
    double from;
    double to;
    double startVelocity;
    double slope;  // deg/s^2
};

// +2 deg/s for 0.75 s of ramps and hold (+1.5 deg), -2 deg/s (-3 deg), +2 deg/s (+1.5 deg).
constexpr Segment kSegments[] = {
    {0.0, 0.25, 0, 8},   {0.25, 0.75, 2, 0},  {0.75, 1.0, 2, -8}, {1.0, 1.25, 0, -8}, {1.25, 2.5, -2, 0},
    {2.5, 2.75, -2, 8},  {2.75, 3.0, 0, 8},   {3.0, 3.5, 2, 0},   {3.5, 3.75, 2, -8},
};

}  // namespace

std::optional<double> velocityAt(double elapsed)
{
    if (elapsed < holdSec) return 0.0;
    const double t = elapsed - holdSec;
    for (const Segment& s : kSegments) {
        if (t >= s.from && t < s.to) return s.startVelocity + s.slope * (t - s.from);
    }
    return std::nullopt;
}

}  // namespace varn::FovCalibrationGesture
