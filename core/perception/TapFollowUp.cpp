#include "core/perception/TapFollowUp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

double TapFollowUp::fit(const NormalizedBox& box, double x, double y)
{
    if (!(box.w > 0) || !(box.h > 0)) return std::numeric_limits<double>::infinity();
    return std::max(std::abs(x - box.cx) / (box.w / 2), std::abs(y - box.cy) / (box.h / 2));
}

bool TapFollowUp::sameAsLock(const NormalizedBox& box, const NormalizedBox& locked) const
{
    const double taller = std::max(box.h, locked.h);
    return box.overlapOfSmaller(locked) >= config_.sameBoxOverlap && taller > 0 &&
           std::min(box.h, locked.h) >= config_.sameHeightRatio * taller;
}

void TapFollowUp::begin(double x, double y, const NormalizedBox& picked, double t)
{
    x_ = x;
    y_ = y;
    tapTime_ = t;
    pickedFit_ = fit(picked, x, y);
    active_ = pickedFit_ > config_.wellPlacedFit;
}

std::optional<size_t> TapFollowUp::step(double t, const CameraShift& shift,
                                        const std::vector<NormalizedBox>* detections,
                                        const std::optional<NormalizedBox>& locked)
{
    if (!active_) return std::nullopt;
    // The tapped spot moves through the picture as the camera turns.
    x_ += shift.dx;
    y_ += shift.dy;
    if (!(t - tapTime_ <= config_.windowSec)) {
        active_ = false;
        return std::nullopt;
    }
    if (!detections) return std::nullopt;
    const double most = std::min(config_.centredFit, config_.fitRatio * pickedFit_);
    std::optional<size_t> best;
    double bestFit = 0;
    for (size_t i = 0; i < detections->size(); ++i) {
        const NormalizedBox& d = (*detections)[i];
        if (locked && sameAsLock(d, *locked)) continue;
        const double f = fit(d, x_, y_);
        if (f <= most && (!best || f < bestFit)) {
            best = i;
            bestFit = f;
        }
    }
    if (best) active_ = false;
    return best;
}

}  // namespace varn
