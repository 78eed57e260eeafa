// The small records the operator model writes into the control engine's input cells: the
// newest perception result, pending tuning of the observation smoother, the pan subject
// estimator's switch and tuning, and the live tuning of the smooth pan tracker (turned
// into a full tracker configuration on every tick). Plain values.
#pragma once

#include "core/perception/VisionResult.hpp"

namespace varn {

struct VisionInput {
    VisionResult result;

    // What the engine reads before perception delivered anything: nobody seen, and the
    // centred observation (locked at the frame centre, so the rig holds still).
    static VisionInput initial()
    {
        VisionInput v;
        v.result.observation = SubjectObservation::centered();
        return v;
    }
};

struct SmootherTunables {
    double minCutoff = 1.4;
    double maxStepPerFrame = 0.06;
    friend bool operator==(const SmootherTunables&, const SmootherTunables&) = default;
};

struct EstimatorConfig {
    bool on = false;
    double accel = 10.0;
    double lookahead = 0.05;
    friend bool operator==(const EstimatorConfig&, const EstimatorConfig&) = default;
};

// The smooth pan tracker's live tuning.
struct SmoothTrackerConfigLive {
    bool on = false;
    double fn = 0.5;
    double ph = 1.0;
    double q = 6.0;
    double zeta = 1.1;
    double dbEnterDeg = 0.9;
    double dbExitDeg = 0.6;
    double leadRoomMax = 0;
    friend bool operator==(const SmoothTrackerConfigLive&, const SmoothTrackerConfigLive&) = default;
};

}  // namespace varn
