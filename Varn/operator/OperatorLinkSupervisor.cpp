// The engine's rig-link supervisor: switching the connection target, rebuilding the backend
// and control loop, the handshake with a real rig, the fallback to the built-in emulation
// and the retries of the real port, stale and failed links, and the operator log lines for
// link-client changes. Loop queue only; the port itself opens and closes on the port queue.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Format.hpp"
#include "core/rig/Saturating.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

constexpr double kStaleAfterSec = 0.5;
constexpr double kStaleReportEverySec = 5;
constexpr double kRehandshakeSec = 0.5;
constexpr double kPingEverySec = 0.25;
constexpr auto kClaimHolder = RigClaim::Holder::operatorEngine;

std::string portName(const RigConnectionTarget& target) { return RigConnectionService::targetDisplayName(target); }

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void OperatorControlEngine::emitLog(OperatorLogKind kind, std::string message)
{
    logHandlerBox.call(LoopLogEvent{kind, std::move(message)});
}

RigFacts OperatorControlEngine::rigFacts() const
{
    RigFacts f;
    f.realRig = !connectionTarget_.isMock();
    f.owner = !f.realRig || rigClaim_->heldBy(kClaimHolder);
    f.stopLatched = tickStop_.engaged;
    f.lockedOut = tickStop_.lockedOut;
    f.linkLost = linkStaleNow_;
    f.handshakeDone = !handshakePending_ && handshakeOK_;
    f.restoreDecided = restoreDecided_;
    f.restoreAwaitsOperator = restorePromptAwaited_;
    f.rezeroHold = manualRezeroHoldActive_ || tickRezeroHold_;
    f.parked = driversParked_;
    f.rigPowered = linkClient_ && linkClient_->isEnabled();
    return f;
}

void OperatorControlEngine::readFacts()
{
    tickStop_ = emergencyStop_->state();
    tickRezeroHold_ = manualRezeroHoldBox.get();
}

void OperatorControlEngine::installGate(SerialLinkClient& client)
{
    std::weak_ptr<const OperatorControlEngine> weak = weak_from_this();
    client.setGate([weak](RigCommandKind kind) {
        const auto self = weak.lock();
        return self ? self->verdict(kind) : RigHold::notOwner;
    });
}

void OperatorControlEngine::reportMotionHeld(bool tracking)
{
    // The emergency stop, the stale link and the re-zero prompt say so in their own lines;
    // a rig being connected tells the operator why tracking does not move it yet, once.
    const bool waiting = !connectionTarget_.isMock() && (handshakePending_ || !handshakeOK_ || !restoreDecided_);
    if (!motionHeldReason_ && !connectionTarget_.isMock()) loggedMotionHeld_.reset();
    if (!tracking || !waiting || !motionHeldReason_ || loggedMotionHeld_ == motionHeldReason_) return;
    if (linkStaleNow_ || tickStop_.engaged || tickStop_.lockedOut || manualRezeroHoldActive_ || tickRezeroHold_) {
        return;
    }
    loggedMotionHeld_ = motionHeldReason_;
    emitLog(OperatorLogKind::link, "Tracking on — rig held still: " + *motionHeldReason_);
}

// ---- Posted operations ----

void OperatorControlEngine::setConnectionTarget(const RigConnectionTarget& target)
{
    postToLoopQueue([target](OperatorControlEngine& e) {
        // No port is opened for a stopped session: the next start connects what is selected then.
        if (e.stoppedBySession_) {
            e.targetForNextStart_ = target;
            return;
        }
        if (target == e.connectionTarget_) return;
        e.adoptTarget(target);
    });
}

void OperatorControlEngine::reconnectNow()
{
    postToLoopQueue([](OperatorControlEngine& e) { e.reconnectPolicy_.retryNow(); });
}

// ---- Backend ----

