/*
 * Holds accepted delays in a sliding time window and moves the output towards their median.
 * ingest() stamps samples with a clock that only advance() moves, so those taken between two ticks
 * share one time. advance() expires old samples, refreshes the target when due and then slews the
 * output, in that order.
 */
#include "core/control/VisionDelayConditioner.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// max with the lower bound first, then min with the upper one.
double limit(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

}  // namespace

VisionDelayConditioner::VisionDelayConditioner(Config config)
    : config_(config), output_(limit(config.fallbackDelaySec, config.minDelaySec, config.maxDelaySec))
{
}

void VisionDelayConditioner::ingest(double x)
{
    if (!std::isfinite(x) || x < 0 || !(x <= config_.ingestMaxSec)) return;
    const double lag = std::isfinite(config_.pipelineLagSec) && config_.pipelineLagSec >= 0 ? config_.pipelineLagSec : 0.0;
    if (!firstSampleTime_) firstSampleTime_ = clock_;
    ++acceptedCount_;
    samples_.emplace_back(clock_, x + lag);
}

double VisionDelayConditioner::advance(double dt)
{
    if (!std::isfinite(dt) || !(dt > 0)) return output_;
    clock_ += dt;

    // Samples are appended in clock order, so the expired ones are all at the front.
    const double cutoff = clock_ - config_.windowSec;
    while (!samples_.empty() && samples_.front().first < cutoff) samples_.pop_front();

    // Warm-up counts every sample accepted so far, and its time runs from the first of them. An
    // empty window skips the refresh, so the last target stays in force.
    if (acceptedCount_ >= config_.warmupMinSamples && firstSampleTime_ && clock_ - *firstSampleTime_ >= config_.warmupSec &&
        !samples_.empty() && clock_ - lastRefreshTime_ >= config_.medianRefreshIntervalSec) {
        lastRefreshTime_ = clock_;
        scratch_.clear();
        for (const auto& s : samples_) scratch_.push_back(s.second);
        // The value a full ascending sort would put at count / 2 (the upper middle for an
        // even count).
        const auto mid = scratch_.begin() + std::ptrdiff_t(scratch_.size() / 2);
        std::nth_element(scratch_.begin(), mid, scratch_.end());
        target_ = limit(*mid, config_.minDelaySec, config_.maxDelaySec);
    }

    if (target_) {
        // At 0.05 s per second, a 0.02 s tick moves the output by at most 0.001 s.
        const double step = dt * config_.maxSlewSecPerSec;
        output_ += limit(*target_ - output_, -step, step);
    }
    return output_;
}

}  // namespace varn
