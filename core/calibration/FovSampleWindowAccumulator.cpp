/*
 * Sums angle, shift and time over successive samples and keeps the lowest confidence among them,
 * until the time reaches the baseline and the window is handed out. The reset after each window
 * makes windows share no samples.
 */
#include "core/calibration/FovSampleWindowAccumulator.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

FovSampleWindowAccumulator::FovSampleWindowAccumulator(double baselineSec) : baselineSec_(baselineSec) {}

void FovSampleWindowAccumulator::reset()
{
    deltaAngleDeg_ = 0;
    shiftFraction_ = 0;
    accumulatedDt_ = 0;
    minConfidence_ = 1.0;
}

std::optional<FovWindowSample> FovSampleWindowAccumulator::add(double deltaAngleDeg, double shiftFraction,
                                                               double confidence, double dt)
{
    if (!std::isfinite(deltaAngleDeg) || !std::isfinite(shiftFraction) || !std::isfinite(dt) || !(dt > 0)) {
        reset();
        return std::nullopt;
    }
    deltaAngleDeg_ += deltaAngleDeg;
    shiftFraction_ += shiftFraction;
    accumulatedDt_ += dt;
    minConfidence_ = std::min(minConfidence_, confidence);
    // A window may run past the baseline: at 0.1 s with steps of 0.04 s, it closes on the third
    // sample with a dt of 0.12.
    if (accumulatedDt_ >= baselineSec_) {
        FovWindowSample window{deltaAngleDeg_, shiftFraction_, minConfidence_, accumulatedDt_};
        reset();
        return window;
    }
    return std::nullopt;
}

}  // namespace varn
