// The simplest MotorBackend: an ideal pan and tilt head that moves at exactly the
// commanded velocities, pan turning freely, tilt stopped by a symmetric limit. No
// steps, no acceleration limit, no link: a plain rig model for the core library.
//
// No lock: one driving thread.
#pragma once

#include "core/rig/MotorBackend.hpp"

namespace varn {

class SimulatedMotorBackend : public MotorBackend {
public:
    SimulatedMotorBackend(double panAngleDeg, double tiltAngleDeg, double tiltLimit);

    void setVelocity(double panDegPerSec, double tiltDegPerSec) override;
    void step(double dt) override;
    double panAngleDeg() const override { return panAngle_; }
    double tiltAngleDeg() const override { return tiltAngle_; }
    double panVelocity() const override { return panVelocity_; }
    double tiltVelocity() const override { return tiltVelocity_; }
    // Sets the pan angle (wrapped) and stops the pan axis.
    void rezeroPan(double angleDeg) override;

    double tiltLimit() const { return tiltLimit_; }

private:
    double tiltLimit_;
    double panAngle_;
    double tiltAngle_;
    double panVelocity_ = 0;
    double tiltVelocity_ = 0;
};

}  // namespace varn
