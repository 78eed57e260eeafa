/*
 * Carries commanded velocities to the link client at a paced rate. Values stored by setVelocity
 * wait there until a step finds the send slot due, and the same step then services resends and
 * ticks the transport. The step order matters: the clock moves first, so sends and resends in a
 * step share its time.
 */
#include "core/rig/SerialMotorBackend.hpp"

#include "core/rig/MockArduinoTransport.hpp"

#include <algorithm>

namespace varn {

SerialMotorBackend::SerialMotorBackend(std::shared_ptr<SerialLinkClient> client, TickTransport tickTransport,
                                       double sendRateHz)
    : client_(std::move(client)), tickTransport_(std::move(tickTransport)), sendRateHz_(sendRateHz)
{
}

void SerialMotorBackend::setVelocity(double panDegPerSec, double tiltDegPerSec)
{
    panVelocity_ = pendingPan_ = panDegPerSec;
    tiltVelocity_ = pendingTilt_ = tiltDegPerSec;
}

void SerialMotorBackend::step(double dt)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // steps; the clock never runs backwards.
    if (!(dt > 0)) return;
    simTime_ += dt;
    client_->setClockTime(simTime_);
    // Starts at infinity, so the first valid step sends at once instead of waiting a full period.
    sinceLastSend_ += dt;
    // Reset to zero rather than by one period: the send rate is quantised to the step
    // rate (every second step at 60 Hz).
    if (sendRateHz_ <= 0 || sinceLastSend_ >= 1.0 / sendRateHz_) {
        sinceLastSend_ = 0;
        client_->sendVelocity(pendingPan_, pendingTilt_);
    }
    client_->serviceRetransmits(simTime_);
    // Ticked last, so a pose read after the step already reflects the bytes delivered in it.
    if (tickTransport_) tickTransport_(dt);
}

void SerialMotorBackend::rezeroPan(double)
{
    client_->home();
    panVelocity_ = 0;
    tiltVelocity_ = 0;
}

std::shared_ptr<SerialMotorBackend> SerialMotorBackend::makeMockRig(int roundTripDelayTicks, double panStepsPerDegree,
                                                                    double tiltStepsPerDegree, double initialPanDeg,
                                                                    double watchdogTimeout, double physicalMaxAccel,
                                                                    double tiltLimit, double statusHz,
                                                                    bool enableOnConnect)
{
    constexpr double homeTiltRateDegPerSec = 5;
    auto firmware = std::make_unique<MockArduinoFirmware>(panStepsPerDegree, tiltStepsPerDegree, watchdogTimeout,
                                                          statusHz, false, homeTiltRateDegPerSec, physicalMaxAccel,
                                                          tiltLimit, initialPanDeg, 0.0);
    auto transport = std::make_shared<MockArduinoTransport>(std::move(firmware), std::max(0, roundTripDelayTicks));
    auto client = SerialLinkClient::create(transport, panStepsPerDegree, tiltStepsPerDegree, false);
    // Each branch opens the port once. No gate is installed yet, so the enable command goes out
    // unasked.
    if (enableOnConnect) {
        client->connect();
    } else {
        transport->openPort();
    }
    // The chain is owned through the backend: backend, client, transport, firmware.
    // The transport's handler holds the client weakly, so there is no cycle.
    return std::make_shared<SerialMotorBackend>(
        client, [transport](double dt) { transport->tick(dt); }, defaultSendRateHz);
}

}  // namespace varn
