/*
 * Registers each prepared frame against the one before it and hands the horizontal shift to the
 * motion rules, which turn it into a sample. The prepared previous frame is the only picture kept,
 * so calls must follow the order of the frames.
 */
#include "Varn/vision/FrameMotionEstimator.hpp"

namespace varn {

FrameMotionEstimator::FrameMotionEstimator() : FrameMotionEstimator(std::make_unique<PhaseCorrelationRegistration>()) {}

FrameMotionEstimator::FrameMotionEstimator(std::unique_ptr<TranslationRegistration> registration)
    : registration_(std::move(registration))
{
}

std::optional<FrameMotionSample> FrameMotionEstimator::estimate(const cv::Mat& frame,
                                                                const std::optional<NormalizedRect>& subjectBox,
                                                                double timestamp)
{
    TranslationRegistration::Prepared current = registration_->prepare(frame);
    // The old frame is moved out before the new one takes its place, so every early return below
    // already leaves the new frame as the next reference. After a size change one estimate is lost
    // and the following one works again.
    std::optional<TranslationRegistration::Prepared> previous = std::move(previous_);
    previous_ = std::move(current);
    previousTimestamp_ = timestamp;

    if (!previous) return std::nullopt;
    const cv::Size size = previous_->frameSize;
    if (size.width <= 0 || previous->frameSize != size) return std::nullopt;
    const std::optional<double> translation = registration_->horizontalShift(*previous, *previous_);
    if (!translation) return std::nullopt;
    return FrameMotionRules::sample(*translation, size.width, subjectBox, maxPlausibleShiftFraction);
}

void FrameMotionEstimator::reset()
{
    previous_.reset();
    previousTimestamp_ = 0;
}

}  // namespace varn
