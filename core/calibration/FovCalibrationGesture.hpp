// The scripted pan gesture of the field-of-view calibration: a 0.3 s hold, then a swing of
// +1.5 degrees, -1.5 degrees and back in nine velocity segments (3.75 s), so that the rig's
// heading changes between camera frames can be paired with the image shifts they cause.
// Pure; the control engine asks it for the pan velocity every tick of a run.
#pragma once

#include <optional>

namespace varn::FovCalibrationGesture {

inline constexpr double holdSec = 0.3;
inline constexpr double swingSec = 3.75;
inline constexpr double durationSec = holdSec + swingSec;  // 4.05

// The pan velocity (deg/s) at `elapsed` seconds since the run began: 0 during the hold, the
// segment's velocity during the swing (a segment owns its start time), none once it is over.
std::optional<double> velocityAt(double elapsed);

}  // namespace varn::FovCalibrationGesture
