// What one control tick of OperatorControlEngine computes and hands from step to step and to
// its publication. Internal to the engine's source files; lives on the loop queue for the
// duration of one tick.
#pragma once

#include "Varn/operator/OperatorControlEngine.hpp"

namespace varn {

struct OperatorControlEngine::TickFrame {
    double now = 0;
    double dt = 0;

    // Switches, read once each.
    bool tracking = true;
    bool tiltTracking = true;
    bool physical = false;
    bool panInverted = false;
    bool panMotorOn = true;
    bool tiltMotorOn = true;

    // Motion gates.
    double panGateOut = 0;
    double tiltGateOut = 0;
    double tiltTrackingGateOut = 0;

    // Procedures and moves.
    std::optional<double> fov;
    std::optional<double> latency;
    std::optional<double> panJog;
    std::optional<double> panRecall;
    std::optional<double> tiltJog;
    std::optional<double> tiltRecall;
    bool tiltNotTracking = false;

    // Vision: the result copied this tick (stale vision already turned into no subject).
    const VisionResult* vision = nullptr;
    SubjectObservation raw;
    bool rawLocked = false;

    // Derived terms.
    double halfPanFov = 0;
    double halfVFov = 0;
    bool smoothOn = false;
    bool estimatorOn = false;
    bool noProc = true;
    bool smoothActive = false;
    bool smoothDrove = false;

    // Tilt framing.
    double crown = 0;
    double bias = 0;
    bool tiltReframing = false;
    std::optional<double> recovery;
    std::optional<double> tiltCandidate;

    // Pan candidates of the case analysis.
    std::optional<double> panCandidate;
    std::optional<double> subjectVelocity;

    NormalizedRect cropRect{0, 0, 1, 1};

    // What the control loop is handed: an override per axis (none: its control law runs),
    // both 0 while the gate holds motion.
    bool hold = false;
    std::optional<double> pan;
    std::optional<double> tilt;
};

}  // namespace varn
