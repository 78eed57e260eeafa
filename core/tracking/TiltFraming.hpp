// Pure functions that turn a subject box or head point into a tilt target height in the frame,
// with headroom; the control engine runs them every tick with a subject on the tilt axis.
// Image coordinates: y = 0 at the top edge, 1 at the bottom; heights are fractions of the frame.
#pragma once

#include <optional>
#include <utility>

namespace varn::TiltFraming {

inline constexpr double engineHeadroom = 0.14;        // headroom the engine frames with
inline constexpr double minHeadroomBoxHeight = 0.05;  // smaller boxes are framed by their centre
inline constexpr double crownGain = 0.55;             // crown target per unit of head height
inline constexpr double crownOffset = 0.06;
inline constexpr double crownTargetMin = 0.2;
inline constexpr double crownTargetMax = 0.45;
inline constexpr double topClipEnterY = 0.02;
inline constexpr double topClipExitY = 0.06;

// Places the box top `headroom` below the frame top once the target is brought to the centre;
// unlocked, non-finite or small boxes (below minHeight) give centerY back.
double headroomTargetY(bool locked, double centerY, double height, double headroom, double minHeight);

// Places the head point `crown` below the frame top at the centre; without a finite head, fallback.
double headAnchoredTargetY(bool headPresent, double headY, double fallback, double crown);

// Without a head, a box clipped at the top (top at or above topEdge) whose bottom is free
// (above bottomEdge) means the camera aims too low: the target is held at or above restTarget.
double capTargetWhenTopClipped(bool headPresent, double target, double centerY, double height, double restTarget,
                               double topEdge, double bottomEdge);

// Where the crown should sit for a head of the given height, between floor and crownTargetMax.
double crownTargetY(std::optional<double> headHeight, double offset, double floor);

// (crown line y, its offset from the head point) for a head point and head height.
std::pair<double, double> crownLineY(double headY, double headHeight);

}  // namespace varn::TiltFraming