void OperatorControlEngine::closeRealTransport(std::function<void()> closed)
{
    if (!realTransport_) {
        if (closed) closed();
        return;
    }
    if (portOpenAsked_) {
        // The other mode may open the rig only once this port is closed.
        closed = [claim = rigClaim_, closed = std::move(closed)] {
            claim->release(kClaimHolder);
            if (closed) closed();
        };
    }
    // The link client's close routine: a zero velocity line, then the drained close.
    linkClient_->disconnect(std::move(closed));
    realTransport_.reset();
    portOpenAsked_ = false;
}

void OperatorControlEngine::openWhenClaimed()
{
    if (!realTransport_ || portOpenAsked_ || !rigClaim_->claim(kClaimHolder)) return;
    portOpenAsked_ = true;
    realTransport_->openPort();
}

void OperatorControlEngine::rebuildBackend(double panStepsPerDegree, double tiltStepsPerDegree, double maxAccel,
                                           double tiltLimit)
{
    const double seedPan = linkClient_ ? wrapDegrees(linkClient_->panAngleDeg()) : 0;
    closeRealTransport();

    if (const auto* serial = connectionTarget_.serialPort()) {
        auto port = std::make_shared<QueuedSerialPort>(serial->path, serial->baud, portQueue_, loopQueue_, makePort_);
        std::weak_ptr<OperatorControlEngine> weakEngine = weak_from_this();
        port->onOpenResult = [weakEngine](bool opened) {
            if (auto self = weakEngine.lock()) self->onPortOpenResult(opened);
        };
        auto client = SerialLinkClient::create(port, panStepsPerDegree, tiltStepsPerDegree, false);
        installGate(*client);
        std::weak_ptr<QueuedSerialPort> weakPort = port;
        backend_ = std::make_shared<SerialMotorBackend>(
            client,
            [weakPort](double) {
                if (auto p = weakPort.lock()) p->drainInbound();
            },
            SerialMotorBackend::defaultSendRateHz);
        realTransport_ = std::move(port);
        // The open runs on the port queue once the rig is the engine's. Nothing powers the
        // drivers on connecting: the enable waits for the handshake and the restore decision
        // (the gate).
        openWhenClaimed();
    } else {
        // The emulation comes up enabled only where the gate would let the enable through.
        const bool enable = verdict(RigCommandKind::enable) == RigHold::none;
        backend_ = SerialMotorBackend::makeMockRig(emulationDelayTicks_, panStepsPerDegree, tiltStepsPerDegree,
                                                   seedPan, 0.2, maxAccel, tiltLimit, 50, enable);
        installGate(*backend_->client());
        // Standing in for a rig during an emergency stop, the emulation is stopped too.
        if (tickStop_.engaged) backend_->client()->eStop();
    }
    linkClient_ = backend_->client();
    loop_ = std::make_unique<ControlLoop>(backend_, params_, ControlParams::tiltDefault(), kinematics_,
                                          SubjectObservation::centered());

    rigSeenEnabled_ = false;
    driversReleased_ = false;
    loggedFirstStatus_ = false;
    prevWatchdog_ = false;
    watchdogBaselineTaken_ = false;
    prevLinkLastEvent_.reset();
    prevCommandFailureCount_ = 0;
    linkWasStale_ = false;
    linkStaleNow_ = false;
    linkTransportFailed_ = false;
    lastStaleReportTime_ = -std::numeric_limits<double>::infinity();
}

void OperatorControlEngine::endFallbackStreak()
{
    fallbackRealTarget_.reset();
    reconnectPolicy_.disarm();
    fallbackLoggedThisStreak_ = false;
    openErrorLoggedThisStreak_ = false;
}

void OperatorControlEngine::adoptTarget(const RigConnectionTarget& target)
{
    endFallbackStreak();
    connectionTarget_ = target;
    rebuildBackend(kinematics_.stepsPerDegree, kinematics_.tiltStepsPerDegree, backendPhysicalMaxAccel_,
                   backendTiltLimitDegrees_);
    if (!target.isMock()) {
        beginRealRigHandshake();
        emitLog(OperatorLogKind::link, "Connecting to " + portName(target) + " @ 250000 baud — handshaking…");
    } else {
        handshakePending_ = false;
        handshakeOK_ = true;
        emitLog(OperatorLogKind::link, "Connection: Mock Arduino (no hardware)");
    }
}

