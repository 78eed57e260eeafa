// The host end of the rig line protocol over one SerialTransport: numbers and
// sends velocity lines, delivers state commands (enable, set position, emergency
// stop, home, clear, ping) reliably by resending them until the rig's reports
// confirm them, and keeps what the rig last reported (pose, state, flags, sequence,
// status count and rate, last event, acknowledgements).
//
// Built by the control engine (a serial port, or the emulated rig through
// SerialMotorBackend::makeMockRig) and by the tuning simulator; driven by a
// SerialMotorBackend, whose steps set clockTime and service retransmissions. Whoever drives
// it installs its gate (RigGate over its facts): every line that could move the rig or power
// it is asked for before each send and resend, a held one is not written (a velocity asking
// for motion goes out as a zero one) and a held pending command is withdrawn.
//
// No lock: created and driven on one thread (the control engine's queue or the
// simulator's main thread). The transport calls back on that same thread.
#pragma once

#include "core/rig/Bytes.hpp"
#include "core/rig/HostCommand.hpp"
#include "core/rig/LineFramer.hpp"
#include "core/rig/RigFlags.hpp"
#include "core/rig/RigGate.hpp"
#include "core/rig/RigState.hpp"
#include "core/rig/SerialProtocol.hpp"
#include "core/rig/SerialTransport.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

// The most recent command given up as unconfirmed, with the sends made.
struct UnconfirmedCommandFailure {
    HostCommand command;
    int attempts = 0;
    bool operator==(const UnconfirmedCommandFailure&) const = default;
};

// The most recent event line.
struct RigEvent {
    std::int64_t code = 0;
    std::string message;
    bool operator==(const RigEvent&) const = default;
};

class SerialLinkClient {
public:
    static constexpr double defaultStaleTimeout = 0.5;
    static constexpr double retransmitInterval = 0.1;
    static constexpr double eStopRetransmitInterval = 0.05;
    static constexpr int maxDeliveryAttempts = 10;
    // The status rate counts the frames of this last stretch of arrival times: long
    // enough that arrivals falling on a host's 60 Hz ticks still read 50 for a 50 Hz rig.
    static constexpr double statusRateWindow = 2.0;

    struct StatusAge {
        double age = 0;
        bool stale = false;
    };
    struct StatusDropout {
        double age = 0;
        bool lapsed = false;
    };

    // Builds the client over transport (kept alive by the client) and installs the
    // transport's onReceive handler, which holds the client weakly.
    static std::shared_ptr<SerialLinkClient> create(std::shared_ptr<SerialTransport> transport,
                                                    double panStepsPerDegree, double tiltStepsPerDegree,
                                                    bool useChecksum = false);

    SerialLinkClient(const SerialLinkClient&) = delete;
    SerialLinkClient& operator=(const SerialLinkClient&) = delete;

    // Asked before every send and resend of a gated line; none lets everything through.
    using Gate = std::function<RigHold(RigCommandKind)>;
    void setGate(Gate gate) { gate_ = std::move(gate); }
    // What the gate says about a kind now (none without a gate).
    RigHold verdict(RigCommandKind kind) const { return gate_ ? gate_(kind) : RigHold::none; }

    // Opens the transport, then sends "EN 1" through reliable delivery (when the gate lets it).
    void connect();
    // The one way a link is let go: a zero velocity line while the port is open (the rig
    // stands still instead of running on at its last rate until its watchdog trips), then
    // the transport's close, which waits a short while for the rig to confirm that line (its
    // acknowledgement, or a status echoing its number) and lets what was written leave first;
    // `closed` runs once the port is closed (on the thread that closes it).
    void disconnect(std::function<void()> closed = nullptr);

    // Converts degrees per second to step rates and writes the next numbered
    // velocity line; returns its sequence number. Not tracked for delivery. A rate
    // that is not finite is sent as 0; one beyond the integer range is saturated. A line
    // asking for motion that the gate holds goes out as a zero one.
    std::int64_t sendVelocity(double panDegPerSec, double tiltDegPerSec);
    // Sends a state command now and keeps resending it until confirmed; false (nothing
    // written, nothing kept) when the gate holds it.
    bool sendReliable(const HostCommand& command);
    bool setEnabled(bool on) { return sendReliable(HostCommand::enable(on)); }
    bool setPosition(std::int64_t panSteps, std::int64_t tiltSteps)
    {
        return sendReliable(HostCommand::setPosition(panSteps, tiltSteps));
    }
    void eStop() { sendReliable(HostCommand::eStop()); }
    bool clearEStop() { return sendReliable(HostCommand::clearEStop()); }
    bool home() { return sendReliable(HostCommand::home()); }
    void ping() { sendReliable(HostCommand::ping()); }
    // Withdraws the pending commands the gate holds now, then resends due pending commands
    // and gives up those sent maxDeliveryAttempts times (the emergency stop is never given
    // up). now is on the client clock.
    void serviceRetransmits(double now);
    // Drops the pending commands the gate holds now: they are not sent again.
    void withdrawHeld();

    // Frames, parses and applies received bytes; arrivalTime feeds the status rate.
    void receive(ByteView bytes, std::optional<double> arrivalTime = std::nullopt);

