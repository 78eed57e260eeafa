// The rig motion the control engine last commanded, written into the vision engine so it
// can predict the image shift the rig itself causes. Angles in degrees; `wallTime` is the
// host clock time at the start of the control tick that commanded it.
#pragma once

namespace varn {

struct CommandedRigMotion {
    double panDegPerSec = 0;
    double tiltDegPerSec = 0;
    double halfHFovDeg = 0;
    double halfVFovDeg = 0;
    double wallTime = 0;

    friend bool operator==(const CommandedRigMotion&, const CommandedRigMotion&) = default;
};

}  // namespace varn
