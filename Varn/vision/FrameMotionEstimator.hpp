// Measures, frame by frame, how far the background has shifted horizontally since the previous
// frame, as a fraction of the frame width, with a confidence that falls as the tracked subject
// covers more of the picture. The vision engine owns one and calls it once per frame while
// measured motion is on; it keeps only the previous frame (prepared for registration). Every
// failure (first frame, size change, weak registration, implausible shift) gives no result.
// Runs on the vision engine's queue.
#pragma once

#include "Varn/vision/PhaseCorrelationRegistration.hpp"
#include "core/perception/FrameMotionRules.hpp"

#include <memory>
#include <optional>

namespace varn {

class FrameMotionEstimator {
public:
    FrameMotionEstimator();
    explicit FrameMotionEstimator(std::unique_ptr<TranslationRegistration> registration);

    const double maxPlausibleShiftFraction = FrameMotionRules::defaultMaxPlausibleShiftFraction;

    // `subjectBox` is the hot-path tracker's current box (rectangle space); `timestamp` the
    // frame's presentation time. The frame becomes the previous one whatever the outcome.
    std::optional<FrameMotionSample> estimate(const cv::Mat& frame, const std::optional<NormalizedRect>& subjectBox,
                                              double timestamp);
    // Forgets the previous frame; the next estimate only primes.
    void reset();

    bool hasPrevious() const { return previous_.has_value(); }
    double previousTimestamp() const { return previousTimestamp_; }

private:
    std::unique_ptr<TranslationRegistration> registration_;
    std::optional<TranslationRegistration::Prepared> previous_;
    double previousTimestamp_ = 0;
};

}  // namespace varn
