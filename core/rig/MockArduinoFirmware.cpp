/*
 * Plays the rig's side of the link in memory: command bytes go in, motion is simulated and reply
 * bytes come out. Received lines are handled at once, changing the state and the setpoints and
 * queueing answers. The axes turn only in tick, which derives their velocities from that state,
 * integrates them, and queues events and periodic status lines. Replies gather in one outbox in
 * the order they arose, until the owner drains it.
 */
#include "core/rig/MockArduinoFirmware.hpp"

#include "core/base/Format.hpp"
#include "core/rig/DeviceMessage.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

MockArduinoFirmware::MockArduinoFirmware(double panStepsPerDegree, double tiltStepsPerDegree, double watchdogTimeout,
                                         double statusHz, bool useChecksum, double homeTiltRateDegPerSec,
                                         double physicalMaxAccel, double tiltLimit, double initialPanDeg,
                                         double initialTiltDeg)
    : panStepsPerDegree_(panStepsPerDegree),
      tiltStepsPerDegree_(tiltStepsPerDegree),
      watchdogTimeout_(watchdogTimeout),
      statusHz_(statusHz),
      useChecksum_(useChecksum),
      homeTiltRateDegPerSec_(homeTiltRateDegPerSec),
      backend_(std::make_unique<StepperMotorBackend>(initialPanDeg, initialTiltDeg, panStepsPerDegree,
                                                     tiltStepsPerDegree, maxStepRate, physicalMaxAccel, tiltLimit))
{
    outbox_.reserve(256);
}

void MockArduinoFirmware::receive(ByteView bytes)
{
    framer_.feed(bytes, [this](std::string_view line) {
        // A line that parses to no command is dropped without an answer.
        if (auto command = SerialProtocol::parseCommand(line)) handle(*command);
    });
}

void MockArduinoFirmware::emit(const DeviceMessage& message)
{
    SerialProtocol::appendMessage(outbox_, message, useChecksum_);
}

void MockArduinoFirmware::emitAck(std::int64_t seq)
{
    emit(DeviceMessage::ack(seq));
}

void MockArduinoFirmware::emitEvent(std::int64_t code, const char* text)
{
    SerialProtocol::appendEvent(outbox_, code, text, useChecksum_);
}

void MockArduinoFirmware::handle(const HostCommand& command)
{
    const bool estopped = state_ == RigState::estopped;
    switch (command.kind()) {
    case HostCommand::Kind::velocity: {
        const auto& v = *command.get<HostCommand::Velocity>();
        // Recorded and acknowledged even during an emergency stop, although the rates themselves
        // are then ignored.
        lastSeq_ = v.seq;
        if (!estopped) {
            panSetpointStepsPerSec_ = static_cast<double>(v.panStepsPerSec);
            tiltSetpointStepsPerSec_ = static_cast<double>(v.tiltStepsPerSec);
            sinceLastVelocity_ = 0;
            watchdogTripped_ = false;
        }
        emitAck(v.seq);
        break;
    }
    case HostCommand::Kind::enable:
        if (!estopped) {
            if (command.get<HostCommand::Enable>()->on) {
                state_ = RigState::enabled;
            } else {
                state_ = RigState::disabled;
                backend_->setVelocity(0, 0);
            }
        }
        emitAck(0);
        break;
    case HostCommand::Kind::setPosition: {
        const bool moving = backend_->panFollowedVelocity() != 0 || backend_->tiltFollowedVelocity() != 0;
        // Setpoints count even while the drivers are off or the watchdog holds the axes, so a
        // velocity line of zeros or an emergency stop must precede a re-zero.
        const bool commanded = panSetpointStepsPerSec_ != 0 || tiltSetpointStepsPerSec_ != 0;
        if (estopped || moving || commanded) break;  // refused: no answer
        const auto& z = *command.get<HostCommand::SetPosition>();
        backend_->setPosition(z.panSteps, z.tiltSteps);
        emitAck(0);
        break;
    }
    case HostCommand::Kind::eStop:
        state_ = RigState::estopped;
        // Zeroed so that no old rate comes back once the stop is cleared and the drivers are
        // enabled again.
        panSetpointStepsPerSec_ = tiltSetpointStepsPerSec_ = 0;
        backend_->setVelocity(0, 0);
        emitAck(0);
        emitEvent(RigEventCode::eStopLatched, "E-STOP latched");
        break;
    case HostCommand::Kind::home:
        // Only the state changes here; tick does the homing, and ends it in the enabled state even
        // if the drivers were off before.
        if (!estopped) state_ = RigState::homing;
        emitAck(0);
        break;
    case HostCommand::Kind::clearEStop:
        // Clearing leads to disabled, so motion still needs an enable or home command.
        if (estopped) state_ = RigState::disabled;
        emitAck(0);
        break;
    case HostCommand::Kind::ping: emitAck(0); break;
    }
}

