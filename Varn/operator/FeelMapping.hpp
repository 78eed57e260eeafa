// The feel mapping: turns the operator's four feel sliders (smoothness, responsiveness,
// stillness zone, lead room, each 0...1), the direct tuning controls, the rig choice and the
// rig's pan slew limit into the control-law parameters, the observation smoother's tuning and,
// on the physical rig, the smooth pan tracker's slider-driven controls. Pure: the operator
// model computes the whole result first and hands it to the engine in one piece, so the engine
// never runs on half-updated parameters.
#pragma once

#include "Varn/operator/EngineInputs.hpp"
#include "core/control/ControlParams.hpp"

#include <optional>

namespace varn {

struct FeelInputs {
    double smoothness = 0.5;
    double responsiveness = 0.5;
    double stillnessZone = 0.5;
    double leadRoom = 0;
    bool usingPhysicalRig = true;
    // Direct controls, used on the physical rig.
    double ffGain = 1.0;
    double ffSmoothingTau = 0.25;
    double ffGate = 0.02;
    double ffReleaseTau = 0.08;
    double deadZone = 0.06;
    double posSmooth = 0.6;
    double framingBias = 0;
    double panMaxSlewDegPerSec = 25;  // the rig calibration's pan slew limit
};

// The smooth pan tracker's controls that the sliders drive on the physical rig.
struct SmoothTrackerFeel {
    double smQ = 6;
    double smDbEnterDeg = 0.9;
    double smDbExitDeg = 0.6;
    double smFn = 0.5;
    double smLeadRoomMax = 0;
    friend bool operator==(const SmoothTrackerFeel&, const SmoothTrackerFeel&) = default;
};

struct FeelResult {
    ControlParams params;
    SmootherTunables smoother;
    std::optional<SmoothTrackerFeel> smoothTracker;  // physical rig only
};

namespace FeelMapping {

// The curve through a (slider 0), b (slider 0.5) and c (slider 1), straight between them;
// values outside 0...1 (and a NaN) take the nearer end.
double curve(double x, double a, double b, double c);

// `current` supplies the parameters the mapping does not set (kP, the nudge fields, ...).
FeelResult map(const FeelInputs& in, const ControlParams& current);

}  // namespace FeelMapping

}  // namespace varn
