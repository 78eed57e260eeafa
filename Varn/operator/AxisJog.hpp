// The operator's manual moves of one rig axis: a held jog velocity (with a dead-man), jog
// steps queued in degrees and driven out, a recall move to a stored angle that finishes, is
// cancelled, or gives up when the rig does not get there, and the claim a jog holds on its
// axis while tracking is on (with a short grace after it ends). The control engine keeps one
// for pan and one for tilt over its jog cells, asks each for its axis's override every tick
// and counts the driven steps off the velocity it actually commanded.
//
// Loop queue only, except the cells it reads (written by the model on the main thread).
#pragma once

#include "Varn/operator/HeldJogCell.hpp"
#include "core/base/LockedCell.hpp"
#include "core/control/ManualMoves.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace varn {

class AxisJog {
public:
    // A held velocity not written again for this long expires (dead-man).
    static constexpr double heldExpirySec = 0.25;
    // A jog keeps its axis from tracking for this long after it ends.
    static constexpr double claimGraceSec = 0.35;

    struct Config {
        ManualMoves::Limits jog;    // how a queued step is driven
        double stepRangeDeg;        // queued steps are kept within ±
        bool wrapsAngle;            // pan: angles wrap into (-180, 180]; tilt: they are clamped
        double recallRate;          // before any recall is posted
        double recallMinRate;       // the posted recall rate is kept within these
        double recallMaxRate;
        double recallGainDivisor;   // deg/s per degree left: rate / divisor
        double recallFloor;         // slowest recall drive
        const char* recallLabel;    // names the move in the log
    };
    static const Config pan;
    static const Config tilt;

    // What a recall did this tick: its velocity (0 on the tick it ends), and the log line
    // when it ended.
    struct RecallStep {
        std::optional<double> velocity;
        std::optional<std::string> message;
    };

    // The cells must outlive the jog.
    AxisJog(const Config& config, HeldJogCell& held, LockedCell<double>& queuedSteps)
        : config_(config), held_(held), queued_(queuedSteps), rateDegPerSec_(config.recallRate)
    {
    }

    // The jog's override: the held velocity, else a queued step while the rig is enabled.
    // Not `allowed` (virtual rig, a measurement running): queued steps are dropped.
    std::optional<double> stepJog(bool allowed, bool rigEnabled, double dt, double now);
    // Whether a jog is active after stepJog returned `jog`.
    bool jogActive(const std::optional<double>& jog) const { return jog || remainingDeg_ != 0; }
    // Starts a recall to `targetDeg` at `rateDegPerSec` from `currentDeg`; `limitDeg` bounds
    // a clamped axis's target. Non-finite arguments change nothing.
    void moveTo(double targetDeg, double rateDegPerSec, double currentDeg, double limitDeg, double now);
    // The recall's override. Not `allowed` (tracking, virtual rig, a measurement, a jog on
    // the axis): the recall is cancelled without a word.
    RecallStep stepRecall(bool allowed, bool rigEnabled, double currentDeg, double now);
    // While `control` (tracking the axis), a jog claims the axis until claimGraceSec after it
    // ends; true on the tick the claim ends (the axis is then reset to track from rest).
    bool updateClaim(bool jogging, bool control, double now);
    // Counts a driven step off by the velocity commanded this tick.
    void countDriven(double commandedDegPerSec, double dt);
    // Drops queued steps and the recall (an axis reset).
    void clearMoves();
    // Drops everything held or queued (the emergency stop).
    void stopAll();

    bool claimed() const { return claimed_; }
    bool inGrace(double now) const { return graceUntil_ > now; }
    double remainingDeg() const { return remainingDeg_; }
    const std::optional<double>& targetDeg() const { return targetDeg_; }
    double rateDegPerSec() const { return rateDegPerSec_; }

private:
    double readHeld(double now);

    Config config_;
    HeldJogCell& held_;
    LockedCell<double>& queued_;
    std::uint64_t heldWrites_ = 0;
    double heldRefreshTime_ = 0;
    double remainingDeg_ = 0;
    bool drove_ = false;
    bool claimed_ = false;
    double graceUntil_ = -std::numeric_limits<double>::infinity();
    std::optional<double> targetDeg_;
    double rateDegPerSec_;
    ManualMoves::RecallProgress progress_;
};

}  // namespace varn
