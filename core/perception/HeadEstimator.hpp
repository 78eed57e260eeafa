// Keeps, frame to frame, where the head sits inside the locked subject's box and how wide it
// is, from the head candidates of the body-pose step, and turns that into a head point (top-
// left space) and head box. Pose evidence blends in over 0.3 s and fades over 0.5 s once it is
// older than 1 s, so the estimate glides between the pose position and the default just below
// the box's top centre. Owned by the vision engine; runs on its queue; times in seconds.
#pragma once

#include "core/perception/BodyPose.hpp"
#include "core/perception/NormalizedRect.hpp"

#include <limits>
#include <optional>
#include <vector>

namespace varn {

class HeadEstimator {
public:
    static constexpr double headPoseMaxBoxDistance = 0.1;
    static constexpr double headPoseStaleSec = 1.0;
    static constexpr double headBlendAttackTau = 0.3;
    static constexpr double headBlendDecayTau = 0.5;
    static constexpr double headBlendEpsilon = 0.02;

    struct Estimate {
        NormalizedPoint point;  // top-left space
        double width = 0;       // fraction of the frame width
        double height = 0;      // fraction of the frame height
    };

    // Back to the values after a lock; `frameAspect` is kept.
    void reset();

    // Frame width / height, refreshed from every frame.
    void setFrameAspect(double aspect) { frameAspect = aspect; }

    // Once per frame with a locked result: takes the best candidate near `locked` (rectangle
    // space) into the ratios and advances the blend to time t.
    void update(const std::vector<HeadCandidate>& candidates, const NormalizedRect& locked, double t);

    // The head point and box for `locked`, or nothing while the blend is negligible or the box degenerate.
    std::optional<Estimate> estimate(const NormalizedRect& locked) const;

    // Distance of a point from a rectangle (0 inside).
    static double distance(const NormalizedPoint& p, const NormalizedRect& r);

    double headRatioX = 0.5;
    double headRatioYFromTop = 0.0;
    double headRatioW = 0.35;
    bool headRatioWSeeded = false;
    double headRatioWPeak = 0.35;
    double headRatioWTime = -std::numeric_limits<double>::infinity();
    double frameAspect = 16.0 / 9.0;
    double headLastPoseTime = -std::numeric_limits<double>::infinity();
    double headBlend = 0.0;
    std::optional<double> headLastAdvanceTime;

private:
    void updateWidth(double ratio, double t);
};

}  // namespace varn
