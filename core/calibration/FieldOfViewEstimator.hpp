// Measures the camera's horizontal field of view from a pan sweep: a pan of d degrees
// that shifts the picture by a fraction s of its width means a field of view of d / s.
// The slope is fitted by confidence-weighted least squares through the origin with
// exponential forgetting; update() yields a live, slew-limited estimate and batchResult()
// the verdict shown to the operator. Used by the field-of-view calibration on the
// control engine's queue; a value type, no clock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varn {

// Tunables of the field-of-view estimator.
struct FieldOfViewEstimatorConfig {
    struct Range {
        double lower;
        double upper;
        bool contains(double v) const { return v >= lower && v <= upper; }
    };

    double minDeltaDegPerSample = 0.02;
    double minConfidence = 0.5;
    double maxShiftFractionPerSample = 0.2;
    double minTotalMotionDeg = 2.0;
    int64_t minSamples = 20;
    double minRSquared = 0.85;
    Range fovRangeDeg{0.5, 180};
    double forgettingTimeConstantSec = 20.0;
    double maxOutputSlewDegPerSec = 0.25;
};

class FieldOfViewEstimator {
public:
    using Config = FieldOfViewEstimatorConfig;

    struct BatchResult {
        std::optional<double> fovDegrees;  // present on success only
        double rSquared = 0;
        double totalMotionDeg = 0;
        int64_t sampleCount = 0;
        std::optional<std::string> failureReason;
    };

    explicit FieldOfViewEstimator(Config config = {});

    void reset();

    // x = rig angle change (deg), y = image shift (fraction of the width), w = confidence.
    // Returns the live estimate, absent until the first accepted fit.
    std::optional<double> update(double deltaAngleDeg, double shiftFraction, double confidence, double dt);

    BatchResult batchResult() const;

    const Config& config() const { return config_; }
    std::optional<double> heldEstimateDeg() const { return heldEstimateDeg_; }
    double effectiveSampleCount() const { return effectiveSampleCount_; }
    double effectiveMotionDeg() const { return effectiveMotionDeg_; }
    int64_t batchSampleCount() const { return batchSampleCount_; }
    double batchMotionDeg() const { return batchMotionDeg_; }

private:
    struct Fit {
        bool valid = false;
        double fovDeg = 0;
        double rSquared = 0;
    };
    Fit currentFit() const;

    Config config_;
    double sxx_ = 0;
    double sxy_ = 0;
    double syy_ = 0;
    double effectiveSampleCount_ = 0;
    double effectiveMotionDeg_ = 0;
    int64_t batchSampleCount_ = 0;
    double batchMotionDeg_ = 0;
    std::optional<double> heldEstimateDeg_;
};

}  // namespace varn
