// The engine's rig-link supervisor over its link lifecycle (RigLinkLifecycle): switching the
// connection target, rebuilding the backend and control loop, claiming and opening the real
// rig's port, the handshake, the fallback to the built-in emulation and the retries of the
// real port, stale and failed links, the facts the gate decides on, and the operator log
// lines for link-client changes. Loop queue only; the port itself opens and closes on the
// port queue.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Format.hpp"
#include "core/rig/Saturating.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

using Phase = RigLinkLifecycle::Phase;

constexpr double kStaleAfterSec = 0.5;
constexpr double kStaleReportEverySec = 5;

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

// ---- The facts of the gate ----

RigFacts OperatorControlEngine::rigFacts() const
{
    RigFacts f;
    f.realRig = link_.realRig();
    f.owner = !f.realRig || tickFacts_.claimHeld;
    f.stopLatched = tickFacts_.stop.engaged;
    f.lockedOut = tickFacts_.stop.lockedOut;
    f.linkLost = linkStaleNow_;
    f.handshakeDone = !link_.handshakePending();
    f.restoreDecided = link_.restoreDecided();
    f.restoreAwaitsOperator = restore_.promptAwaited;
    f.rezeroHold = manualRezeroHoldActive_ || tickFacts_.rezeroHold;
    f.parked = driversParked_;
    f.rigPowered = tickFacts_.rigPowered;
    return f;
}

void OperatorControlEngine::takeFacts()
{
    tickFacts_.stop = emergencyStop_->state();
    tickFacts_.rezeroHold = manualRezeroHoldBox.get();
    tickFacts_.claimHeld = rigClaim_->heldBy(claimHolder_);
    tickFacts_.rigPowered = linkClient_ && linkClient_->isEnabled();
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
    const bool waiting = link_.realRig() && link_.phase() != Phase::ready;
    if (!motionHeldReason_ && link_.realRig()) loggedMotionHeld_.reset();
    if (!tracking || !waiting || !motionHeldReason_ || loggedMotionHeld_ == motionHeldReason_) return;
    if (linkStaleNow_ || tickFacts_.stop.engaged || tickFacts_.stop.lockedOut || manualRezeroHoldActive_ ||
        tickFacts_.rezeroHold) {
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
        if (target == e.link_.target()) return;
        e.selectTarget(target);
    });
}

void OperatorControlEngine::reconnectNow()
{
    postToLoopQueue([](OperatorControlEngine& e) { e.link_.retryNow(); });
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
        closed = [claim = rigClaim_, holder = claimHolder_, closed = std::move(closed)] {
            claim->release(holder);
            if (closed) closed();
        };
    }
    // The link client's close routine: a zero velocity line, then the drained close.
    linkClient_->disconnect(std::move(closed));
    realTransport_.reset();
    portOpenAsked_ = false;
}

void OperatorControlEngine::rebuildBackend(double panStepsPerDegree, double tiltStepsPerDegree, double maxAccel,
                                           double tiltLimit)
{
    const double seedPan = linkClient_ ? wrapDegrees(linkClient_->panAngleDeg()) : 0;
    closeRealTransport();

    if (const auto* serial = link_.target().serialPort()) {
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
        if (tickFacts_.stop.engaged) backend_->client()->eStop();
    }
    linkClient_ = backend_->client();
    loop_ = std::make_unique<ControlLoop>(backend_, params_, ControlParams::tiltDefault(), kinematics_,
                                          SubjectObservation::centered());

    rigSeenEnabled_ = false;
    driversReleased_ = false;
    linkEvents_ = {};
    staleSince_.reset();
    linkStaleNow_ = false;
    linkTransportFailed_ = false;
    lastStaleReportTime_ = -std::numeric_limits<double>::infinity();
    // Nothing powers a real rig's drivers on connecting: its port opens once the claim is the
    // engine's, and the enable waits for the handshake and the restore decision (the gate).
    openWhenClaimed();
}

void OperatorControlEngine::rebuildForLink()
{
    rebuildBackend(kinematics_.stepsPerDegree, kinematics_.tiltStepsPerDegree, backendPhysicalMaxAccel_,
                   backendTiltLimitDegrees_);
}

