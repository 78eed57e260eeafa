#include "core/perception/UnansweredTap.hpp"

#include <algorithm>
#include <cmath>

namespace varn {
namespace {

// The point inside the box, edges as in rectangle space (y upward): the left and the lower edge
// are inside, the right and the upper edge are not.
bool holds(const NormalizedBox& b, double x, double y)
{
    return x >= b.cx - b.w / 2 && x < b.cx + b.w / 2 && y > b.cy - b.h / 2 && y <= b.cy + b.h / 2;
}

double squaredDistance(const NormalizedBox& b, double x, double y)
{
    return (b.cx - x) * (b.cx - x) + (b.cy - y) * (b.cy - y);
}

// The point is within the tap's reach of the box: inside it, or its centre within `reach` and the
// point no farther from its edges than the box's own size allows (a tap beside a small, distant
// person is a tap beside them, not on them).
bool reaches(const NormalizedBox& b, double x, double y, double reach)
{
    if (holds(b, x, y)) return true;
    const double gapX = std::max(0.0, std::abs(x - b.cx) - b.w / 2);
    const double gapY = std::max(0.0, std::abs(y - b.cy) - b.h / 2);
    return squaredDistance(b, x, y) <= reach * reach && gapX <= UnansweredTap::besideReach * b.w &&
           gapY <= UnansweredTap::besideReach * b.h;
}

}  // namespace

std::optional<size_t> UnansweredTap::pick(const std::vector<NormalizedBox>& people, double x, double y, double reach,
                                          const std::vector<bool>& skip)
{
    // Inside a box beats near one; among overlapping boxes (people in front of each other) the
    // one whose centre is nearest the tap is the person meant.
    std::optional<size_t> best;
    double bestD = 0;
    bool bestInside = false;
    for (size_t i = 0; i < people.size(); ++i) {
        if (i < skip.size() && skip[i]) continue;
        if (!reaches(people[i], x, y, reach)) continue;
        const bool inside = holds(people[i], x, y);
        const double d = squaredDistance(people[i], x, y);
        if (!best || (inside && !bestInside) || (inside == bestInside && d < bestD)) {
            best = i;
            bestD = d;
            bestInside = inside;
        }
    }
    return best;
}

void UnansweredTap::begin(double x, double y, double t, const std::vector<NormalizedBox>& seen)
{
    x_ = x;
    y_ = y;
    tapTime_ = t;
    active_ = true;
    elsewhere_.clear();
    for (const NormalizedBox& b : seen)
        if (farFromPoint(b)) elsewhere_.push_back(b);
}

std::optional<size_t> UnansweredTap::step(double t, const CameraShift& shift,
                                          const std::vector<NormalizedBox>* detections)
{
    if (!active_) return std::nullopt;
    // The tapped spot and the people seen move through the picture as the camera turns.
    x_ += shift.dx;
    y_ += shift.dy;
    for (auto& b : elsewhere_) shift.carry(b);
    if (!(t - tapTime_ <= config_.windowSec)) {
        active_ = false;
        return std::nullopt;
    }
    if (!detections) return std::nullopt;
    const auto found = findElsewhere(*detections);
    std::vector<bool> skip(detections->size(), false);
    for (const auto& d : found)
        if (d) skip[*d] = true;
    if (const auto i = pick(*detections, x_, y_, config_.reach, skip)) {
        active_ = false;
        return i;
    }
    // Nobody here stands where the tap was: all are remembered where they are now, and those
    // seen before but missed on this frame where they were last seen.
    std::vector<NormalizedBox> now = *detections;
    for (size_t e = 0; e < elsewhere_.size(); ++e)
        if (!found[e]) now.push_back(elsewhere_[e]);
    elsewhere_ = std::move(now);
    return std::nullopt;
}

bool UnansweredTap::farFromPoint(const NormalizedBox& box) const
{
    return !reaches(box, x_, y_, config_.reach);
}

std::vector<std::optional<size_t>> UnansweredTap::findElsewhere(const std::vector<NormalizedBox>& detections) const
{
    // Each person seen elsewhere is found again as the nearest box about as tall near where they were.
    std::vector<std::optional<size_t>> found;
    for (const NormalizedBox& e : elsewhere_) {
        std::optional<size_t> nearest;
        double nearestD = 0;
        for (size_t d = 0; d < detections.size(); ++d) {
            const NormalizedBox& b = detections[d];
            const double taller = std::max(b.h, e.h);
            if (!(taller > 0) || std::min(b.h, e.h) < config_.sameHeightRatio * taller) continue;
            const double dist = std::hypot(b.cx - e.cx, b.cy - e.cy);
            if (dist > config_.sameReachWidths * std::max(b.w, e.w)) continue;
            if (!nearest || dist < nearestD) {
                nearest = d;
                nearestD = dist;
            }
        }
        found.push_back(nearest);
    }
    return found;
}

}  // namespace varn
