#include "core/perception/TapFollowUp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {
namespace {

// Of two or more parts, the one scoring highest (the first on a tie), its score and the best
// score among the others.
struct TapPartLeader {
    size_t index;
    double score, runnerUp;
};

template <class Score>
TapPartLeader leadingTapPart(const std::vector<size_t>& parts, Score score)
{
    TapPartLeader lead{parts.front(), score(parts.front()), -std::numeric_limits<double>::infinity()};
    for (size_t k = 1; k < parts.size(); ++k) {
        const double s = score(parts[k]);
        if (s > lead.score) {
            lead = {parts[k], s, lead.score};
        } else {
            lead.runnerUp = std::max(lead.runnerUp, s);
        }
    }
    return lead;
}

}  // namespace

double TapFollowUp::fit(const NormalizedBox& box, double x, double y)
{
    if (!(box.w > 0) || !(box.h > 0)) return std::numeric_limits<double>::infinity();
    return std::max(std::abs(x - box.cx) / (box.w / 2), std::abs(y - box.cy) / (box.h / 2));
}

double TapFollowUp::fitInView(const NormalizedBox& box, double x, double y)
{
    if (!(box.w > 0) || !(box.h > 0)) return std::numeric_limits<double>::infinity();
    // A box reaching this close to the picture's edge is cut off by it (the detector's boxes
    // stop a pixel or two short of the edge as often as on it).
    constexpr double edgeReach = 0.01;
    const auto along = [](double p, double centre, double size) {
        const double low = centre - size / 2, high = centre + size / 2;
        if ((low <= edgeReach && p <= centre) || (high >= 1 - edgeReach && p >= centre)) return 0.0;
        return std::abs(p - centre) / (size / 2);
    };
    return std::max(along(x, box.cx, box.w), along(y, box.cy, box.h));
}

bool TapFollowUp::sameAsLock(const NormalizedBox& box, const NormalizedBox& locked) const
{
    const double taller = std::max(box.h, locked.h);
    return box.overlapOfSmaller(locked) >= config_.sameBoxOverlap && taller > 0 &&
           std::min(box.h, locked.h) >= config_.sameHeightRatio * taller;
}

bool TapFollowUp::holdsLock(const NormalizedBox& box, const NormalizedBox& locked) const
{
    return box.area() > locked.area() && box.overlapOfSmaller(locked) >= config_.sameBoxOverlap;
}

void TapFollowUp::begin(double x, double y, const NormalizedBox& picked, double t,
                        const std::vector<NormalizedBox>& others)
{
    seen_ = others;
    seenAtTap_ = others;
    x_ = x;
    y_ = y;
    tapTime_ = t;
    pickedFit_ = fit(picked, x, y);
    picked_ = picked;
    pickedNow_ = picked;
    lastLock_ = picked;
    active_ = pickedFit_ > config_.wellPlacedFit;
    pickOpen_ = active_;
}

std::optional<TapFollowUp::Move> TapFollowUp::step(double t, const CameraShift& shift,
                                                   const std::vector<NormalizedBox>* detections,
                                                   const std::optional<NormalizedBox>& locked, const LookAt& lookAt)
{
    if (!active_) return std::nullopt;
    // The tapped spot moves through the picture as the camera turns.
    x_ += shift.dx;
    y_ += shift.dy;
    for (auto& b : seen_) shift.carry(b);
    for (auto& b : seenAtTap_) shift.carry(b);
    shift.carry(picked_);
    shift.carry(pickedNow_);
    if (lastLock_) shift.carry(*lastLock_);
    if (locked && lastLock_) {
        pickedNow_.cx += locked->cx - lastLock_->cx;
        pickedNow_.cy += locked->cy - lastLock_->cy;
    }
    if (locked) lastLock_ = locked;
    const double since = t - tapTime_;
    const bool watching = since <= config_.windowSec;
    pickOpen_ = pickOpen_ && lookAt && since <= config_.openPickSec;
    if (!watching && !pickOpen_) {
        active_ = false;
        return std::nullopt;
    }
    if (!detections) return std::nullopt;
    std::optional<Move> move;
    if (watching) {
        if (const auto i = cameIntoView(*detections, locked, since)) move = Move{*i, false};
    }
    if (!move && pickOpen_ && locked) {
        if (const auto i = splitPart(*detections, *locked, lookAt, watching)) move = Move{*i, true};
    }
    if (move) active_ = false;
    remember(*detections, locked);
    return move;
}

std::optional<size_t> TapFollowUp::cameIntoView(const std::vector<NormalizedBox>& detections,
                                                const std::optional<NormalizedBox>& locked, double since) const
{
    const double most = std::min(config_.centredFit, config_.fitRatio * pickedFit_);
    std::optional<size_t> best;
    double bestFit = 0;
    for (size_t i = 0; i < detections.size(); ++i) {
        const NormalizedBox& d = detections[i];
        if ((locked && (sameAsLock(d, *locked) || holdsLock(d, *locked))) || walkedIn(d, detections)) continue;
        const auto f = centredFit(d, since, most);
        if (f && (!best || *f < bestFit)) {
            best = i;
            bestFit = *f;
        }
    }
    return best;
}

