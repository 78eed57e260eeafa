// Finds the delay between rig motion and image motion before fitting the field of view,
// so that latency does not spoil the correlation. A positive lag means the picture moves
// after the rig. Pure functions, used at the end of the field-of-view calibration.
#pragma once

#include "core/calibration/FieldOfViewEstimator.hpp"
#include "core/calibration/FovSampleWindowAccumulator.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace varn::FovLagAlignedFit {

struct Result {
    FieldOfViewEstimator::BatchResult batch;
    int64_t lagWindows = 0;
    double extraLagSec = 0;
};

struct FrameLag {
    int64_t lagFrames = 0;
    double lagSec = 0;
    double rSquared = 0;
};

// Aligns the windows at the best lag in [minLag, maxLag] (the range always includes 0)
// and replays a fresh estimator with `config` over the aligned pairs.
Result fit(const std::vector<FovWindowSample>& windows, int64_t maxLag, int64_t minLag,
           const FieldOfViewEstimator::Config& config = {});

// The best lag of per-frame samples; absent with fewer than 10 samples.
std::optional<FrameLag> bestFrameLag(const std::vector<FovWindowSample>& samples, int64_t maxLag, int64_t minLag);

}  // namespace varn::FovLagAlignedFit
