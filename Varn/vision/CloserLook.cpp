/*
 * Picks a square of the frame around a point and converts the people found in that square back to
 * whole-frame coordinates. The caller runs the detector between the two calls, and must pass the
 * same region and frame size to the second.
 */
#include "Varn/vision/CloserLook.hpp"

#include <algorithm>
#include <cmath>

namespace varn::vision {
namespace {

// How near a side (in the region's size) a box may come before it counts as cut off there.
constexpr double cutSlack = 0.01;

}  // namespace

cv::Rect closerLookRegion(cv::Size frame, double x, double y)
{
    if (frame.width <= 0 || frame.height <= 0) return {};
    // Capped by both frame sides so the clamps below have a valid range. In a 1920x1080 frame the
    // side is 540; at x = 0.1 the left edge would be 192 - 270 = -78 and is moved to 0.
    const int side = std::min({frame.width, frame.height, int(std::lround(closerLookSide * frame.height))});
    const int left = std::clamp(int(std::lround(x * frame.width - side / 2.0)), 0, frame.width - side);
    const int top = std::clamp(int(std::lround(y * frame.height - side / 2.0)), 0, frame.height - side);
    return {left, top, side, side};
}

std::vector<DetectedPerson> placedInFrame(const std::vector<DetectedPerson>& found, cv::Rect region, cv::Size frame)
{
    std::vector<DetectedPerson> placed;
    if (region.empty() || frame.width <= 0 || frame.height <= 0) return placed;
    // Which sides of the region lie inside the frame (rectangle space: y upward).
    const bool leftInside = region.x > 0, rightInside = region.x + region.width < frame.width;
    const bool topInside = region.y > 0, bottomInside = region.y + region.height < frame.height;
    const double sx = double(region.width) / frame.width, sy = double(region.height) / frame.height;
    const double ox = double(region.x) / frame.width;
    // The offset is measured from the frame's bottom because y points up: a 540 square with top
    // 270 in 1080 rows gives 270 / 1080 = 0.25.
    const double oy = double(frame.height - region.y - region.height) / frame.height;
    for (const DetectedPerson& p : found) {
        const NormalizedRect& b = p.boundingBox;
        const bool cut = (leftInside && b.minX() <= cutSlack) || (rightInside && b.maxX() >= 1 - cutSlack) ||
                         (bottomInside && b.minY() <= cutSlack) || (topInside && b.maxY() >= 1 - cutSlack);
        if (cut) continue;
        DetectedPerson q = p;
        q.boundingBox = {ox + b.x * sx, oy + b.y * sy, b.width * sx, b.height * sy};
        placed.push_back(q);
    }
    return placed;
}

}  // namespace varn::vision
