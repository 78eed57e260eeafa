// The operator's manual moves on the physical rig: held jogs (with a dead-man), queued jog
// steps, and recall moves to a stored framing's angles that finish, are cancelled, or give
// up when the rig does not get there. Loop queue only, except the posted starts.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/Calibration.hpp"
#include "core/control/ManualMoves.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

// ---- Posted operations ----

void OperatorControlEngine::movePanTo(double angleDeg, double rateDegPerSec)
{
    // The checks, the clamping and the read of the rig's angle run inside the posted task, so the
    // move is measured from the pose the loop knows when the task runs, not from the pose at the
    // time of the call.
    postToLoopQueue([angleDeg, rateDegPerSec](OperatorControlEngine& e) {
        // std::max and std::min pass a NaN in first place straight through, so the rate clamp
        // below would not catch one. A refused request leaves a recall already under way as it
        // was.
        if (!std::isfinite(angleDeg) || !std::isfinite(rateDegPerSec)) return;
        const double maxRate = Calibration::defaults().panMaxSlewDegPerSec;
        e.panMoveTargetDeg_ = wrapDegreesSigned(angleDeg);
        // The floor goes in first and the calibrated maximum last, so the maximum wins if the two
        // ever cross. 0.4 is also the floor stepPanRecallMove hands to driveRecall.
        e.panMoveRateDegPerSec_ = std::min(std::max(rateDegPerSec, 0.4), maxRate);
        // The distance is wrapped so that the recall goes the short way round: from 170° to -170°
        // the plain difference is -340°, which wraps to 20°. A new request replaces the progress
        // of an earlier one.
        e.panRecallProgress_ = ManualMoves::RecallProgress::start(
            e.simTime_, wrapDegreesSigned(*e.panMoveTargetDeg_ - e.rigPanAngleDeg_), e.panMoveRateDegPerSec_);
    });
}

void OperatorControlEngine::moveTiltTo(double angleDeg, double rateDegPerSec)
{
    postToLoopQueue([angleDeg, rateDegPerSec](OperatorControlEngine& e) {
        if (!std::isfinite(angleDeg) || !std::isfinite(rateDegPerSec)) return;
        // The rig's own soft limit, when it has one: a target beyond it could never be reached.
        const double limit = e.backendTiltLimitDegrees_ > 0 ? e.backendTiltLimitDegrees_
                                                            : std::abs(Calibration::defaults().tiltSoftLimitDegrees);
        const double maxRate = Calibration::defaults().tiltMaxSlewDegPerSec;
        // Tilt does not go round, so the target is clamped instead of wrapped: with a limit of
        // 30°, a request for 45° becomes 30°. The progress below is measured to the clamped
        // target.
        e.tiltMoveTargetDeg_ = std::clamp(angleDeg, -limit, limit);
        e.tiltMoveRateDegPerSec_ = std::min(std::max(rateDegPerSec, 0.2), maxRate);
        e.tiltRecallProgress_ = ManualMoves::RecallProgress::start(
            e.simTime_, *e.tiltMoveTargetDeg_ - e.rigTiltAngleDeg_, e.tiltMoveRateDegPerSec_);
    });
}

// ---- Held jogs ----

double OperatorControlEngine::readHeldJog(HeldJogCell& cell, std::uint64_t& lastWrites, double& refreshTime)
{
    // The write count tells a repeated write from an old value left standing: writing the same
    // speed again still renews the refresh time.
    const HeldJogCell::Reading r = cell.read();
    if (r.writes != lastWrites) {
        lastWrites = r.writes;
        refreshTime = simTime_;
    }
    // The dead-man: a speed that has not been rewritten for longer than heldJogExpirySec counts as
    // zero. A zero needs no renewal, since it moves nothing.
    if (r.degPerSec != 0 && simTime_ - refreshTime > heldJogExpirySec) {
        cell.expire(r.writes);
        return 0;
    }
    return r.degPerSec;
}

void OperatorControlEngine::zeroHeldJogs()
{
    manualJogVelBox.set(0);
    manualTiltJogVelBox.set(0);
}

// ---- Jogs ----

std::optional<double> OperatorControlEngine::stepManualPanJog(bool physical, double dt)
{
    manualJogStepDrove_ = false;
    // The exchange empties the queue, so each queued step is counted once. It happens before the
    // checks below, so steps that arrive while jogging is barred are dropped there and do not run
    // later.
    const double queued = manualJogStepQueueBox.exchange(0.0);
    manualJogStepRemainingDeg_ = std::clamp(manualJogStepRemainingDeg_ + queued, -ManualMoves::panJogRangeDeg,
                                            ManualMoves::panJogRangeDeg);
    // Read even when the jog is barred below, which keeps the write count and the refresh time
    // current.
    const double held = readHeldJog(manualJogVelBox, panJogWrites_, panJogRefreshTime_);
    if (!physical || fovCalibrationRunning() || latencyTestRunning()) {
        manualJogStepRemainingDeg_ = 0;
        return std::nullopt;
    }
    if (held != 0) {
        manualJogStepRemainingDeg_ = 0;  // a held jog replaces a queued step
        return held;
    }
    // With the drivers off the remainder is kept, and the step runs once they are enabled.
    if (manualJogStepRemainingDeg_ != 0 && linkClient_->isEnabled()) {
        manualJogStepDrove_ = true;
        return ManualMoves::jogStepVelocity(manualJogStepRemainingDeg_, dt, ManualMoves::panJog);
    }
    return std::nullopt;
}

