#include "core/perception/TapPick.hpp"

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
    return squaredDistance(b, x, y) <= reach * reach && gapX <= tapBesideReach * b.w && gapY <= tapBesideReach * b.h;
}

}  // namespace

std::optional<size_t> pickTappedPerson(const std::vector<NormalizedBox>& people, double x, double y, double reach)
{
    // Inside a box beats near one; among overlapping boxes (people in front of each other) the
    // one whose centre is nearest the tap is the person meant.
    std::optional<size_t> best;
    double bestD = 0;
    bool bestInside = false;
    for (size_t i = 0; i < people.size(); ++i) {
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

}  // namespace varn