std::optional<double> TapFollowUp::centredFit(const NormalizedBox& box, double since, double most) const
{
    // Centred on the point as it lies: unless it is the picked person's outline where they stood.
    const double still = fitInView(box, x_, y_);
    if (still <= most) return sameAsLock(box, picked_) ? std::nullopt : std::optional(still);
    // Walked off it since (the point lies off their box; one still holding it is judged where it
    // stands): the picked box has moved on with the lock, so only where it stands now does a box
    // as tall mean the picked person.
    if (!(still > 1) || box.cx - box.w / 2 <= 0.01 || box.cx + box.w / 2 >= 0.99) return std::nullopt;
    if (!(box.overlapOfSmaller(picked_) > 0) || sameAsLock(box, pickedNow_)) return std::nullopt;
    // Somebody seen at the tap was not hidden then.
    if (std::any_of(seenAtTap_.begin(), seenAtTap_.end(), [&](const NormalizedBox& p) { return seenAs(p, box); }))
        return std::nullopt;
    const double walked = fitInView(box, tappedXFor(box, since), y_);
    return walked <= most ? std::optional(walked) : std::nullopt;
}

double TapFollowUp::tappedXFor(const NormalizedBox& box, double since) const
{
    const double slide = std::min(std::abs(box.cx - x_), config_.hiddenWalkWidthsPerSec * std::max(since, 0.0) * box.w);
    return box.cx < x_ ? x_ - slide : x_ + slide;
}

std::optional<size_t> TapFollowUp::splitPart(const std::vector<NormalizedBox>& detections, const NormalizedBox& locked,
                                             const LookAt& lookAt, bool justTapped)
{
    std::vector<size_t> parts;
    for (size_t i = 0; i < detections.size(); ++i) {
        const NormalizedBox& d = detections[i];
        if (d.w < locked.w && d.overlapOfSmaller(locked) >= config_.splitOverlap) parts.push_back(i);
    }
    if (parts.size() < 2) return std::nullopt;
    pickOpen_ = false;
    std::vector<double> looks(detections.size());
    for (size_t i : parts) {
        const auto look = lookAt(i);
        if (!look) return std::nullopt;
        looks[i] = *look;
    }
    const TapPartLeader best = leadingTapPart(parts, [&](size_t i) { return looks[i]; });
    if (!(best.score - best.runnerUp >= config_.lookMargin)) return std::nullopt;
    // Right after the tap the tapped point still lies on the person meant. Where a part is
    // centred on it and the spot's colours name another part (a small person half behind the
    // one in front lends the spot the front one's colours), the two disagree: no move.
    if (justTapped) {
        if (const auto centred = centredPart(detections, parts); centred && *centred != best.index) return std::nullopt;
    }
    return best.index;
}

std::optional<size_t> TapFollowUp::centredPart(const std::vector<NormalizedBox>& detections,
                                               const std::vector<size_t>& parts) const
{
    // Fits are scored negated: the lowest fit leads.
    const TapPartLeader best = leadingTapPart(parts, [&](size_t i) { return -fit(detections[i], x_, y_); });
    const double bestFit = -best.score, runnerUp = -best.runnerUp;
    if (!(bestFit <= config_.centredFit && bestFit <= config_.fitRatio * runnerUp)) return std::nullopt;
    return best.index;
}

bool TapFollowUp::seenAs(const NormalizedBox& before, const NormalizedBox& box) const
{
    const double taller = std::max(before.h, box.h);
    return taller > 0 && std::min(before.h, box.h) >= config_.walkerHeightRatio * taller &&
           std::hypot(before.cx - box.cx, before.cy - box.cy) <= std::max(before.w, box.w);
}

bool TapFollowUp::walkedIn(const NormalizedBox& box, const std::vector<NormalizedBox>& detections) const
{
    const double here = std::hypot(box.cx - x_, box.cy - y_);
    for (const NormalizedBox& p : seen_) {
        if (!seenAs(p, box) || stillFoundElsewhere(p, box, detections)) continue;
        if (std::hypot(p.cx - x_, p.cy - y_) - here >= config_.walkedInWidths * box.w) return true;
    }
    return false;
}

bool TapFollowUp::stillFoundElsewhere(const NormalizedBox& before, const NormalizedBox& box,
                                      const std::vector<NormalizedBox>& detections) const
{
    const auto away = [&](const NormalizedBox& b) { return std::hypot(b.cx - before.cx, b.cy - before.cy); };
    return std::any_of(detections.begin(), detections.end(), [&](const NormalizedBox& d) {
        return &d != &box && seenAs(before, d) && away(d) < away(box);
    });
}

void TapFollowUp::remember(const std::vector<NormalizedBox>& boxes, const std::optional<NormalizedBox>& locked)
{
    seen_.clear();
    for (const NormalizedBox& b : boxes)
        if (!locked || !sameAsLock(b, *locked)) seen_.push_back(b);
}

}  // namespace varn
