// An in-process emulation of the rig's firmware ("Mock Arduino"): reads command
// lines, keeps the rig state, runs the velocity watchdog, drives a stepper model of
// both axes, and writes acknowledgements, events and periodic status frames into an
// outbox. It is the reference for everything the host expects of a rig; the whole
// system runs on it when no physical rig is connected. Reached only through
// MockArduinoTransport.
//
// No lock: driven on the thread that drives the link.
#pragma once

#include "core/rig/Bytes.hpp"
#include "core/rig/HostCommand.hpp"
#include "core/rig/LineFramer.hpp"
#include "core/rig/RigEventCode.hpp"
#include "core/rig/RigState.hpp"
#include "core/rig/StepperMotorBackend.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace varn {

struct DeviceMessage;

class MockArduinoFirmware {
public:
    static constexpr double defaultStatusHz = 50;
    static constexpr double maxStepRate = 20000;

    MockArduinoFirmware(double panStepsPerDegree, double tiltStepsPerDegree, double watchdogTimeout, double statusHz,
                        bool useChecksum, double homeTiltRateDegPerSec, double physicalMaxAccel, double tiltLimit,
                        double initialPanDeg, double initialTiltDeg);

    // Feeds the command framer; every accepted line is handled at once, in order.
    void receive(ByteView bytes);
    // Applies one command and queues its reply.
    void handle(const HostCommand& command);
    // Advances the emulation by dt seconds.
    void tick(double dt);
    // Queues one status frame now.
    void sendStatus();
    // All queued output in order; the outbox is emptied.
    Bytes drainOutbox();
    // The same into out (its old content replaced), keeping buffers' storage alive.
    void drainOutboxInto(Bytes& out);
    bool hasOutput() const { return !outbox_.empty(); }

    RigState state() const { return state_; }
    bool useChecksum() const { return useChecksum_; }
    StepperMotorBackend& backend() { return *backend_; }
    const StepperMotorBackend& backend() const { return *backend_; }
    double panAngleDeg() const;
    double tiltAngleDeg() const;
    std::int64_t panSteps() const { return backend_->panSteps(); }
    std::int64_t tiltSteps() const { return backend_->tiltSteps(); }
    double panStepsPerDegree() const { return panStepsPerDegree_; }
    double tiltStepsPerDegree() const { return tiltStepsPerDegree_; }
    double watchdogTimeout() const { return watchdogTimeout_; }
    double statusHz() const { return statusHz_; }
    double homeTiltRateDegPerSec() const { return homeTiltRateDegPerSec_; }
    double panSetpointStepsPerSec() const { return panSetpointStepsPerSec_; }
    double tiltSetpointStepsPerSec() const { return tiltSetpointStepsPerSec_; }
    std::int64_t lastSeq() const { return lastSeq_; }
    bool watchdogTripped() const { return watchdogTripped_; }

private:
    void emit(const DeviceMessage& message);
    void emitAck(std::int64_t seq);
    void emitEvent(std::int64_t code, const char* text);

    double panStepsPerDegree_;
    double tiltStepsPerDegree_;
    double watchdogTimeout_;
    double statusHz_;
    bool useChecksum_;
    double homeTiltRateDegPerSec_;
    std::unique_ptr<StepperMotorBackend> backend_;
    RigState state_ = RigState::disabled;
    double panSetpointStepsPerSec_ = 0;
    double tiltSetpointStepsPerSec_ = 0;
    std::int64_t lastSeq_ = 0;
    double sinceLastVelocity_ = 0;
    bool watchdogTripped_ = true;
    double sinceLastStatus_ = 0;
    bool prevOverDemand_ = false;
    bool prevTiltAtLimit_ = false;
    LineFramer framer_;
    std::string outbox_;
};

}  // namespace varn