// Works in the same order as the pan jog but on its own cells and remainder, so a held jog on one
// axis does not discard a queued step on the other.
std::optional<double> OperatorControlEngine::stepManualTiltJog(bool physical, double dt)
{
    manualTiltJogStepDrove_ = false;
    const double queued = manualTiltJogStepQueueBox.exchange(0.0);
    manualTiltJogStepRemainingDeg_ = std::clamp(manualTiltJogStepRemainingDeg_ + queued,
                                                -ManualMoves::tiltJogRangeDeg, ManualMoves::tiltJogRangeDeg);
    const double held = readHeldJog(manualTiltJogVelBox, tiltJogWrites_, tiltJogRefreshTime_);
    if (!physical || fovCalibrationRunning() || latencyTestRunning()) {
        manualTiltJogStepRemainingDeg_ = 0;
        return std::nullopt;
    }
    if (held != 0) {
        manualTiltJogStepRemainingDeg_ = 0;
        return held;
    }
    if (manualTiltJogStepRemainingDeg_ != 0 && linkClient_->isEnabled()) {
        manualTiltJogStepDrove_ = true;
        return ManualMoves::jogStepVelocity(manualTiltJogStepRemainingDeg_, dt, ManualMoves::tiltJog);
    }
    return std::nullopt;
}

// ---- Recall moves ----

std::optional<double> OperatorControlEngine::driveRecall(std::optional<double>& target,
                                                         ManualMoves::RecallProgress& progress, const char* label,
                                                         double current, double error, double rate, double gain,
                                                         double floor)
{
    using Step = ManualMoves::RecallProgress::Step;
    // Signed, as the readouts show the angles (the pan's `current` is within ±180° already).
    switch (progress.step(error, linkClient_->isEnabled(), simTime_)) {
    case Step::done:
        // The target is the caller's member, so clearing it ends the recall: the next tick returns
        // at the caller's first check. The 0.0 commands a stop for this tick, unlike an empty
        // result, which commands nothing.
        target.reset();
        emitLog(OperatorLogKind::info, format("%s complete — rig at %+.1f°", label, current));
        return 0.0;
    case Step::stalled:
        target.reset();
        emitLog(OperatorLogKind::info, format("%s gave up — the rig stopped at %+.1f°, %.1f° short of the target",
                                              label, current, std::abs(error)));
        return 0.0;
    case Step::timedOut:
        target.reset();
        emitLog(OperatorLogKind::info, format("%s gave up — not there in time (rig at %+.1f°, %.1f° short)", label,
                                              current, std::abs(error)));
        return 0.0;
    // The target stays set, so the recall is looked at again on the next tick.
    case Step::waiting: return std::nullopt;
    case Step::drive: break;
    }
    return ManualMoves::recallVelocity(error, rate, gain, floor);
}

std::optional<double> OperatorControlEngine::stepPanRecallMove(bool tracking, bool physical, bool panJogActive)
{
    if (!panMoveTargetDeg_) return std::nullopt;
    // Any of these forgets the target for good; the recall does not resume when the jog or the
    // measurement ends.
    if (!physical || tracking || fovCalibrationRunning() || latencyTestRunning() || panJogActive) {
        panMoveTargetDeg_.reset();  // cancelled, without a word
        return std::nullopt;
    }
    const double current = wrapDegreesSigned(rigPanAngleDeg_);
    // The error is taken anew from the latest angle on every tick. The gain follows the rate: at
    // 9°/s it is 3, whereas the tilt recall passes its whole rate as the gain.
    return driveRecall(panMoveTargetDeg_, panRecallProgress_, "Framing recall", current,
                       wrapDegreesSigned(*panMoveTargetDeg_ - current), panMoveRateDegPerSec_,
                       panMoveRateDegPerSec_ / 3, 0.4);
}

std::optional<double> OperatorControlEngine::stepTiltRecallMove(bool tracking, bool physical, bool tiltJogActive)
{
    if (!tiltMoveTargetDeg_) return std::nullopt;
    if (!physical || tracking || fovCalibrationRunning() || latencyTestRunning() || tiltJogActive) {
        tiltMoveTargetDeg_.reset();
        return std::nullopt;
    }
    return driveRecall(tiltMoveTargetDeg_, tiltRecallProgress_, "Tilt recall", rigTiltAngleDeg_,
                       *tiltMoveTargetDeg_ - rigTiltAngleDeg_, tiltMoveRateDegPerSec_, tiltMoveRateDegPerSec_, 0.2);
}

}  // namespace varn
