// Groups per-frame field-of-view samples (rig angle change, image shift, confidence,
// time step) into windows of at least a minimum duration, so that each window carries
// enough motion to measure. Used by the field-of-view calibration.
#pragma once

#include <optional>

namespace varn {

// One window of accumulated motion (also used for single per-frame samples).
struct FovWindowSample {
    double deltaAngleDeg = 0;
    double shiftFraction = 0;
    double confidence = 0;
    double dt = 0;

    bool operator==(const FovWindowSample&) const = default;
};

class FovSampleWindowAccumulator {
public:
    explicit FovSampleWindowAccumulator(double baselineSec);

    // Adds one sample; returns a completed window once the accumulated time reaches
    // the baseline. A non-finite sample or a time step that is not positive empties it.
    std::optional<FovWindowSample> add(double deltaAngleDeg, double shiftFraction, double confidence, double dt);
    void reset();

    double baselineSec() const { return baselineSec_; }
    double deltaAngleDeg() const { return deltaAngleDeg_; }
    double shiftFraction() const { return shiftFraction_; }
    double accumulatedDt() const { return accumulatedDt_; }
    double minConfidence() const { return minConfidence_; }

private:
    double baselineSec_;
    double deltaAngleDeg_ = 0;
    double shiftFraction_ = 0;
    double accumulatedDt_ = 0;
    double minConfidence_ = 1.0;
};

}  // namespace varn
