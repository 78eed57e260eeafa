// Rectangles and points in rectangle space: normalised to the frame (0 and 1 at its edges),
// origin at the lower-left corner, x to the right, y upward. Detections, hot-path tracker
// boxes, the locked box and head points travel in this space; NormalizedBox (top-left space)
// is the form the identity side and the observation use.
#pragma once

#include <algorithm>

namespace varn {

struct NormalizedPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

struct NormalizedRect {
    double x = 0;       // origin (lower-left corner)
    double y = 0;
    double width = 0;
    double height = 0;

    // Edges and centre; a negative size extends the rectangle to the left (down) of its origin.
    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    NormalizedPoint center() const { return {midX(), midY()}; }

    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

}  // namespace varn