void MockArduinoFirmware::tick(double dt)
{
    // Also turns away NaN, and keeps the homing division by dt from seeing zero.
    if (!(dt > 0)) return;

    sinceLastVelocity_ += dt;
    // The trip lasts until the next velocity line accepted outside an emergency stop. It holds
    // back the setpoints, not homing.
    if (sinceLastVelocity_ > watchdogTimeout_) watchdogTripped_ = true;

    double pan = 0;
    double tilt = 0;
    switch (state_) {
    case RigState::enabled:
        if (!watchdogTripped_) {
            // Rates below 60 steps per second are noise the firmware ignores.
            auto effective = [](double setpoint) { return std::fabs(setpoint) < 60 ? 0.0 : setpoint; };
            pan = effective(panSetpointStepsPerSec_) / panStepsPerDegree_;
            tilt = effective(tiltSetpointStepsPerSec_) / tiltStepsPerDegree_;
        }
        break;
    case RigState::homing: {
        const double tiltDeg = static_cast<double>(backend_->tiltSteps()) / tiltStepsPerDegree_;
        // Within one step of zero counts as home.
        if (std::fabs(tiltDeg) <= 1.0 / tiltStepsPerDegree_) {
            state_ = RigState::enabled;
            emitEvent(RigEventCode::homeComplete, "HOME complete");
        } else {
            // The first term is the speed that reaches zero in exactly this tick, which prevents
            // overshoot: 0.5 degrees left at a dt of 0.1 allows at most 5 degrees per second.
            const double speed = std::min(std::fabs(tiltDeg) / dt, homeTiltRateDegPerSec_);
            tilt = tiltDeg > 0 ? -speed : speed;
        }
        break;
    }
    case RigState::disabled:
    case RigState::estopped: break;
    }

    backend_->setVelocity(pan, tilt);
    backend_->integrate(dt);

    const bool overDemand = backend_->overDemand();
    // Reported on the rising edge only, so a lasting over-demand queues one event rather than one
    // per tick.
    if (overDemand && !prevOverDemand_) emitEvent(RigEventCode::slipRisk, "slip-risk: over-demand");
    prevOverDemand_ = overDemand;

    const bool atLimit = backend_->isTiltAtSoftLimit();
    if (atLimit && !prevTiltAtLimit_) emitEvent(RigEventCode::tiltSoftLimit, "tilt soft limit");
    prevTiltAtLimit_ = atLimit;

    sinceLastStatus_ += dt;
    if (statusHz_ > 0) {
        const double period = 1.0 / statusHz_;
        if (sinceLastStatus_ >= period) {
            // The remainder carries over to hold the average rate, but at most one period of it.
            // With a period of 0.1, 0.12 leaves 0.02, while 0.45 leaves 0.1 and a single status
            // goes out now.
            sinceLastStatus_ = std::min(period, sinceLastStatus_ - period);
            sendStatus();
        }
    }
}

void MockArduinoFirmware::sendStatus()
{
    RigFlags flags;
    if (watchdogTripped_) flags.insert(RigFlags::watchdogTripped);
    if (backend_->overDemand()) flags.insert(RigFlags::overDemand);
    if (backend_->isTiltAtSoftLimit()) flags.insert(RigFlags::tiltAtSoftLimit);
    emit(DeviceMessage::status(backend_->panSteps(), backend_->tiltSteps(), state_, flags, lastSeq_));
}

Bytes MockArduinoFirmware::drainOutbox()
{
    Bytes out;
    drainOutboxInto(out);
    return out;
}

void MockArduinoFirmware::drainOutboxInto(Bytes& out)
{
    // Replaces whatever the caller's buffer held; copying instead of swapping lets both buffers
    // keep their storage.
    out.assign(outbox_.begin(), outbox_.end());
    outbox_.clear();
}

double MockArduinoFirmware::panAngleDeg() const
{
    // The step counter runs on past full turns; only this angle is wrapped.
    return wrapDegrees(static_cast<double>(backend_->panSteps()) / panStepsPerDegree_);
}

double MockArduinoFirmware::tiltAngleDeg() const
{
    return static_cast<double>(backend_->tiltSteps()) / tiltStepsPerDegree_;
}

}  // namespace varn