void OperatorControlEngine::selectTarget(const RigConnectionTarget& target)
{
    link_.select(target, simTime_, 0);  // a new link's client has counted no status yet
    rebuildForLink();
    if (link_.realRig()) {
        connectRealRig();
        emitLog(OperatorLogKind::link, "Connecting to " + portName(target) + " @ 250000 baud — handshaking…");
    } else {
        emitLog(OperatorLogKind::link, "Connection: Mock Arduino (no hardware)");
    }
}

void OperatorControlEngine::connectRealRig()
{
    linkClient_->ping();
    restore_.attemptedThisConnection = false;
    restore_.setPosition.reset();
    restore_.promptAwaited = false;
}

void OperatorControlEngine::forgetRealRig()
{
    const bool hadRealRig = link_.realRig() || realTransport_;
    restore_.setPosition.reset();
    restore_.promptAwaited = false;
    link_.select(RigConnectionTarget::mock(), simTime_, 0);
    if (hadRealRig) rebuildForLink();
}

void OperatorControlEngine::openWhenClaimed()
{
    if (!realTransport_ || portOpenAsked_ || !rigClaim_->claim(claimHolder_)) return;
    portOpenAsked_ = true;
    realTransport_->openPort();
}

void OperatorControlEngine::onPortOpenResult(bool opened)
{
    if (!opened) {
        const std::string reason = realTransport_ && realTransport_->openError() ? *realTransport_->openError()
                                                                                 : std::string("unknown error");
        if (link_.firstOpenErrorOfStreak()) {
            emitLog(OperatorLogKind::watchdog, "Could not open " + portName(link_.target()) + " (" + reason +
                                                   ") — no rig on this port");
        }
        // Nothing can answer: the handshake ends now and the fallback takes over.
        link_.portFailed(simTime_);
        return;
    }
    // The operator's standing emergency stop is the first thing the rig hears.
    if (tickFacts_.stop.engaged) linkClient_->eStop();
    // The board boots after the open resets it; its answer is due from now on.
    link_.portOpened(simTime_);
    if (link_.handshakePending()) linkClient_->ping();
}

// ---- Per tick ----

bool OperatorControlEngine::superviseLinkHealth()
{
    if (!link_.realRig()) {
        staleSince_.reset();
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
        if (staleSince_) emitLog(OperatorLogKind::link, "Serial link recovered — status stream is live again");
        staleSince_.reset();
        return false;
    }
    if (staleSince_ && simTime_ - lastStaleReportTime_ < kStaleReportEverySec) return true;

    lastStaleReportTime_ = simTime_;
    const std::string reason = !transportFailed ? std::string("no status frame for 500 ms")
                                                : (transportError->empty() ? "transport failed" : *transportError);
    if (staleSince_) {
        const auto seconds = saturating::roundHalfAway(simTime_ - *staleSince_);
        emitLog(OperatorLogKind::watchdog, "Serial link STILL down after " + std::to_string(seconds) + " s (" + reason +
                                               ") — pan command held at zero, retrying");
    } else {
        emitLog(OperatorLogKind::watchdog, "Serial link lost (" + reason + ") — pan command zeroed, re-handshaking");
        staleSince_ = simTime_;
    }
    link_.lost(simTime_, linkClient_->statusCount());
    return true;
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
    if (!dropped || !link_.realRig()) return;
    emitLog(OperatorLogKind::watchdog,
            "Rig turned its drivers off unasked — re-handshaking before anything moves (a rebooted board "
            "forgets its position)");
    link_.rehandshake(simTime_, c.statusCount());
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
    if (link_.realRig() && link_.phase() == Phase::ready && !linkStaleNow_) {
        lastHealthyAngles_ = std::pair{wrapDegreesSigned(c.panAngleDeg()), c.tiltAngleDeg()};
    }

    if (!linkEvents_.loggedFirstStatus && !link_.realRig() && c.statusRateHz() > 0) {
        linkEvents_.loggedFirstStatus = true;
        emitLog(OperatorLogKind::link, "Serial link up — Mock Arduino streaming status");
    }

    // A rig boots with its watchdog tripped (it has had no V line yet): the first status frame
    // of a connection only sets the baseline, and a trip is the flag rising after that. A rig
    // in its emergency stop takes no V line by design, so the trip that follows a stop is
    // what was asked for, not an alarm.
    if (c.statusCount() > 0) {
        const bool watchdog = c.isWatchdogTripped();
        const bool stopped = c.isEStopped() || tickFacts_.stop.engaged;
        if (watchdog && !linkEvents_.prevWatchdog && linkEvents_.watchdogBaselineTaken && !stopped) {
            emitLog(OperatorLogKind::watchdog, "Watchdog tripped — no V setpoint in window, motion zeroed");
        }
        linkEvents_.prevWatchdog = watchdog;
        linkEvents_.watchdogBaselineTaken = true;
    }

    if (const auto& event = c.lastEvent()) {
        std::string text = std::to_string(event->code) + ": " + event->message;
        if (text != linkEvents_.prevLastEvent) {
            emitLog(OperatorLogKind::link, "Rig event " + text);
            linkEvents_.prevLastEvent = std::move(text);
        }
    }

    if (c.unconfirmedCommandFailureCount() != linkEvents_.prevCommandFailureCount) {
        linkEvents_.prevCommandFailureCount = c.unconfirmedCommandFailureCount();
        // While a handshake runs the rig is not expected to answer yet (a board boots for
        // about 2 s after the port opens); the handshake's own outcome reports that.
        if (const auto& failure = c.unconfirmedCommandFailure(); failure && !link_.handshakePending()) {
            const std::string line = trimmed(SerialProtocol::encodeCommand(failure->command, false));
            emitLog(OperatorLogKind::watchdog, "Rig command '" + line + "' UNCONFIRMED after " +
                                                   std::to_string(failure->attempts) +
                                                   " sends — the rig never echoed it in status");
        }
    }
}

