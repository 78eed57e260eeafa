// The rules of the frame motion measurement, apart from the image registration itself: a
// horizontal translation in pixels becomes a shift as a fraction of the frame width, shifts
// beyond a quarter of the frame are implausible, and the confidence falls as the tracked
// subject covers more of the picture (the subject moves on its own, the background does not).
#pragma once

#include "core/perception/NormalizedRect.hpp"

#include <optional>

namespace varn {

struct FrameMotionSample {
    double shift = 0;       // horizontal translation / frame width; positive when the picture moved right
    double confidence = 0;  // 0...1

    friend bool operator==(const FrameMotionSample&, const FrameMotionSample&) = default;
};

namespace FrameMotionRules {

inline constexpr double defaultMaxPlausibleShiftFraction = 0.25;

// 1.0 without a subject; otherwise max(0, 1 - 2 * width * height) of its box.
double confidence(const std::optional<NormalizedRect>& subjectBox);

// The sample for a translation of `translationPx` on a frame `frameWidthPx` wide; nothing
// when the width is not positive, the translation is not finite or the shift exceeds
// `maxPlausibleShiftFraction` (exactly the limit is accepted).
std::optional<FrameMotionSample> sample(double translationPx, int frameWidthPx,
                                        const std::optional<NormalizedRect>& subjectBox,
                                        double maxPlausibleShiftFraction = defaultMaxPlausibleShiftFraction);

}  // namespace FrameMotionRules
}  // namespace varn
