// Joins the pan and tilt control laws to a motor backend: on every tick it turns the
// latest subject observation into a pan and a tilt velocity (or takes the velocities its
// owner imposes), hands both to the backend and advances the backend by the tick's time
// step. The control engine owns one and ticks it at 60 Hz on "operator.control.loop";
// the tuning simulator owns another on the main thread. Not synchronised: one thread
// creates, ticks and resets a loop. A loop lives as long as its backend; the owner
// builds a new loop when it replaces the backend.
#pragma once

#include "core/control/ControlLaw.hpp"
#include "core/control/ControlParams.hpp"
#include "core/control/Kinematics.hpp"
#include "core/control/SubjectObservation.hpp"
#include "core/rig/MotorBackend.hpp"

#include <limits>
#include <memory>
#include <optional>

namespace varn {

class ControlLoop {
public:
    ControlLoop(std::shared_ptr<MotorBackend> backend, const ControlParams& panParams, const ControlParams& tiltParams,
                const Kinematics& kinematics, const SubjectObservation& initialObservation);
    ControlLoop(const ControlLoop&) = delete;
    ControlLoop& operator=(const ControlLoop&) = delete;

    // Written by the owner between ticks.
    ControlParams panParams;
    ControlParams tiltParams;
    Kinematics kinematics;  // the loop reads only hfovDegrees
    SubjectObservation latestObservation;
    // The pan command is kept within these bounds (degrees per second), and the pan law goes
    // on from the command it was held to: a window or a rig held at the end of its travel.
    double panMinDegPerSec = -std::numeric_limits<double>::infinity();
    double panMaxDegPerSec = std::numeric_limits<double>::infinity();

    // One control step. An override replaces that axis's law for this tick and leaves its
    // state frozen; the pan bounds hold either. The tilt law never gets a subject velocity.
    // Calls the backend's setVelocity and then step(dt), once, also when both axes are
    // overridden. Returns the pan velocity command.
    double tick(std::optional<double> panSubjectVelocity, std::optional<double> panOverride,
                std::optional<double> tiltOverride, double dt);

    // Zero the axis states and commands; none of these calls the backend.
    void reset();
    void resetPan();
    void resetTilt();

    const std::shared_ptr<MotorBackend>& backend() const { return backend_; }
    const ControlAxisState& panState() const { return panState_; }
    const ControlAxisState& tiltState() const { return tiltState_; }
    double panVelocityCommand() const { return panVelocityCommand_; }
    // The last tick's pan command was held to the bounds.
    bool panHeldToBounds() const { return panHeldToBounds_; }
    double tiltVelocityCommand() const { return tiltVelocityCommand_; }
    double panLeadOffset() const { return panState_.leadOffset; }
    // The pan law's subject velocity estimate in degrees per second.
    double panSubjectSpeedDegPerSec() const { return panState_.filteredSubjectNormVel * kinematics.hfovDegrees * 0.5; }

private:
    void holdPanToBounds(bool lawDrove);

    std::shared_ptr<MotorBackend> backend_;
    ControlAxisState panState_;
    ControlAxisState tiltState_;
    double panVelocityCommand_ = 0;
    double tiltVelocityCommand_ = 0;
    bool panHeldToBounds_ = false;
};

}  // namespace varn
