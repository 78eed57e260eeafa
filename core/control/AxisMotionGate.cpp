#include "core/control/AxisMotionGate.hpp"

#include <cmath>

namespace varn {

double AxisMotionGate::gate(bool enabled, double velocity, double decel, double dt)
{
    // A velocity that is not a number never reaches a motor: it reads as a stop.
    if (!std::isfinite(velocity)) velocity = 0.0;
    if (enabled) {
        didJustReenable = !wasEnabled;
        wasEnabled = true;
        lastEmittedDegPerSec = velocity;
        return velocity;
    }

    // The disabling call still carries the command to ramp down from.
    if (wasEnabled) lastEmittedDegPerSec = velocity;
    wasEnabled = false;
    didJustReenable = false;

    if (dt > 0 && std::isfinite(dt) && decel > 0 && std::isfinite(decel) && std::isfinite(lastEmittedDegPerSec)) {
        const double step = decel * dt;
        if (std::abs(lastEmittedDegPerSec) > step) {
            lastEmittedDegPerSec += lastEmittedDegPerSec > 0 ? -step : step;
            return lastEmittedDegPerSec;
        }
    }
    lastEmittedDegPerSec = 0;
    return 0;
}

}  // namespace varn
