/*
 * Turns velocities and commands into lines for the rig, and turns the rig's status,
 * acknowledgement and event lines back into cached angles, state and link health. Velocity lines
 * are numbered and sent once. Commands given to sendReliable stay in pendingDeliveries_ until a
 * status, acknowledgement or event confirms them, and serviceRetransmits resends those that stay
 * unanswered. The gate is asked before motion goes out, before a reliable send and before each
 * resend pass. Answers arrive through the transport's onReceive, possibly while sendBytes is still
 * running, so the pending list must be in order before anything is written.
 */
#include "core/rig/SerialLinkClient.hpp"

#include "core/base/Format.hpp"
#include "core/rig/DeviceMessage.hpp"
#include "core/rig/RigEventCode.hpp"
#include "core/rig/Saturating.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

// Works in whole steps: 1.5 deg/s at 3 steps per degree is 4.5 and gives 5, and -1.5 gives -5. A
// speed that is NaN or infinite gives 0, so a broken input stops the axis instead of driving it at
// the clamped maximum.
std::int64_t stepRateFor(double degPerSec, double stepsPerDegree)
{
    if (!std::isfinite(degPerSec)) return 0;
    const double rate = degPerSec * stepsPerDegree;
    // A finite speed can still give NaN here, as zero times an infinite scale does. A product that
    // overflows to infinity passes on and is clamped to the ends of the 64-bit range.
    if (std::isnan(rate)) return 0;
    return saturating::roundHalfAway(rate);
}

std::shared_ptr<SerialLinkClient> SerialLinkClient::create(std::shared_ptr<SerialTransport> transport,
                                                           double panStepsPerDegree, double tiltStepsPerDegree,
                                                           bool useChecksum)
{
    auto client = std::make_shared<SerialLinkClient>(Tag{}, std::move(transport), panStepsPerDegree,
                                                     tiltStepsPerDegree, useChecksum);
    // The client owns the transport and the transport owns this callback, so a shared pointer
    // captured here would keep both alive forever. Locking it also keeps the client alive until
    // receive returns.
    std::weak_ptr<SerialLinkClient> weak = client;
    client->transport_->onReceive = [weak](ByteView bytes) {
        if (auto self = weak.lock()) self->receive(bytes, self->clockTime_);
    };
    return client;
}

SerialLinkClient::SerialLinkClient(Tag, std::shared_ptr<SerialTransport> transport, double panStepsPerDegree,
                                   double tiltStepsPerDegree, bool useChecksum)
    : transport_(std::move(transport)),
      panStepsPerDegree_(panStepsPerDegree),
      tiltStepsPerDegree_(tiltStepsPerDegree),
      useChecksum_(useChecksum)
{
    lineScratch_.reserve(64);
}

// The port opens first because the enable has to go out through it; the emulated transport drops
// bytes sent while closed. That transport also delivers a status frame from inside openPort, so
// receive can run before the enable is sent.
void SerialLinkClient::connect()
{
    transport_->openPort();
    setEnabled(true);
}

namespace {

// Hears the rig confirm the velocity line numbered `seq`: its acknowledgement, or a status
// echoing it or a later one. Runs wherever the transport closes, on bytes the client never
// sees, so it frames and parses on its own.
std::function<bool(ByteView)> confirmationOfVelocity(std::int64_t seq)
{
    struct Listener {
        LineFramer framer;
        SerialProtocol::ParsedMessage parsed;
    };
    // Copies of the returned function share this one listener, so a line split over two reads is
    // still put together.
    auto listener = std::make_shared<Listener>();
    return [listener, seq](ByteView received) {
        bool heard = false;
        listener->framer.feed(received, [&](std::string_view line) {
            // A line that does not parse is treated as an event, which confirms nothing. For seq
            // 41, a status echoing 41 or 42 confirms, while an acknowledgement must carry exactly
            // 41.
            switch (SerialProtocol::parseMessageInto(line, listener->parsed).value_or(DeviceMessage::Kind::event)) {
            case DeviceMessage::Kind::status: heard = heard || listener->parsed.status.seq >= seq; break;
            case DeviceMessage::Kind::ack: heard = heard || listener->parsed.ack.seq == seq; break;
            case DeviceMessage::Kind::event: break;
            }
        });
        return heard;
    };
}

}  // namespace

