// A smoothed target for where the top of the head (the crown) should sit in the frame: it grows
// with the apparent head size, rises quickly and falls slowly, and goes back to the floor when
// the head size is lost. The control engine runs one for the tilt axis.
#pragma once

#include <optional>

namespace varn {

struct CrownTargetTracker {
    double tauUp = 0.4;             // time constant while the target rises, s
    double tauDown = 2.0;           // while it falls, s
    double updateDeadband = 0.005;  // smallest change that moves the output
    double current = 0.2;           // the output, normalised y
    bool sizeSeeded = false;        // a head size has been seen

    double update(std::optional<double> headHeight, double dt);
    void reset();

    bool operator==(const CrownTargetTracker&) const = default;
};

}  // namespace varn
