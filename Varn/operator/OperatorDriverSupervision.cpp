// The engine's two decisions about the rig's stepper drivers: where the rig points after a
// handshake with a real rig (re-seeding a rebooted firmware from the saved pose), and every
// tick whether the drivers are released for a manual re-zero, parked for idleness, woken,
// or re-enabled. Loop queue only.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "core/base/Format.hpp"
#include "core/rig/Saturating.hpp"

#include <cmath>

namespace varn {

namespace {

constexpr double kKnownPositionSteps = 2;
constexpr double kRezeroPoseDeg = 0.05;
constexpr double kActivityDegPerSec = 0.5;
constexpr double kEnableAssertEverySec = 1.0;

}  // namespace

void OperatorControlEngine::restoreRigPosition()
{
    const SerialLinkClient& c = *linkClient_;
    const bool firmwareKnows =
        std::abs(double(c.lastPanSteps())) > kKnownPositionSteps || std::abs(double(c.lastTiltSteps())) > kKnownPositionSteps;
    const std::optional<std::pair<double, double>> reference =
        lastHealthyAngles_ ? lastHealthyAngles_ : persistedAnglesBox.get();
    const bool firmwareRebooted = !firmwareKnows && reference &&
                                  (std::abs(reference->first) > kRezeroPoseDeg ||
                                   std::abs(reference->second) > kRezeroPoseDeg);
    if (!firmwareRebooted && restore_.attemptedThisConnection) return;
    restore_.attemptedThisConnection = true;

    RestoredPositionEvent event;
    event.firmwareRebooted = firmwareRebooted;
    event.tiltLimitDeg = backendTiltLimitDegrees_;
    const std::optional<std::pair<double, double>> persisted = persistedAnglesBox.get();
    if (firmwareKnows || !persisted) {
        event.panDeg = wrapDegreesSigned(c.panAngleDeg());
        event.tiltDeg = c.tiltAngleDeg();
    } else {
        const auto [pan, tilt] = *persisted;
        // Sent by superviseRestoreDecision, which follows it until the rig confirms it.
        restore_.setPosition = std::pair{saturating::roundHalfAway(pan * kinematics_.stepsPerDegree),
                                         saturating::roundHalfAway(tilt * kinematics_.tiltStepsPerDegree)};
        restore_.setPositionSent = false;
        emitLog(OperatorLogKind::link,
                format("Restored rig position: pan %.1f° (signed %+.1f°), tilt %+.2f° (firmware rebooted)",
                       wrapDegrees(pan), pan, tilt));
        event.panDeg = pan;
        event.tiltDeg = tilt;
        event.restoredFromPersisted = true;
    }
    if (backendTiltLimitDegrees_ > 0 && std::abs(event.tiltDeg) >= backendTiltLimitDegrees_) {
        event.tiltAtLimit = true;
        emitLog(OperatorLogKind::watchdog,
                format("Tilt %+.2f° is AT/BEYOND the ±%.1f° soft limit — the rig will refuse further tilt in that "
                       "direction until it is recalled inside the limit",
                       event.tiltDeg, backendTiltLimitDegrees_));
    }
    // The model opens its prompt for the first restore it hears of and for every rebooted
    // firmware; nothing moves until it is answered.
    if (restoreHandlerBox.get() && (firmwareRebooted || !restore_.eventDelivered)) restore_.promptAwaited = true;
    if (restoreHandlerBox.call(event)) restore_.eventDelivered = true;
}

void OperatorControlEngine::superviseRestoreDecision()
{
    if (link_.phase() != RigLinkLifecycle::Phase::restoring) return;
    // The prompt is open once its hold is seen; from then on the hold itself keeps the rig still.
    if (manualRezeroHoldActive_ || tickFacts_.rezeroHold) restore_.promptAwaited = false;

    if (restore_.setPosition) {
        SerialLinkClient& c = *linkClient_;
        const auto [pan, tilt] = *restore_.setPosition;
        const bool pending = c.pendingAttempts(HostCommand::setPosition(pan, tilt)) > 0;
        if (restore_.setPositionSent && !pending && c.lastPanSteps() == pan && c.lastTiltSteps() == tilt) {
            restore_.setPosition.reset();
        } else if (!pending && !c.isEStopped()) {
            // An emergency-stopped rig refuses it: it goes out once the stop is cleared (the
            // gate holds it while the operator's stop is latched). One given up unconfirmed is
            // sent again, the rig held still meanwhile.
            if (c.setPosition(pan, tilt)) restore_.setPositionSent = true;
        }
    }
    if (restore_.setPosition || restore_.promptAwaited) return;
    link_.settled();
    // The drivers are powered at once, where nothing else holds them.
    lastEnableAssertTime_ = -std::numeric_limits<double>::infinity();
}

void OperatorControlEngine::superviseDrivers(bool trackingEnabled)
{
    const bool bump = rigActivityBumpBox.exchange(false);
    const bool hold = tickFacts_.rezeroHold;
    followRezeroHold(hold);
    if (rigActive(trackingEnabled, bump)) noteRigActivity();
    parkWhenIdle(trackingEnabled, hold);
    if (hold) {
        keepReleasedForRezero();
        return;
    }
    reassertEnable();
}

void OperatorControlEngine::followRezeroHold(bool hold)
{
    if (hold == manualRezeroHoldActive_) return;
    manualRezeroHoldActive_ = hold;
    if (hold) {
        releaseDrivers();
        emitLog(OperatorLogKind::link, "Drivers RELEASED for manual re-zero — the rig can be turned by hand "
                                       "(motors re-enable when the prompt is answered)");
        return;
    }
    lastRigActivityTime_ = simTime_;
    if (driversParked_) {
        driversParked_ = false;
        parkedHandlerBox.call(false);
    }
    lastEnableAssertTime_ = -std::numeric_limits<double>::infinity();
    emitLog(OperatorLogKind::link, "Manual re-zero finished — restoring driver power");
}

bool OperatorControlEngine::rigActive(bool trackingEnabled, bool bump) const
{
    return trackingEnabled || procedureRunning() || panJog_.targetDeg() || tiltJog_.targetDeg() ||
           std::abs(panVelocityCommand_) > kActivityDegPerSec ||
           std::abs(loop_->tiltVelocityCommand()) > kActivityDegPerSec || bump;
}

void OperatorControlEngine::noteRigActivity()
{
    lastRigActivityTime_ = simTime_;
    if (!driversParked_) return;
    // Waking sends nothing by itself: the enable re-assert powers the drivers.
    driversParked_ = false;
    emitLog(OperatorLogKind::link, "Waking from idle park — re-enabling drivers");
    parkedHandlerBox.call(false);
}

void OperatorControlEngine::parkWhenIdle(bool trackingEnabled, bool hold)
{
    const std::optional<double> timeout = idleParkTimeoutSecBox.get();
    if (driversParked_ || trackingEnabled || hold || procedureRunning() || !timeout ||
        simTime_ - lastRigActivityTime_ < *timeout) {
        return;
    }
    driversParked_ = true;
    releaseDrivers();
    emitLog(OperatorLogKind::link,
            format("Idle %.0f min — drivers parked (Track / jog / nudge / recall wakes the rig)", *timeout / 60));
    parkedHandlerBox.call(true);
}

void OperatorControlEngine::keepReleasedForRezero()
{
    // A rig that re-enabled itself while the hold lasts is released again, once a second.
    if (!linkClient_->isEnabled() || simTime_ - lastEnableAssertTime_ < kEnableAssertEverySec) return;
    lastEnableAssertTime_ = simTime_;
    releaseDrivers();
}

void OperatorControlEngine::reassertEnable()
{
    // Drivers that should be powered but are not are asked again, once a second, where the
    // gate lets the enable through.
    if (verdict(RigCommandKind::enable) == RigHold::none && !linkClient_->isEnabled() &&
        linkClient_->rigState() != RigState::estopped &&
        simTime_ - lastEnableAssertTime_ >= kEnableAssertEverySec) {
        lastEnableAssertTime_ = simTime_;
        linkClient_->setEnabled(true);
    }
}

}  // namespace varn