void OperatorControlEngine::beginRealRigHandshake()
{
    linkClient_->ping();
    beginHandshake(simTime_ + handshakeTimeoutSec + boardBootAllowanceSec);
    restoreAttemptedThisConnection_ = false;
}

void OperatorControlEngine::forgetRealRig()
{
    endFallbackStreak();
    handshakePending_ = false;
    handshakeOK_ = true;
    restoreSetPosition_.reset();
    restorePromptAwaited_ = false;
    restoreDecided_ = true;
    if (connectionTarget_.isMock() && !realTransport_) return;
    connectionTarget_ = RigConnectionTarget::mock();
    rebuildBackend(kinematics_.stepsPerDegree, kinematics_.tiltStepsPerDegree, backendPhysicalMaxAccel_,
                   backendTiltLimitDegrees_);
}

void OperatorControlEngine::beginHandshake(double deadlineSec)
{
    // Every handshake of a real rig, the short one after a stale link included, settles
    // the restore again before anything moves.
    restoreDecided_ = false;
    restoreSetPosition_.reset();
    restorePromptAwaited_ = false;
    handshakePending_ = true;
    handshakeOK_ = false;
    handshakeSeqAtStart_ = linkClient_->statusCount();
    handshakeDeadline_ = deadlineSec;
    nextHandshakePingTime_ = simTime_ + kPingEverySec;
}

void OperatorControlEngine::onPortOpenResult(bool opened)
{
    if (!opened) {
        const std::string reason = realTransport_ && realTransport_->openError() ? *realTransport_->openError()
                                                                                 : std::string("unknown error");
        if (!openErrorLoggedThisStreak_) {
            openErrorLoggedThisStreak_ = true;
            emitLog(OperatorLogKind::watchdog, "Could not open " + portName(connectionTarget_) + " (" + reason +
                                                   ") — no rig on this port");
        }
        // Nothing can answer: the handshake ends now and the fallback takes over.
        if (handshakePending_) handshakeDeadline_ = simTime_;
        return;
    }
    // The operator's standing emergency stop is the first thing the rig hears.
    if (tickStop_.engaged) linkClient_->eStop();
    // The board boots after the open resets it; its answer is due from now on.
    if (handshakePending_) {
        handshakeDeadline_ = std::max(handshakeDeadline_, simTime_ + handshakeTimeoutSec + boardBootAllowanceSec);
        linkClient_->ping();
    }
}

// ---- Per tick ----

bool OperatorControlEngine::superviseLinkHealth()
{
    if (connectionTarget_.isMock()) {
        linkWasStale_ = false;
        linkStaleNow_ = false;
        linkTransportFailed_ = false;
        return false;
    }
    const std::optional<std::string> transportError = realTransport_ ? realTransport_->lastError() : std::nullopt;
    const bool transportFailed = transportError.has_value();
    // The status age is measured on the link client's own clock, the one its arrival
    // times were stamped with.
    const double clientNow = linkClient_->clockTime();
    const bool statusStale = linkClient_->statusDropout(clientNow, kStaleAfterSec).lapsed;
    if (statusStale) linkClient_->decayStatusRate(clientNow, kStaleAfterSec);
    const bool stale = statusStale || transportFailed;
    linkStaleNow_ = stale;
    linkTransportFailed_ = transportFailed;

    if (!stale) {
        if (linkWasStale_) emitLog(OperatorLogKind::link, "Serial link recovered — status stream is live again");
        linkWasStale_ = false;
        return false;
    }
    if (linkWasStale_ && simTime_ - lastStaleReportTime_ < kStaleReportEverySec) return true;

    lastStaleReportTime_ = simTime_;
    const std::string reason = !transportFailed ? std::string("no status frame for 500 ms")
                                                : (transportError->empty() ? "transport failed" : *transportError);
    if (linkWasStale_) {
        const auto seconds = saturating::roundHalfAway(simTime_ - staleSinceTime_);
        emitLog(OperatorLogKind::watchdog, "Serial link STILL down after " + std::to_string(seconds) + " s (" + reason +
                                               ") — pan command held at zero, retrying");
    } else {
        emitLog(OperatorLogKind::watchdog, "Serial link lost (" + reason + ") — pan command zeroed, re-handshaking");
    }
    if (!handshakePending_) {
        beginHandshake(simTime_ + kRehandshakeSec);
    }
    if (!linkWasStale_) staleSinceTime_ = simTime_;
    linkWasStale_ = true;
    return true;
}

