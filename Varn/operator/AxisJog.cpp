/*
 * Steps the manual moves of one axis: held and queued jogs, a recall to a target angle, and the
 * claim a jog holds. Each call works on state kept between ticks. stepJog notes in drove_ whether
 * a queued step supplied the velocity, and countDriven, called after it in the same tick, uses
 * that note to subtract the motion commanded.
 */
#include "Varn/operator/AxisJog.hpp"

#include "core/base/Format.hpp"
#include "core/calibration/Calibration.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

// The jog and recall limits are the built-in calibration's, not the rig's current one.
const AxisJog::Config AxisJog::pan{ManualMoves::panJog, ManualMoves::panJogRangeDeg, true, 12, 0.4,
                                   Calibration::defaults().panMaxSlewDegPerSec, 3, 0.4, "Framing recall"};
// Tilt targets are clamped, not wrapped. With a divisor of 1, a rate of 4 deg/s gives a gain of 4
// deg/s per degree left.
const AxisJog::Config AxisJog::tilt{ManualMoves::tiltJog, ManualMoves::tiltJogRangeDeg, false, 4, 0.2,
                                    Calibration::defaults().tiltMaxSlewDegPerSec, 1, 0.2, "Tilt recall"};

// A rewrite of the same velocity also changes the write count, so it renews the dead-man timer.
double AxisJog::readHeld(double now)
{
    const HeldJogCell::Reading r = held_.read();
    if (r.writes != heldWrites_) {
        heldWrites_ = r.writes;
        heldRefreshTime_ = now;
    }
    if (r.degPerSec != 0 && now - heldRefreshTime_ > heldExpirySec) {
        held_.expire(r.writes);
        return 0;
    }
    return r.degPerSec;
}

std::optional<double> AxisJog::stepJog(bool allowed, bool rigEnabled, double dt, double now)
{
    drove_ = false;
    // The queue is drained even when jogging is not allowed, so steps posted meanwhile cannot run
    // later.
    const double queued = queued_.exchange(0.0);
    remainingDeg_ = std::clamp(remainingDeg_ + queued, -config_.stepRangeDeg, config_.stepRangeDeg);
    const double held = readHeld(now);
    if (!allowed) {
        remainingDeg_ = 0;
        return std::nullopt;
    }
    if (held != 0) {
        remainingDeg_ = 0;  // a held jog replaces a queued step
        return held;
    }
    // With the rig disabled the step stays pending, and jogActive stays true, until the rig is
    // enabled.
    if (remainingDeg_ != 0 && rigEnabled) {
        drove_ = true;
        return ManualMoves::jogStepVelocity(remainingDeg_, dt, config_.jog);
    }
    return std::nullopt;
}

void AxisJog::moveTo(double targetDeg, double rateDegPerSec, double currentDeg, double limitDeg, double now)
{
    if (!std::isfinite(targetDeg) || !std::isfinite(rateDegPerSec)) return;
    targetDeg_ = config_.wrapsAngle ? wrapDegreesSigned(targetDeg) : std::clamp(targetDeg, -limitDeg, limitDeg);
    // The maximum wins if it lies below the minimum, a case std::clamp does not permit.
    rateDegPerSec_ = std::min(std::max(rateDegPerSec, config_.recallMinRate), config_.recallMaxRate);
    // Wrapping picks the short way round: from 170° to -170° is +20°, not -340°.
    const double distance = config_.wrapsAngle ? wrapDegreesSigned(*targetDeg_ - currentDeg) : *targetDeg_ - currentDeg;
    progress_ = ManualMoves::RecallProgress::start(now, distance, rateDegPerSec_);
}

AxisJog::RecallStep AxisJog::stepRecall(bool allowed, bool rigEnabled, double currentDeg, double now)
{
    if (!targetDeg_) return {};
    if (!allowed) {
        targetDeg_.reset();  // cancelled, without a word
        return {};
    }
    const double current = config_.wrapsAngle ? wrapDegreesSigned(currentDeg) : currentDeg;
    const double error = config_.wrapsAngle ? wrapDegreesSigned(*targetDeg_ - current) : *targetDeg_ - current;
    using Step = ManualMoves::RecallProgress::Step;
    const char* label = config_.recallLabel;
    switch (progress_.step(error, rigEnabled, now)) {
    case Step::done:
        // The target is dropped on the tick that returns 0, so later ticks return no override.
        targetDeg_.reset();
        return {0.0, format("%s complete — rig at %+.1f°", label, current)};
    case Step::stalled:
        targetDeg_.reset();
        return {0.0, format("%s gave up — the rig stopped at %+.1f°, %.1f° short of the target", label, current,
                            std::abs(error))};
    case Step::timedOut:
        targetDeg_.reset();
        return {0.0, format("%s gave up — not there in time (rig at %+.1f°, %.1f° short)", label, current,
                            std::abs(error))};
    case Step::waiting: return {};
    case Step::drive: break;
    }
    return {ManualMoves::recallVelocity(error, rateDegPerSec_, rateDegPerSec_ / config_.recallGainDivisor,
                                        config_.recallFloor),
            std::nullopt};
}

bool AxisJog::updateClaim(bool jogging, bool control, double now)
{
    if (jogging) graceUntil_ = now + claimGraceSec;
    const bool claim = control && (jogging || graceUntil_ > now);
    // Also true when control is withdrawn while the axis is claimed.
    const bool ended = claimed_ && !claim;
    claimed_ = claim;
    return ended;
}

void AxisJog::countDriven(double commandedDegPerSec, double dt)
{
    if (!drove_) return;
    const double old = remainingDeg_;
    remainingDeg_ -= commandedDegPerSec * dt;
    // A change of sign means the step was overshot: 0.1° left, driven 0.2°, gives -0.1°, which
    // becomes 0 instead of driving back.
    if (remainingDeg_ * old <= 0) remainingDeg_ = 0;
}

// The held velocity is left alone, so a jog still being held carries on.
void AxisJog::clearMoves()
{
    queued_.set(0.0);
    remainingDeg_ = 0;
    targetDeg_.reset();
}

void AxisJog::stopAll()
{
    held_.set(0);
    queued_.set(0.0);
    remainingDeg_ = 0;
}

}  // namespace varn
