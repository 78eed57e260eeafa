// A closer look at one spot of the frame: a square around a point, cut out and run through the
// person detector on its own, so that it gets far more of the network's input than in the whole
// frame's pass. People too small or too hidden to be found there (far off, or half behind
// somebody in front) often are here. The vision engine looks closer where the operator taps off
// every person found: a tap says somebody stands there.
#pragma once

#include "core/perception/DetectedPerson.hpp"

#include <opencv2/core.hpp>

#include <vector>

namespace varn::vision {

// The square's side in the frame's heights, and the network input it is run at: on a 16:9
// frame the square is looked at about 1.8 times as closely as in the whole frame's pass.
inline constexpr double closerLookSide = 0.5;
inline constexpr int closerLookInputPixels = 320 * 320;

// The square (pixels) centred on (x, y) (top-left space), moved inside the frame where it would
// cross an edge; empty for an empty frame.
cv::Rect closerLookRegion(cv::Size frame, double x, double y);

// People found in `region` of a frame of `frame` pixels (boxes in the region's rectangle space),
// in the frame's rectangle space. A box cut off by a side of the region that lies inside the
// frame shows part of somebody and is left out: the whole frame's pass saw more of them.
std::vector<DetectedPerson> placedInFrame(const std::vector<DetectedPerson>& found, cv::Rect region, cv::Size frame);

}  // namespace varn::vision
