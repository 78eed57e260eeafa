// A per-axis gate the control engine puts in front of each motor and of tilt tracking:
// lets commands through while enabled, ramps the last command down to zero while
// disabled, and reports the call that enables it again (so the owner can reset that
// axis). A value type.
#pragma once

namespace varn {

struct AxisMotionGate {
    double lastEmittedDegPerSec = 0;  // the velocity last let through or ramped to
    bool wasEnabled = true;           // enabled on the previous call
    bool didJustReenable = false;     // this call changed the gate from disabled to enabled

    // Returns the velocity to send.
    double gate(bool enabled, double velocityDegPerSec, double decelDegPerSec2, double dt);

    friend bool operator==(const AxisMotionGate&, const AxisMotionGate&) = default;
};

}  // namespace varn
