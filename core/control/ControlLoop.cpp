/*
 * Each tick settles the pan velocity, clips it to the bounds, settles the tilt velocity and then
 * passes both to the backend. The laws keep their memory in two axis states that carry over
 * between ticks until a reset. Clipping must come before the backend call, and it may also write
 * into the pan state that the next tick starts from.
 */
#include "core/control/ControlLoop.hpp"

namespace varn {

ControlLoop::ControlLoop(std::shared_ptr<MotorBackend> backend, const ControlParams& pan, const ControlParams& tilt,
                         const Kinematics& k, const SubjectObservation& initialObservation)
    : panParams(pan), tiltParams(tilt), kinematics(k), latestObservation(initialObservation), backend_(std::move(backend))
{
}

double ControlLoop::tick(std::optional<double> panSubjectVelocity, std::optional<double> panOverride,
                         std::optional<double> tiltOverride, double dt)
{
    const SubjectObservation& obs = latestObservation;
    // The tilt law also works in units of the horizontal half field of view.
    const double halfFov = kinematics.hfovDegrees * 0.5;

    if (panOverride) {
        panVelocityCommand_ = *panOverride;
    } else {
        // Turns a centre position into an error that is zero at mid-frame: a centerX of 0.75 gives
        // +0.5, halfway to the edge.
        panVelocityCommand_ = ControlLaw::stepInPlace(panState_, (obs.centerX - 0.5) * 2.0, obs.locked, panParams,
                                                      panSubjectVelocity, dt, halfFov);
    }
    holdPanToBounds(!panOverride);
    if (tiltOverride) {
        tiltVelocityCommand_ = *tiltOverride;
    } else {
        tiltVelocityCommand_ = ControlLaw::stepInPlace(tiltState_, (obs.centerY - 0.5) * 2.0, obs.locked, tiltParams,
                                                       std::nullopt, dt, halfFov);
    }

    // Without a backend the commands and axis states are still updated.
    if (backend_) {
        backend_->setVelocity(panVelocityCommand_, tiltVelocityCommand_);
        backend_->step(dt);
    }
    return panVelocityCommand_;
}

void ControlLoop::holdPanToBounds(bool lawDrove)
{
    const double wanted = panVelocityCommand_;
    panHeldToBounds_ = wanted > panMaxDegPerSec || wanted < panMinDegPerSec;
    if (!panHeldToBounds_) return;
    panVelocityCommand_ = wanted > panMaxDegPerSec ? panMaxDegPerSec : panMinDegPerSec;
    // The law speeds up again from where the axis was held, not from what it asked for.
    if (lawDrove) panState_.commandedVelocity = panVelocityCommand_;
}

void ControlLoop::reset()
{
    resetPan();
    resetTilt();
}

void ControlLoop::resetPan()
{
    // Clearing the seed flags too makes the next locked tick start its error filter from that
    // tick's own error. The pan bounds and the held flag stay as they are.
    panState_ = ControlAxisState::zero();
    panVelocityCommand_ = 0;
}

void ControlLoop::resetTilt()
{
    tiltState_ = ControlAxisState::zero();
    tiltVelocityCommand_ = 0;
}

}  // namespace varn
