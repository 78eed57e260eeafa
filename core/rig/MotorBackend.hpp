// What the control loop drives: a pan and tilt mechanism that takes velocities in
// degrees per second, advances in time steps and reports angles and velocities.
// Implemented by SerialMotorBackend (the rig over the line protocol),
// StepperMotorBackend (the firmware's step-motor model) and SimulatedMotorBackend
// (an ideal head). Held as std::shared_ptr<MotorBackend>.
//
// No lock: one thread drives a backend.
#pragma once

namespace varn {

class MotorBackend {
public:
    virtual ~MotorBackend() = default;

    // The commanded motion from now on, degrees per second.
    virtual void setVelocity(double panDegPerSec, double tiltDegPerSec) = 0;
    // Advances the backend by dt seconds; a dt that is not greater than zero (or NaN)
    // does nothing.
    virtual void step(double dt) = 0;
    // Pan angle in degrees, wrapped into [0, 360).
    virtual double panAngleDeg() const = 0;
    // Tilt angle in degrees, signed, not wrapped.
    virtual double tiltAngleDeg() const = 0;
    // Pan velocity in degrees per second.
    virtual double panVelocity() const = 0;
    // Tilt velocity in degrees per second.
    virtual double tiltVelocity() const = 0;
    // Re-references the pan axis. What that means differs per implementation: the
    // serial rig homes, the models set their pan angle to angleDeg.
    virtual void rezeroPan(double angleDeg) = 0;
};

}  // namespace varn
