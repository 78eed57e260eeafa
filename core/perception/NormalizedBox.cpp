/*
 * Implements the box's conversions, overlap measures and JSON form. Both overlap ratios start from
 * the same per-axis extents and differ only in the area they divide by; boxes that merely touch
 * score 0 in both.
 */
#include "core/perception/NormalizedBox.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Overlap extents on both axes; not positive when the boxes do not overlap on that axis.
struct Overlap {
    double x;
    double y;
};

Overlap overlapExtents(const NormalizedBox& a, const NormalizedBox& b)
{
    // Nearer right edge minus farther left edge: centres 0.4 and 0.5 with widths 0.2 span 0.3 to
    // 0.5 and 0.4 to 0.6, giving 0.1. Separated boxes give a negative gap.
    const double ox = std::min(a.cx + a.w / 2, b.cx + b.w / 2) - std::max(a.cx - a.w / 2, b.cx - b.w / 2);
    const double oy = std::min(a.cy + a.h / 2, b.cy + b.h / 2) - std::max(a.cy - a.h / 2, b.cy - b.h / 2);
    return {ox, oy};
}

}  // namespace

NormalizedBox NormalizedBox::fromRect(const NormalizedRect& rect)
{
    // The centre is flipped, not the origin: y 0.1 with height 0.2 has its middle at 0.2 from the
    // bottom, so cy is 0.8.
    return {rect.x + rect.width / 2, 1.0 - (rect.y + rect.height / 2), rect.width, rect.height};
}

NormalizedRect NormalizedBox::toRect() const
{
    return {cx - w / 2, (1.0 - cy) - h / 2, std::max(w, 0.0), std::max(h, 0.0)};
}

double NormalizedBox::area() const
{
    return std::max(w, 0.0) * std::max(h, 0.0);
}

double NormalizedBox::iou(const NormalizedBox& other) const
{
    const Overlap o = overlapExtents(*this, other);
    // Each axis is tested by itself, since two negative extents would multiply to a positive area.
    if (!(o.x > 0) || !(o.y > 0)) return 0;
    const double intersection = o.x * o.y;
    const double unionArea = area() + other.area() - intersection;
    return unionArea > 0 ? intersection / unionArea : 0;
}

double NormalizedBox::overlapOfSmaller(const NormalizedBox& other) const
{
    const Overlap o = overlapExtents(*this, other);
    if (!(o.x > 0) || !(o.y > 0)) return 0;
    const double smaller = std::min(area(), other.area());
    if (!(smaller > 0)) return 0;
    // A 0.1 by 0.1 box inside a 0.4 by 0.4 one scores 1 here but only 0.0625 by iou. The cap
    // absorbs rounding.
    return std::min(1.0, o.x * o.y / smaller);
}

double NormalizedBox::centerDistance(const NormalizedBox& other) const
{
    return std::hypot(cx - other.cx, cy - other.cy);
}

bool NormalizedBox::contains(double x, double y) const
{
    // Without the size tests, a zero-size box would contain its own centre.
    return w > 0 && h > 0 && std::abs(x - cx) <= w / 2 && std::abs(y - cy) <= h / 2;
}

bool NormalizedBox::anyPairOverlaps(const std::vector<NormalizedBox>& boxes, double threshold)
{
    for (size_t i = 0; i < boxes.size(); ++i) {
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            // At a threshold of 0 or less, any two boxes count, even disjoint ones, because iou
            // then returns 0.
            if (boxes[i].iou(boxes[j]) >= threshold) return true;
        }
    }
    return false;
}

nlohmann::ordered_json NormalizedBox::toJson() const
{
    nlohmann::ordered_json json;
    json["cx"] = cx;
    json["cy"] = cy;
    json["w"] = w;
    json["h"] = h;
    return json;
}

std::optional<NormalizedBox> NormalizedBox::fromJson(const nlohmann::json& json, std::string* error)
{
    if (!json.is_object()) {
        if (error) *error = "a box must be a JSON object";
        return std::nullopt;
    }
    NormalizedBox box;
    json::ObjectReader reader(json);
    reader.required("cx", box.cx).required("cy", box.cy).required("w", box.w).required("h", box.h);
    if (!reader.ok()) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    return box;
}

}  // namespace varn