void OperatorControlEngine::reportLinkEvents()
{
    const SerialLinkClient& c = *linkClient_;
    rigPanAngleDeg_ = c.panAngleDeg();
    rigTiltAngleDeg_ = c.tiltAngleDeg();
    commandedPanStepsPerSec_ = saturating::roundHalfAway(panVelocityCommand_ * kinematics_.stepsPerDegree);

    // Only a real rig on a healthy link, its restore settled, gives a reference pose; the
    // emulation's pose during a fallback says nothing about where the rig points, nor does a
    // rebooted firmware's origin before its position is restored.
    if (!connectionTarget_.isMock() && handshakeOK_ && !handshakePending_ && !linkStaleNow_ && restoreDecided_) {
        lastHealthyAngles_ = std::pair{wrapDegreesSigned(c.panAngleDeg()), c.tiltAngleDeg()};
    }

    if (!loggedFirstStatus_ && connectionTarget_.isMock() && c.statusRateHz() > 0) {
        loggedFirstStatus_ = true;
        emitLog(OperatorLogKind::link, "Serial link up — Mock Arduino streaming status");
    }

    // A rig boots with its watchdog tripped (it has had no V line yet): the first status frame
    // of a connection only sets the baseline, and a trip is the flag rising after that. A rig
    // in its emergency stop takes no V line by design, so the trip that follows a stop is
    // what was asked for, not an alarm.
    if (c.statusCount() > 0) {
        const bool watchdog = c.isWatchdogTripped();
        const bool stopped = c.isEStopped() || tickStop_.engaged;
        if (watchdog && !prevWatchdog_ && watchdogBaselineTaken_ && !stopped) {
            emitLog(OperatorLogKind::watchdog, "Watchdog tripped — no V setpoint in window, motion zeroed");
        }
        prevWatchdog_ = watchdog;
        watchdogBaselineTaken_ = true;
    }

    if (const auto& event = c.lastEvent()) {
        std::string text = std::to_string(event->code) + ": " + event->message;
        if (text != prevLinkLastEvent_) {
            emitLog(OperatorLogKind::link, "Rig event " + text);
            prevLinkLastEvent_ = std::move(text);
        }
    }

    if (c.unconfirmedCommandFailureCount() != prevCommandFailureCount_) {
        prevCommandFailureCount_ = c.unconfirmedCommandFailureCount();
        // While a handshake runs the rig is not expected to answer yet (a board boots for
        // about 2 s after the port opens); the handshake's own outcome reports that.
        if (const auto& failure = c.unconfirmedCommandFailure(); failure && !handshakePending_) {
            const std::string line = trimmed(SerialProtocol::encodeCommand(failure->command, false));
            emitLog(OperatorLogKind::watchdog, "Rig command '" + line + "' UNCONFIRMED after " +
                                                   std::to_string(failure->attempts) +
                                                   " sends — the rig never echoed it in status");
        }
    }
}

void OperatorControlEngine::releaseDrivers()
{
    driversReleased_ = true;
    rigSeenEnabled_ = false;
    linkClient_->setEnabled(false);
}

