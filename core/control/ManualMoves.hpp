// The speed rules of the operator's manual moves on the physical rig: a queued jog step is
// driven out at a rate that shrinks with the distance left (never overshooting within a
// tick), and a recall move approaches a stored angle at a posted rate that tapers near it.
// Pure; the control engine applies them per axis every tick.
#pragma once

#include <vector>

namespace varn::ManualMoves {

struct Limits {
    double maxRateDegPerSec;  // fastest drive
    double gainPerSec;        // deg/s per degree left
    double floorDegPerSec;    // slowest drive while something is left
};

// Pan and tilt jog steps: 25 deg/s at most, 25/3 per degree, 0.15 floor; tilt 7, 7, 0.1.
inline constexpr Limits panJog{25, 25.0 / 3.0, 0.15};
inline constexpr Limits tiltJog{7, 7, 0.1};
inline constexpr double panJogRangeDeg = 8;
inline constexpr double tiltJogRangeDeg = 3;

// The pieces a jog step is queued in: at most 1 degree each, in the step's direction, adding
// up to the whole step; none for a step within 1e-9 of zero or not finite.
std::vector<double> jogStepPieces(double stepDeg);

// The velocity that drives a remaining jog step over the next tick of length dt.
double jogStepVelocity(double remainingDeg, double dt, const Limits& limits);

// The velocity toward a recall target `errorDeg` away: sign(error) x min(rate, max(floor,
// |error| x gain)).
double recallVelocity(double errorDeg, double rateDegPerSec, double gainPerSec, double floorDegPerSec);

// What becomes of one recall move each tick. It is done within 0.1 degrees of its target; it
// gives up when a powered rig has not come 0.05 degrees closer for `stallSec`, or when the
// move has taken twice its expected travel time plus `timeoutMarginSec` (also while the rig
// is not powered: a recall never stays pending for ever).
struct RecallProgress {
    enum class Step { drive, done, stalled, timedOut, waiting };

    static constexpr double doneWithinDeg = 0.1;
    static constexpr double progressDeg = 0.05;
    static constexpr double stallSec = 1.5;
    static constexpr double timeoutMarginSec = 3.0;

    double deadline = 0;
    double bestErrorDeg = 1e300;
    double lastProgressTime = 0;

    static RecallProgress start(double now, double distanceDeg, double rateDegPerSec);
    // `waiting`: the rig is not powered; nothing drives, the target stays.
    Step step(double errorDeg, bool rigEnabled, double now);
};

}  // namespace varn::ManualMoves
