// When the subject's box is cut off at the top of the picture and the pose does not show a clear
// head, drives the tilt upward itself at a ramped, tapered speed until the box top is predicted
// back inside the frame. The control engine drives tilt with its command while it returns one and
// keeps the tilt smooth tracker's output suppressed meanwhile. Image y runs 0 (top) to 1 (bottom);
// a negative tilt command tilts up.
#pragma once

#include <limits>
#include <optional>

namespace varn {

class TiltClippedRecovery {
public:
    // The tunables, with the values the control engine uses.
    struct Tunables {
        double enterBoxTop = 0.02;        // a box top at or above this line is clipped
        double exitBoxTop = 0.06;         // the recovery ends once the top is predicted at or below it
        double minBoxHeight = 0.3;        // smaller boxes never enter and end a running recovery
        double speedDegPerSec = 3.0;      // top recovery speed, applied upward
        double rampDegPerSec2 = 12.0;     // slew rate of the command
        double deadTimeSec = 0.3;         // latency of the upward motion, for the top prediction
        double halfVerticalFovDeg = 5.7;
        double enterConfirmSec = 0.2;     // the enter condition must hold this long
        double relatchCooldownSec = 0.75; // least time from the last exit to a new start
        double taperBand = 0.05;          // distance to the exit line over which the speed tapers
        double taperFloor = 0.3;          // smallest speed fraction of the taper
        double poseHeadClearMinY = 0.08;  // a head point at or below this line can show the head clear
        double poseCrownClearMinY = 0.02; // a crown at or below this line shows the head clear

        bool operator==(const Tunables&) const = default;
    };

    // Clamps the tunables into their working ranges.
    TiltClippedRecovery();
    explicit TiltClippedRecovery(const Tunables& tunables);

    // One tick; the tilt command while the recovery drives, nullopt otherwise.
    std::optional<double> update(bool locked, bool guardEngaged, std::optional<double> headY,
                                 std::optional<double> headHeight, double centerY, double height, double dt);
    // Inactive with command 0 and no pending entry; the clock and the last exit time are kept.
    void reset();
    // The control engine follows the lens: the half vertical field of view changes with it.
    void setHalfVerticalFovDeg(double deg) { t_.halfVerticalFovDeg = deg > 0.1 ? deg : 0.1; }

    const Tunables& tunables() const { return t_; }
    bool active() const { return active_; }
    double command() const { return command_; }
    double clock() const { return clock_; }
    std::optional<double> enterConditionSince() const { return enterConditionSince_; }
    double lastExitTime() const { return lastExitTime_; }

    bool operator==(const TiltClippedRecovery&) const = default;

private:
    void exit();

    Tunables t_;
    bool active_ = false;
    double command_ = 0;
    double clock_ = 0;
    std::optional<double> enterConditionSince_;
    double lastExitTime_ = -std::numeric_limits<double>::infinity();
};

}  // namespace varn