void OperatorControlEngine::watchForDroppedDrivers()
{
    const SerialLinkClient& c = *linkClient_;
    if (!c.isEnabled()) driversReleased_ = false;  // the engine's own disable has landed
    // Only drivers the engine keeps powered can be dropped; an emergency-stopped rig was stopped
    // by someone, only a plain disable is a loss.
    const bool keptPowered = !driversReleased_ && verdict(RigCommandKind::enable) == RigHold::none;
    const bool dropped = rigSeenEnabled_ && keptPowered && c.rigState() == RigState::disabled;
    rigSeenEnabled_ = keptPowered && c.isEnabled();
    if (!dropped || connectionTarget_.isMock()) return;
    emitLog(OperatorLogKind::watchdog,
            "Rig turned its drivers off unasked — re-handshaking before anything moves (a rebooted board "
            "forgets its position)");
    beginHandshake(simTime_ + kRehandshakeSec);
}

void OperatorControlEngine::checkHandshake()
{
    if (!handshakePending_) return;
    if (linkClient_->statusCount() > handshakeSeqAtStart_) {
        handshakePending_ = false;
        handshakeOK_ = true;
        endFallbackStreak();
        // A board that rebooted behind a link kept open forgot the operator's emergency stop.
        if (tickStop_.engaged && !linkClient_->isEStopped()) linkClient_->eStop();
        restoreRigPosition();
        superviseRestoreDecision();
        if (manualRezeroHoldActive_ || tickRezeroHold_) {
            emitLog(OperatorLogKind::link,
                    "Serial link up — real rig responding (drivers stay released: manual re-zero in progress)");
        } else if (tickStop_.engaged || tickStop_.lockedOut) {
            emitLog(OperatorLogKind::link,
                    "Serial link up — real rig responding (drivers stay off: E-stop latched — clear + resume first)");
        } else if (driversParked_) {
            emitLog(OperatorLogKind::link, "Serial link up — real rig responding (drivers stay parked: "
                                           "Track / jog / nudge / recall wakes the rig)");
        } else {
            // The drivers are powered by the enable re-assert once the restore is decided,
            // which is at once when there is nothing to restore.
            lastEnableAssertTime_ = -std::numeric_limits<double>::infinity();
            emitLog(OperatorLogKind::link, "Serial link up — real rig responding (drivers enabled)");
        }
        return;
    }
    if (simTime_ >= nextHandshakePingTime_) {
        linkClient_->ping();
        nextHandshakePingTime_ = simTime_ + kPingEverySec;
    }
    if (simTime_ < handshakeDeadline_) return;

    handshakePending_ = false;
    handshakeOK_ = false;
    if (!connectionTarget_.isMock()) {
        fallbackRealTarget_ = connectionTarget_;
        reconnectPolicy_.arm(simTime_);
        if (!fallbackLoggedThisStreak_) {
            fallbackLoggedThisStreak_ = true;
            emitLog(OperatorLogKind::watchdog, "No reply from the serial port — falling back to Mock Arduino "
                                               "(auto-reconnecting while the port is present)");
        }
    }
    connectionTarget_ = RigConnectionTarget::mock();
    rebuildBackend(kinematics_.stepsPerDegree, kinematics_.tiltStepsPerDegree, backendPhysicalMaxAccel_,
                   backendTiltLimitDegrees_);
    handshakeOK_ = true;
}

void OperatorControlEngine::retrySerialPort()
{
    if (!fallbackRealTarget_ || fallbackRealTarget_->isMock() || !connectionTarget_.isMock() || handshakePending_) {
        return;
    }
    // The device node is looked at only when an attempt is due.
    if (!reconnectPolicy_.isArmed || simTime_ < reconnectPolicy_.nextAttemptTime) return;
    const RigConnectionTarget target = *fallbackRealTarget_;
    if (!reconnectPolicy_.tick(deviceExists(target.serialPort()->path), simTime_)) return;

    connectionTarget_ = target;
    rebuildBackend(kinematics_.stepsPerDegree, kinematics_.tiltStepsPerDegree, backendPhysicalMaxAccel_,
                   backendTiltLimitDegrees_);
    beginRealRigHandshake();
    if (reconnectPolicy_.attemptCount == 1) {
        emitLog(OperatorLogKind::link, "Retrying " + portName(target) + " @ 250000 baud — handshaking…");
    }
}

}  // namespace varn