// On an open port a zero velocity goes out first, and the transport is given the same line with a
// listener for its confirmation. A closed port has nothing to still, so only the callback is
// passed on.
void SerialLinkClient::disconnect(std::function<void()> closed)
{
    if (!transport_->isOpen()) {
        transport_->closeDrained(std::move(closed));
        return;
    }
    const std::int64_t seq = sendVelocity(0, 0);
    transport_->closeConfirmed({"V 0 0 " + std::to_string(seq), confirmationOfVelocity(seq)}, std::move(closed));
}

bool SerialLinkClient::held(const HostCommand& command) const
{
    const std::optional<RigCommandKind> kind = RigGate::kindOf(command);
    return kind && verdict(*kind) != RigHold::none;
}

// Drops waiting commands the gate now refuses, so that an old enable or home is not resent by
// itself once the gate opens again. They are not reported as delivery failures.
void SerialLinkClient::withdrawHeld()
{
    if (!gate_) return;
    std::erase_if(pendingDeliveries_, [this](const PendingDelivery& p) { return held(p.command); });
}

void SerialLinkClient::write(const HostCommand& command)
{
    // The scratch line is only touched here; a transport that answers inside
    // sendBytes reaches receive(), which never writes.
    lineScratch_.clear();
    SerialProtocol::appendCommand(lineScratch_, command, useChecksum_);
    transport_->sendBytes(ByteView(reinterpret_cast<const std::uint8_t*>(lineScratch_.data()), lineScratch_.size()));
}

// Motion the gate refuses is sent as a zero velocity instead of being left out, so the rig still
// gets a numbered line and is told to stand still. The gate is asked about the rounded rates, so a
// speed that rounds to zero on both axes passes without it.
std::int64_t SerialLinkClient::sendVelocity(double panDegPerSec, double tiltDegPerSec)
{
    std::int64_t pan = stepRateFor(panDegPerSec, panStepsPerDegree_);
    std::int64_t tilt = stepRateFor(tiltDegPerSec, tiltStepsPerDegree_);
    if ((pan != 0 || tilt != 0) && verdict(RigCommandKind::velocity) != RigHold::none) pan = tilt = 0;
    const std::int64_t seq = nextSeq_;
    nextSeq_ = saturating::add(nextSeq_, 1);
    write(HostCommand::velocity(pan, tilt, seq));
    return seq;
}

bool SerialLinkClient::sendReliable(const HostCommand& command)
{
    using Kind = HostCommand::Kind;
    if (held(command)) {
        // An equal command sent earlier may still be waiting; it goes too, or a refused command
        // would live on in the pending list.
        std::erase_if(pendingDeliveries_, [&command](const PendingDelivery& p) { return p.command == command; });
        return false;
    }
    // Picks the waiting commands that the new one contradicts, whose later resend would undo it. A
    // disable removes a waiting enable, and a clear removes a waiting emergency stop, which would
    // otherwise be resent without limit and latch the rig again.
    auto superseded = [&command](const PendingDelivery& p) {
        const Kind k = p.command.kind();
        switch (command.kind()) {
        case Kind::enable:
            return k == Kind::enable && p.command.get<HostCommand::Enable>()->on != command.get<HostCommand::Enable>()->on;
        case Kind::setPosition: return k == Kind::setPosition && p.command != command;
        case Kind::eStop:
            return k == Kind::enable || k == Kind::setPosition || k == Kind::home || k == Kind::clearEStop;
        case Kind::clearEStop: return k == Kind::eStop;
        case Kind::home:
        case Kind::ping:
        case Kind::velocity: return false;
        }
        return false;
    };
    std::erase_if(pendingDeliveries_, superseded);

    auto it = std::find_if(pendingDeliveries_.begin(), pendingDeliveries_.end(),
                           [&command](const PendingDelivery& p) { return p.command == command; });
    if (it != pendingDeliveries_.end()) {
        // Sending an equal command again counts toward the same attempt limit; it does not start a
        // new delivery.
        ++it->attempts;
        it->lastSendTime = clockTime_;
    } else {
        pendingDeliveries_.push_back({command, 1, clockTime_, false});
    }
    // Written last: the answer may arrive inside this call and erase the entry just recorded, so
    // the iterator must not be used afterwards.
    write(command);
    return true;
}

