/*
 * Stores the head as ratios of the subject's box, so the estimate moves and scales with the box
 * between poses. Each update first absorbs a nearby candidate, then moves a blend weight towards 1
 * or 0 by the age of the last accepted pose. The estimate applies the ratios to the given box and
 * uses that weight to mix the pose point with a default point.
 */
#include "core/perception/HeadEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

void HeadEstimator::reset()
{
    const double aspect = frameAspect;
    *this = HeadEstimator();
    frameAspect = aspect;
}

double HeadEstimator::distance(const NormalizedPoint& p, const NormalizedRect& r)
{
    const double dx = std::max({r.minX() - p.x, p.x - r.maxX(), 0.0});
    const double dy = std::max({r.minY() - p.y, p.y - r.maxY(), 0.0});
    return std::sqrt(dx * dx + dy * dy);
}

void HeadEstimator::update(const std::vector<HeadCandidate>& candidates, const NormalizedRect& r, double t)
{
    const double width = std::abs(r.width);
    const double height = std::abs(r.height);
    if (!candidates.empty() && width > 0 && height > 0) {
        const HeadCandidate* chosen = &candidates.front();
        if (candidates.size() > 1) {
            const NormalizedPoint topCenter{r.midX(), r.maxY()};
            double best = std::numeric_limits<double>::infinity();
            for (const HeadCandidate& c : candidates) {
                // The factor 10 makes distance outside the box outweigh distance from its top
                // centre: 0.05 outside already costs 0.5.
                const double score =
                    10 * distance(c.point, r) + std::hypot(c.point.x - topCenter.x, c.point.y - topCenter.y);
                if (score < best) {
                    best = score;
                    chosen = &c;
                }
            }
        }
        if (distance(chosen->point, r) <= headPoseMaxBoxDistance) {
            headRatioX = std::clamp((chosen->point.x - r.minX()) / width, 0.0, 1.0);
            headRatioYFromTop = std::clamp((r.maxY() - chosen->point.y) / height, 0.0, 1.0);
            if (chosen->widthN) updateWidth(std::clamp(*chosen->widthN / width, 0.05, 1.0), t);
            headLastPoseTime = t;
        }
    }

    double dt = t - headLastAdvanceTime.value_or(t);
    // A first call or a clock stepping back gives 0 and leaves the blend alone; a long gap counts
    // as 0.25 s at most.
    dt = dt > 0 ? std::min(dt, 0.25) : 0.0;
    headLastAdvanceTime = t;
    double target = 0;
    double k = 0;
    // Before any pose the last time is minus infinity, so the age is infinite and the blend
    // decays.
    if (t - headLastPoseTime <= headPoseStaleSec) {
        target = 1;
        k = 1 - std::exp(-dt / headBlendAttackTau);
    } else {
        k = 1 - std::exp(-dt / headBlendDecayTau);
    }
    headBlend += (target - headBlend) * k;
}

void HeadEstimator::updateWidth(double ratio, double t)
{
    if (!headRatioWSeeded) {
        headRatioWSeeded = true;
        headRatioW = headRatioWPeak = ratio;
        headRatioWTime = t;
        return;
    }
    const double dt = std::clamp(t - headRatioWTime, 0.0, 1.0);
    headRatioWTime = t;
    const double tau = ratio > headRatioW ? 0.4 : 0.8;
    const double candidate = headRatioW + (ratio - headRatioW) * (1 - std::exp(-dt / tau));
    // Limits shrinking to 20% per second. From 0.35 with a ratio of 0.05 and dt = 0.1, smoothing
    // alone gives about 0.315, but the floor holds 0.343.
    const double floor = headRatioW * (1 - 0.2 * dt);
    headRatioW = std::max(candidate, floor);
    headRatioWPeak = std::max(headRatioWPeak * std::exp(-dt / 20), headRatioW);
}

std::optional<HeadEstimator::Estimate> HeadEstimator::estimate(const NormalizedRect& r) const
{
    const double width = std::abs(r.width);
    const double height = std::abs(r.height);
    if (!(headBlend > headBlendEpsilon) || !(width > 0) || !(height >= 0.05)) return std::nullopt;
    Estimate e;
    // The slowly decaying peak keeps the width from collapsing below 60% of it.
    e.width = width * std::max(headRatioW, 0.6 * headRatioWPeak);
    e.height = 1.4 * e.width * frameAspect;
    const double b = std::clamp(headBlend, 0.0, 1.0);
    // The box has y up while the estimate has y down, so 1 - maxY is the box's top edge.
    const NormalizedPoint pose{r.minX() + width * headRatioX, (1 - r.maxY()) + height * headRatioYFromTop};
    const NormalizedPoint fallback{r.midX(), std::max(1 - r.maxY(), 0.0) + 0.06};
    e.point = {b * pose.x + (1 - b) * fallback.x, b * pose.y + (1 - b) * fallback.y};
    return e;
}

}  // namespace varn
