/*
 * Converts a measured pixel translation into a relative shift with a confidence, or rejects it.
 */
#include "core/perception/FrameMotionRules.hpp"

#include <algorithm>
#include <cmath>

namespace varn::FrameMotionRules {

double confidence(const std::optional<NormalizedRect>& subjectBox)
{
    if (!subjectBox) return 1.0;
    // A box of 0.5 by 0.6 gives 1 - 0.6 = 0.4; from half the frame's area on, the result is 0.
    return std::max(0.0, 1.0 - 2.0 * std::abs(subjectBox->width) * std::abs(subjectBox->height));
}

std::optional<FrameMotionSample> sample(double translationPx, int frameWidthPx,
                                        const std::optional<NormalizedRect>& subjectBox,
                                        double maxPlausibleShiftFraction)
{
    // NaN must be stopped here, since it would pass the limit comparison below.
    if (frameWidthPx <= 0 || !std::isfinite(translationPx)) return std::nullopt;
    const double shift = translationPx / double(frameWidthPx);
    if (std::abs(shift) > maxPlausibleShiftFraction) return std::nullopt;
    return FrameMotionSample{shift, confidence(subjectBox)};
}

}  // namespace varn::FrameMotionRules
