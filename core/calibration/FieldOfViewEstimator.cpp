/*
 * Fits image shift against pan angle from running weighted sums and turns the slope into a field
 * of view. update() fades the sums, adds an accepted sample and moves the held live estimate
 * toward the current fit; batchResult() judges the same sums together with counters that don't
 * fade. Both go through currentFit(), and reset() clears everything but the configuration for a
 * new sweep.
 */
#include "core/calibration/FieldOfViewEstimator.hpp"

#include "core/base/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

FieldOfViewEstimator::FieldOfViewEstimator(Config config) : config_(config) {}

void FieldOfViewEstimator::reset()
{
    sxx_ = sxy_ = syy_ = 0;
    effectiveSampleCount_ = effectiveMotionDeg_ = 0;
    batchSampleCount_ = 0;
    batchMotionDeg_ = 0;
    heldEstimateDeg_.reset();
}

FieldOfViewEstimator::Fit FieldOfViewEstimator::currentFit() const
{
    Fit fit;
    if (!(sxx_ > 0) || !(syy_ > 0)) return fit;
    // The slope is in picture widths per degree, so its inverse is the field of view; the sign is
    // dropped because it tells only the direction. Shifts of 0.01 for each 0.5 degrees give k =
    // 0.02 and thus 50 degrees.
    const double k = sxy_ / sxx_;
    if (k == 0) return fit;
    const double fov = 1.0 / std::abs(k);
    const double r2 = (sxy_ * sxy_) / (sxx_ * syy_);
    if (!std::isfinite(fov) || !std::isfinite(r2)) return fit;
    fit.valid = true;
    fit.fovDeg = fov;
    fit.rSquared = r2;
    return fit;
}

std::optional<double> FieldOfViewEstimator::update(double x, double y, double w, double dt)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w)) return heldEstimateDeg_;
    if (!std::isfinite(dt) || !(dt > 0)) return heldEstimateDeg_;

    const double tau = std::max(config_.forgettingTimeConstantSec, std::numeric_limits<double>::min());
    // All five totals shrink by the same factor, so fading alone changes neither the slope nor r
    // squared. It comes before the acceptance test, so that samples rejected there still age the
    // evidence. With tau at 20 s and dt at 0.1 s, f is about 0.995.
    const double f = std::exp(-dt / tau);
    sxx_ *= f;
    sxy_ *= f;
    syy_ *= f;
    effectiveSampleCount_ *= f;
    effectiveMotionDeg_ *= f;

    if (!(std::abs(x) >= config_.minDeltaDegPerSample) || !(w >= config_.minConfidence) ||
        !(std::abs(y) <= config_.maxShiftFractionPerSample))
        return heldEstimateDeg_;

    sxx_ += w * x * x;
    sxy_ += w * x * y;
    syy_ += w * y * y;
    effectiveSampleCount_ += 1;
    effectiveMotionDeg_ += std::abs(x);
    batchSampleCount_ += 1;
    batchMotionDeg_ += std::abs(x);

    if (effectiveSampleCount_ >= double(config_.minSamples) && effectiveMotionDeg_ >= config_.minTotalMotionDeg) {
        const Fit fit = currentFit();
        if (fit.valid && fit.rSquared >= config_.minRSquared && config_.fovRangeDeg.contains(fit.fovDeg)) {
            if (!heldEstimateDeg_) {
                heldEstimateDeg_ = fit.fovDeg;
            } else {
                // The first accepted fit is taken whole; later ones move the estimate by at most
                // this step, 0.025 degrees for a dt of 0.1 s at the default rate.
                const double maxStep = dt * config_.maxOutputSlewDegPerSec;
                const double delta = std::clamp(fit.fovDeg - *heldEstimateDeg_, -maxStep, maxStep);
                heldEstimateDeg_ = *heldEstimateDeg_ + delta;
            }
        }
    }
    return heldEstimateDeg_;
}

FieldOfViewEstimator::BatchResult FieldOfViewEstimator::batchResult() const
{
    const Fit fit = currentFit();
    BatchResult result;
    result.rSquared = fit.valid ? fit.rSquared : 0;
    result.totalMotionDeg = batchMotionDeg_;
    result.sampleCount = batchSampleCount_;
    const double fov = fit.valid ? fit.fovDeg : 0;

    // The first failed check gives the reason, so too little data is named before poor
    // correlation. An invalid fit stops at the third check, so the 0 set for its fov doesn't reach
    // the range check.
    if (batchSampleCount_ < config_.minSamples) {
        result.failureReason = "Not enough usable samples — sweep longer, or check tracking confidence";
    } else if (batchMotionDeg_ < config_.minTotalMotionDeg) {
        result.failureReason = "Not enough camera motion — sweep too short";
    } else if (!fit.valid || fit.rSquared < config_.minRSquared) {
        result.failureReason = "Image shift didn't correlate with the commanded pan — need more texture or light";
    } else if (!config_.fovRangeDeg.contains(fov)) {
        result.failureReason = "Estimated field of view (" + format("%.1f", fov) +
                               "°) is outside the plausible range — check the pan calibration";
    } else {
        result.fovDegrees = fov;
    }
    return result;
}

}  // namespace varn
