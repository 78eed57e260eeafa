// The rig's two stepper motors as its firmware sees them: integer step counters
// that advance at the commanded rate within a maximum step rate and a physical
// acceleration limit, tilt held inside a soft limit, and an over-demand flag set
// whenever a command had to be cut (where a real stepper risks losing steps).
// Owned and driven by MockArduinoFirmware; also a MotorBackend of its own.
//
// No lock: driven by its owner's thread only.
#pragma once

#include "core/rig/MotorBackend.hpp"

#include <cstdint>

namespace varn {

class StepperMotorBackend : public MotorBackend {
public:
    StepperMotorBackend(double initialPanDeg, double initialTiltDeg, double panStepsPerDegree,
                        double tiltStepsPerDegree, double maxStepRate, double physicalMaxAccel, double tiltLimit);

    void setVelocity(double panDegPerSec, double tiltDegPerSec) override;
    void step(double dt) override { integrate(dt); }
    double panAngleDeg() const override;
    double tiltAngleDeg() const override;
    double panVelocity() const override { return panFollowedVelocity_; }
    double tiltVelocity() const override { return tiltFollowedVelocity_; }
    // Sets the pan counter to angleDeg (wrapped into [0, 360)) and stops the pan axis.
    void rezeroPan(double angleDeg) override;

    // Advances both axes by dt seconds.
    void integrate(double dt);
    // Sets both counters as given (no limit applied) and stops both axes.
    void setPosition(std::int64_t panSteps, std::int64_t tiltSteps);

    double panStepsPerDegree() const { return panStepsPerDegree_; }
    double tiltStepsPerDegree() const { return tiltStepsPerDegree_; }
    double maxStepRate() const { return maxStepRate_; }
    double physicalMaxAccel() const { return physicalMaxAccel_; }
    double tiltLimit() const { return tiltLimit_; }
    std::int64_t panSteps() const { return panSteps_; }
    std::int64_t tiltSteps() const { return tiltSteps_; }
    double panStepRemainder() const { return panStepRemainder_; }
    double tiltStepRemainder() const { return tiltStepRemainder_; }
    double panCommandedVelocity() const { return panCommandedVelocity_; }
    double tiltCommandedVelocity() const { return tiltCommandedVelocity_; }
    double panFollowedVelocity() const { return panFollowedVelocity_; }
    double tiltFollowedVelocity() const { return tiltFollowedVelocity_; }
    bool overDemand() const { return overDemand_; }
    // round(tiltLimit x tiltStepsPerDegree), halves away from zero.
    std::int64_t tiltLimitSteps() const { return tiltLimitSteps_; }
    bool isTiltAtSoftLimit() const;

private:
    // One axis: rate limit, acceleration limit, steps. Returns whether a limit engaged.
    bool integrateAxis(double stepsPerDegree, double commanded, double& followed, double& remainder,
                       std::int64_t& counter, double dt) const;

    double panStepsPerDegree_;
    double tiltStepsPerDegree_;
    double maxStepRate_;
    double physicalMaxAccel_;
    double tiltLimit_;
    std::int64_t tiltLimitSteps_;
    std::int64_t panSteps_ = 0;
    std::int64_t tiltSteps_ = 0;
    double panStepRemainder_ = 0;
    double tiltStepRemainder_ = 0;
    double panCommandedVelocity_ = 0;
    double tiltCommandedVelocity_ = 0;
    double panFollowedVelocity_ = 0;
    double tiltFollowedVelocity_ = 0;
    bool overDemand_ = false;
};

}  // namespace varn