    // Age of the last status; stale when older than timeout or none has arrived.
    StatusAge statusAge(double now, double timeout = defaultStaleTimeout) const;
    // Age of the last status; lapsed only when one has arrived and is older than timeout.
    StatusDropout statusDropout(double now, double timeout = defaultStaleTimeout) const;
    // Drops the status rate to 0 once the last status is older than timeout.
    void decayStatusRate(double now, double timeout = defaultStaleTimeout);
    // Clears the reception statistics and the framer; pose, state, flags, sequence
    // numbers, pending deliveries and the failure record are kept.
    void reset();

    const std::shared_ptr<SerialTransport>& transport() const { return transport_; }
    double panStepsPerDegree() const { return panStepsPerDegree_; }
    void setPanStepsPerDegree(double v) { panStepsPerDegree_ = v; }
    double tiltStepsPerDegree() const { return tiltStepsPerDegree_; }
    void setTiltStepsPerDegree(double v) { tiltStepsPerDegree_ = v; }
    bool useChecksum() const { return useChecksum_; }
    double panAngleDeg() const { return panAngleDeg_; }
    double tiltAngleDeg() const { return tiltAngleDeg_; }
    std::int64_t lastPanSteps() const { return lastPanSteps_; }
    std::int64_t lastTiltSteps() const { return lastTiltSteps_; }
    RigState rigState() const { return rigState_; }
    RigFlags rigFlags() const { return rigFlags_; }
    std::int64_t lastStatusSeq() const { return lastStatusSeq_; }
    std::int64_t statusCount() const { return statusCount_; }
    // Frames per second over the last statusRateWindow of arrivals; 0 until two
    // arrival times are known and after decayStatusRate found the link silent.
    double statusRateHz() const { return statusRateHz_; }
    std::optional<double> lastStatusArrivalTime() const { return lastStatusArrivalTime_; }
    const std::optional<RigEvent>& lastEvent() const { return lastEvent_; }
    std::int64_t ackCount() const { return ackCount_; }
    std::int64_t nextSeq() const { return nextSeq_; }
    const std::optional<UnconfirmedCommandFailure>& unconfirmedCommandFailure() const
    {
        return unconfirmedCommandFailure_;
    }
    std::int64_t unconfirmedCommandFailureCount() const { return unconfirmedCommandFailureCount_; }
    const LineFramer& framer() const { return framer_; }
    double clockTime() const { return clockTime_; }
    void setClockTime(double t) { clockTime_ = t; }

    bool isEnabled() const { return rigState_ == RigState::enabled || rigState_ == RigState::homing; }
    bool isEStopped() const { return rigState_ == RigState::estopped; }
    bool isWatchdogTripped() const { return rigFlags_.contains(RigFlags::watchdogTripped); }
    // The commands awaiting confirmation, oldest first.
    std::vector<HostCommand> pendingCommands() const;
    // Sends so far of the pending command equal to command, 0 when none is pending.
    int pendingAttempts(const HostCommand& command) const;

private:
    struct PendingDelivery {
        HostCommand command;
        int attempts = 0;
        double lastSendTime = 0;
        bool failureSurfaced = false;
    };
    struct Tag {};

public:
    SerialLinkClient(Tag, std::shared_ptr<SerialTransport> transport, double panStepsPerDegree,
                     double tiltStepsPerDegree, bool useChecksum);

private:
    void applyStatus(const DeviceMessage::Status& status, std::optional<double> arrivalTime);
    void countStatusArrival(double t);
    void clearStatusArrivals();
    // Bounds the window's memory for a rig that reports far faster than any real one.
    static constexpr std::size_t maxStatusArrivals = 4096;
    void applyAck(const DeviceMessage::Ack& ack);
    void applyEvent(const DeviceMessage::Event& event);
    void write(const HostCommand& command);
    bool held(const HostCommand& command) const;
    bool confirmedByStatus(const HostCommand& command) const;

    std::shared_ptr<SerialTransport> transport_;
    Gate gate_;
    double panStepsPerDegree_;
    double tiltStepsPerDegree_;
    bool useChecksum_;
    double panAngleDeg_ = 0;
    double tiltAngleDeg_ = 0;
    std::int64_t lastPanSteps_ = 0;
    std::int64_t lastTiltSteps_ = 0;
    RigState rigState_ = RigState::disabled;
    RigFlags rigFlags_;
    std::int64_t lastStatusSeq_ = 0;
    std::int64_t statusCount_ = 0;
    double statusRateHz_ = 0;
    std::optional<double> lastStatusArrivalTime_;
    std::optional<RigEvent> lastEvent_;
    std::int64_t ackCount_ = 0;
    std::int64_t nextSeq_ = 1;
    std::vector<PendingDelivery> pendingDeliveries_;
    std::optional<UnconfirmedCommandFailure> unconfirmedCommandFailure_;
    std::int64_t unconfirmedCommandFailureCount_ = 0;
    LineFramer framer_;
    // Status frames of the rate window grouped by arrival time (frames handed over in
    // one batch share a time), oldest first, and their total.
    struct StatusArrivals {
        double time = 0;
        std::int64_t frames = 0;
    };
    std::deque<StatusArrivals> statusArrivals_;
    std::int64_t statusArrivalFrames_ = 0;
    double clockTime_ = 0;
    std::string lineScratch_;
    SerialProtocol::ParsedMessage parsed_;
};

// A step rate from a velocity and a steps-per-degree factor, rounded halves away
// from zero. Not finite gives 0; beyond the signed 64-bit range saturates.
std::int64_t stepRateFor(double degPerSec, double stepsPerDegree);

}  // namespace varn