void OperatorControlEngine::checkHandshake()
{
    if (!link_.handshakePending()) return;
    if (linkClient_->statusCount() > link_.handshakeStatusCount()) {
        link_.answered();
        onRigAnswered();
        return;
    }
    if (link_.pingDue(simTime_)) linkClient_->ping();
    if (link_.timedOut(simTime_)) fallBackToEmulation();
}

void OperatorControlEngine::onRigAnswered()
{
    // A board that rebooted behind a link kept open forgot the operator's emergency stop.
    if (tickFacts_.stop.engaged && !linkClient_->isEStopped()) linkClient_->eStop();
    // Every handshake settles the position afresh: what an interrupted one left is forgotten.
    restore_.setPosition.reset();
    restore_.promptAwaited = false;
    restoreRigPosition();
    superviseRestoreDecision();
    if (manualRezeroHoldActive_ || tickFacts_.rezeroHold) {
        emitLog(OperatorLogKind::link,
                "Serial link up — real rig responding (drivers stay released: manual re-zero in progress)");
    } else if (tickFacts_.stop.engaged || tickFacts_.stop.lockedOut) {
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
}

void OperatorControlEngine::fallBackToEmulation()
{
    const bool real = link_.realRig();
    // A port never asked to open was waiting for the rig claim: another client holds the rig,
    // the tuning simulator or another engine.
    const bool claimWithheld = realTransport_ && !portOpenAsked_;
    const std::string holder = rigClaim_->holder().kind == RigClaim::Kind::operatorEngine ? "Another operator session"
                                                                                           : "The tuning simulator";
    const std::string name = portName(link_.target());
    link_.fallBack(simTime_);
    if (real && link_.firstFallbackOfStreak()) {
        emitLog(OperatorLogKind::watchdog,
                claimWithheld ? holder + " still holds " + name +
                                    " — falling back to Mock Arduino (auto-reconnecting once it lets the rig go)"
                              : std::string("No reply from the serial port — falling back to Mock Arduino "
                                            "(auto-reconnecting while the port is present)"));
    }
    rebuildForLink();
}

void OperatorControlEngine::retrySerialPort()
{
    // The device node is looked at only when an attempt is due.
    if (!link_.retrySlotDue(simTime_)) return;
    const RigConnectionTarget target = *link_.lostTarget();
    if (!link_.retry(deviceExists(target.serialPort()->path), simTime_, 0)) return;
    rebuildForLink();
    connectRealRig();
    if (link_.firstRetryOfStreak()) {
        emitLog(OperatorLogKind::link, "Retrying " + portName(target) + " @ 250000 baud — handshaking…");
    }
}

void OperatorControlEngine::supervise(bool tracking)
{
    // A rig that dropped its drivers is a new connection before its pose counts as healthy.
    watchForDroppedDrivers();
    reportLinkEvents();
    checkHandshake();
    retrySerialPort();
    openWhenClaimed();
    // A restore decision taken here powers the drivers first (below); motion follows from
    // the next tick on.
    superviseRestoreDecision();
    superviseDrivers(tracking);
}

}  // namespace varn