// The first send counts as an attempt: with a limit of 3, a command goes out once and is resent
// twice, and the next due pass reports the failure and drops it. An emergency stop is reported too
// but keeps being resent until it is confirmed or superseded.
void SerialLinkClient::serviceRetransmits(double now)
{
    withdrawHeld();
    // Decide first, write afterwards: a transport may deliver the rig's answer inside
    // sendBytes, and that answer edits the pending list.
    std::vector<HostCommand> toSend;
    for (std::size_t i = 0; i < pendingDeliveries_.size();) {
        PendingDelivery& p = pendingDeliveries_[i];
        const bool isEStop = p.command.kind() == HostCommand::Kind::eStop;
        const double interval = isEStop ? eStopRetransmitInterval : retransmitInterval;
        // Written as a negated comparison so that a NaN time counts as not yet due.
        if (!(now - p.lastSendTime >= interval)) {
            ++i;
            continue;
        }
        if (p.attempts < maxDeliveryAttempts) {
            ++p.attempts;
            p.lastSendTime = now;
            toSend.push_back(p.command);
            ++i;
            continue;
        }
        if (!p.failureSurfaced) {
            p.failureSurfaced = true;
            unconfirmedCommandFailure_ = UnconfirmedCommandFailure{p.command, p.attempts};
            ++unconfirmedCommandFailureCount_;
        }
        if (isEStop) {
            ++p.attempts;
            p.lastSendTime = now;
            toSend.push_back(p.command);
            ++i;
        } else {
            // The index stays put, because the next entry has moved into this slot.
            pendingDeliveries_.erase(pendingDeliveries_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (const HostCommand& command : toSend) write(command);
}

void SerialLinkClient::receive(ByteView bytes, std::optional<double> arrivalTime)
{
    framer_.feed(bytes, [&](std::string_view line) {
        const auto kind = SerialProtocol::parseMessageInto(line, parsed_);
        if (!kind) return;
        switch (*kind) {
        case DeviceMessage::Kind::status: applyStatus(parsed_.status, arrivalTime); break;
        case DeviceMessage::Kind::ack: applyAck(parsed_.ack); break;
        case DeviceMessage::Kind::event: applyEvent(parsed_.event); break;
        }
    });
}

// Judges by the cached fields, so applyStatus must store the new frame first. Homing counts as
// enabled and an emergency stop as disabled. A ping is settled by applyAck instead.
bool SerialLinkClient::confirmedByStatus(const HostCommand& command) const
{
    switch (command.kind()) {
    case HostCommand::Kind::enable:
        return command.get<HostCommand::Enable>()->on
                   ? (rigState_ == RigState::enabled || rigState_ == RigState::homing)
                   : (rigState_ == RigState::disabled || rigState_ == RigState::estopped);
    case HostCommand::Kind::setPosition: {
        const auto& z = *command.get<HostCommand::SetPosition>();
        // Both counters must match exactly; a frame taken after the axes moved on does not confirm
        // the set-position.
        return lastPanSteps_ == z.panSteps && lastTiltSteps_ == z.tiltSteps;
    }
    case HostCommand::Kind::eStop: return rigState_ == RigState::estopped;
    case HostCommand::Kind::home: return rigState_ == RigState::homing;
    case HostCommand::Kind::clearEStop: return rigState_ != RigState::estopped;
    case HostCommand::Kind::ping:
    case HostCommand::Kind::velocity: return false;
    }
    return false;
}

void SerialLinkClient::applyStatus(const DeviceMessage::Status& s, std::optional<double> arrivalTime)
{
    // The lower bound keeps a zero scale from dividing by zero. Pan is wrapped, while tilt keeps
    // its sign.
    panAngleDeg_ = wrapDegrees(static_cast<double>(s.panSteps) / std::max(1e-9, panStepsPerDegree_));
    tiltAngleDeg_ = static_cast<double>(s.tiltSteps) / std::max(1e-9, tiltStepsPerDegree_);
    lastPanSteps_ = s.panSteps;
    lastTiltSteps_ = s.tiltSteps;
    rigState_ = s.state;
    rigFlags_ = s.flags;
    lastStatusSeq_ = s.seq;
    ++statusCount_;
    if (arrivalTime) {
        countStatusArrival(*arrivalTime);
        lastStatusArrivalTime_ = arrivalTime;
    }
    std::erase_if(pendingDeliveries_, [this](const PendingDelivery& p) { return confirmedByStatus(p.command); });
}

void SerialLinkClient::countStatusArrival(double t)
{
    // A clock that went back (a new session's time) starts the count afresh.
    if (!statusArrivals_.empty() && t < statusArrivals_.back().time) clearStatusArrivals();
    if (!statusArrivals_.empty() && t == statusArrivals_.back().time) {
        // Counted with the rate at the next arrival time: the batch's span is not known yet.
        ++statusArrivals_.back().frames;
        ++statusArrivalFrames_;
        return;
    }
    // Entries leave together with their frame counts, so statusArrivalFrames_ remains the sum over
    // the queue. If the queue empties, the previous rate stands until another arrival time
    // follows.
    while (!statusArrivals_.empty() &&
           (statusArrivals_.front().time < t - statusRateWindow || statusArrivals_.size() >= maxStatusArrivals)) {
        statusArrivalFrames_ -= statusArrivals_.front().frames;
        statusArrivals_.pop_front();
    }
    // The frames after the oldest arrival time, this one included, over the time they
    // took: arrival times on a host's ticks or read jitter no longer swing the rate.
    if (!statusArrivals_.empty()) {
        const StatusArrivals& oldest = statusArrivals_.front();
        // Single frames at 0.00, 0.02 and 0.04 s give (2 - 1 + 1) / 0.04 = 50 Hz on the third. The
        // divisor is above zero because equal and earlier times were handled above.
        statusRateHz_ = static_cast<double>(statusArrivalFrames_ - oldest.frames + 1) / (t - oldest.time);
    }
    statusArrivals_.push_back({t, 1});
    ++statusArrivalFrames_;
}

void SerialLinkClient::clearStatusArrivals()
{
    statusArrivals_.clear();
    statusArrivalFrames_ = 0;
}

void SerialLinkClient::applyAck(const DeviceMessage::Ack& a)
{
    ++ackCount_;
    // Only number 0 settles a waiting ping; other acknowledgements are just counted.
    if (a.seq != 0) return;
    auto it = std::find_if(pendingDeliveries_.begin(), pendingDeliveries_.end(),
                           [](const PendingDelivery& p) { return p.command.is<HostCommand::Ping>(); });
    if (it != pendingDeliveries_.end()) pendingDeliveries_.erase(it);
}

void SerialLinkClient::applyEvent(const DeviceMessage::Event& e)
{
    if (!lastEvent_) lastEvent_.emplace();
    lastEvent_->code = e.code;
    lastEvent_->message.assign(e.message);  // keeps its storage
    // Also settles a home whose homing state was never seen in a status frame.
    if (e.code == RigEventCode::homeComplete) {
        std::erase_if(pendingDeliveries_, [](const PendingDelivery& p) { return p.command.is<HostCommand::Home>(); });
    }
}

// Before the first status this reports the link as stale, whereas statusDropout reports no
// dropout: silence counts there only after the rig has been heard.
SerialLinkClient::StatusAge SerialLinkClient::statusAge(double now, double timeout) const
{
    const double age = now - lastStatusArrivalTime_.value_or(0);
    return {age, !lastStatusArrivalTime_ || age > timeout};
}

SerialLinkClient::StatusDropout SerialLinkClient::statusDropout(double now, double timeout) const
{
    const double age = now - lastStatusArrivalTime_.value_or(0);
    return {age, lastStatusArrivalTime_.has_value() && age > timeout};
}

// The rate is recomputed only when frames arrive, so without this a silent link would go on
// showing its last rate.
void SerialLinkClient::decayStatusRate(double now, double timeout)
{
    if (statusRateHz_ != 0 && lastStatusArrivalTime_ && now - *lastStatusArrivalTime_ > timeout) {
        statusRateHz_ = 0;
        // Frames after the silence are counted from their own start, not across the gap.
        clearStatusArrivals();
    }
}

// Clears link statistics and any half-received line, which would otherwise join the first line of
// the next connection. Pending commands, the sequence number and the cached rig state are kept.
void SerialLinkClient::reset()
{
    statusCount_ = 0;
    statusRateHz_ = 0;
    clearStatusArrivals();
    lastStatusArrivalTime_.reset();
    lastEvent_.reset();
    ackCount_ = 0;
    framer_.reset();
}

std::vector<HostCommand> SerialLinkClient::pendingCommands() const
{
    std::vector<HostCommand> commands;
    commands.reserve(pendingDeliveries_.size());
    for (const PendingDelivery& p : pendingDeliveries_) commands.push_back(p.command);
    return commands;
}

// Zero means the command is not waiting, since entries start at one attempt.
int SerialLinkClient::pendingAttempts(const HostCommand& command) const
{
    for (const PendingDelivery& p : pendingDeliveries_) {
        if (p.command == command) return p.attempts;
    }
    return 0;
}

}  // namespace varn
