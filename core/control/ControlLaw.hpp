// The per-axis control law: turns one axis's normalised framing error into a velocity
// command in degrees per second, once per control tick. Pure: it maps the axis memory,
// the tick's inputs and the axis parameters to the new memory and the command. The
// control loop runs it for pan and for tilt on every tick.
#pragma once

#include "core/control/ControlParams.hpp"

#include <optional>

namespace varn {

// The memory of one axis. Errors are normalised (1 = half the field of view).
struct ControlAxisState {
    double filteredError = 0;          // low-passed error after trim and lead
    double previousFilteredError = 0;  // filteredError of the previous locked tick
    double commandedVelocity = 0;      // the last command, degrees per second
    bool moving = false;               // outside the deadband
    bool hasFilterSeed = false;        // filteredError holds a value
    double lostElapsed = 0;            // seconds since the subject was lost; 0 while locked
    double lastErrorSign = 0;          // -1, 0 or +1
    double previousRawError = 0;       // raw error of the previous locked tick
    bool hasRawSeed = false;           // previousRawError holds a value
    double filteredSubjectNormVel = 0; // estimated subject velocity, normalised units per second
    double leadOffset = 0;             // current lead offset, normalised

    static ControlAxisState zero() { return {}; }

    friend bool operator==(const ControlAxisState&, const ControlAxisState&) = default;
};

namespace ControlLaw {

struct StepResult {
    ControlAxisState state;
    double command = 0;  // degrees per second; equals state.commandedVelocity
};

// One tick. `error` is the raw normalised error, `subjectVelocity` (degrees per second)
// replaces the estimate from the error's rate when given, `halfFovDeg` converts between
// normalised units and degrees. A dt that is not positive returns the state unchanged.
StepResult step(const ControlAxisState& state, double error, bool locked, const ControlParams& params,
                std::optional<double> subjectVelocity, double dt, double halfFovDeg);

// The same with the state held by the caller and updated in place; returns the command.
double stepInPlace(ControlAxisState& state, double error, bool locked, const ControlParams& params,
                   std::optional<double> subjectVelocity, double dt, double halfFovDeg);

}  // namespace ControlLaw
}  // namespace varn
