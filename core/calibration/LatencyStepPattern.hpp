// The velocity pattern of the latency step test: after a 0.5 s hold, +3 deg/s for 0.8 s, a
// 1.5 s pause, -3 deg/s for 0.8 s and a 0.3 s pause (3.9 s in all). The rig moves +2.4
// degrees and back; each step starts from rest, so the motor's and the image's onsets can be
// found after it. Pure; the control engine asks it for the pan velocity every tick of a test.
#pragma once

#include <optional>

namespace varn::LatencyStepPattern {

inline constexpr double holdSec = 0.5;
inline constexpr double patternSec = 3.4;
inline constexpr double durationSec = holdSec + patternSec;  // 3.9
// How long after a step from rest its onsets are searched for.
inline constexpr double searchWindowSec = 0.7;

// The pan velocity (deg/s) at `elapsed` seconds since the test began; none once it is over.
std::optional<double> velocityAt(double elapsed);

}  // namespace varn::LatencyStepPattern
