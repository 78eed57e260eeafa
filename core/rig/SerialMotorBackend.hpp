// The MotorBackend through which the control loop drives a rig over the line
// protocol. It moves nothing itself: it holds the commanded velocity, sends it as
// a velocity line on a fixed schedule through its SerialLinkClient, keeps the
// client's clock, drives its retransmissions and lets the transport deliver
// received bytes at the end of every step. makeMockRig assembles the whole emulated
// chain (firmware emulation, stepper model, emulated transport, link client and
// backend) in one call.
//
// No lock: a backend, its client and its transport are driven by one thread (the
// control engine's queue or the simulator's main thread).
#pragma once

#include "core/rig/MotorBackend.hpp"
#include "core/rig/SerialLinkClient.hpp"

#include <functional>
#include <limits>
#include <memory>

namespace varn {

class SerialMotorBackend : public MotorBackend {
public:
    using TickTransport = std::function<void(double dt)>;

    static constexpr double defaultSendRateHz = 50;

    SerialMotorBackend(std::shared_ptr<SerialLinkClient> client, TickTransport tickTransport,
                       double sendRateHz = defaultSendRateHz);

    // Stores the pair as the next rates to send and as the reported velocities.
    void setVelocity(double panDegPerSec, double tiltDegPerSec) override;
    // Advances the clock, sends a velocity line when its slot is due, services
    // retransmissions and ticks the transport.
    void step(double dt) override;
    // The rig's last reported pose.
    double panAngleDeg() const override { return client_->panAngleDeg(); }
    double tiltAngleDeg() const override { return client_->tiltAngleDeg(); }
    // The last commanded velocities.
    double panVelocity() const override { return panVelocity_; }
    double tiltVelocity() const override { return tiltVelocity_; }
    // Sends the home command and reports zero velocities; the angle is not used and
    // the next velocity line still carries the pending values.
    void rezeroPan(double angleDeg) override;

    // A connected backend over the in-process firmware emulation. A negative delay
    // counts as 0; the send rate is 50 Hz. Connecting sends the enable command unless
    // enableOnConnect is false (the drivers are meant to stay off).
    static std::shared_ptr<SerialMotorBackend> makeMockRig(int roundTripDelayTicks, double panStepsPerDegree,
                                                           double tiltStepsPerDegree, double initialPanDeg,
                                                           double watchdogTimeout, double physicalMaxAccel,
                                                           double tiltLimit, double statusHz,
                                                           bool enableOnConnect = true);

    const std::shared_ptr<SerialLinkClient>& client() const { return client_; }
    double simTime() const { return simTime_; }
    double sendRateHz() const { return sendRateHz_; }
    double sinceLastSend() const { return sinceLastSend_; }
    double pendingPan() const { return pendingPan_; }
    double pendingTilt() const { return pendingTilt_; }

private:
    std::shared_ptr<SerialLinkClient> client_;
    TickTransport tickTransport_;
    double simTime_ = 0;
    double sendRateHz_;
    double sinceLastSend_ = std::numeric_limits<double>::infinity();
    double pendingPan_ = 0;
    double pendingTilt_ = 0;
    double panVelocity_ = 0;
    double tiltVelocity_ = 0;
};

}  // namespace varn
