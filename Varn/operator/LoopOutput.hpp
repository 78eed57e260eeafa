// What one control tick publishes: the loop output for the live preview (read by the
// interface at display rate from the engine's output cell) and one point of the rolling
// pan telemetry the model shows. Rectangles and points are fractions of the camera frame
// with the origin at the lower left, except the crop rectangle, which is the virtual rig's
// crop window as it computes it. Plain values.
#pragma once

#include "core/perception/DetectedPerson.hpp"
#include "core/perception/NormalizedRect.hpp"

#include <optional>
#include <vector>

namespace varn {

struct NormalizedSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const NormalizedSize&, const NormalizedSize&) = default;
};

struct LoopOutput {
    NormalizedRect cropRect{0, 0, 1, 1};
    double panTrim = 0;
    double panLeadOffset = 0;
    bool locked = false;
    bool trackingEnabled = true;
    std::optional<NormalizedRect> smoothedLockedVisionBox;
    std::optional<NormalizedRect> rawLockedVisionBox;
    std::vector<DetectedPerson> candidates;
    std::optional<NormalizedPoint> headVisionPoint;
    std::optional<NormalizedSize> headBoxSize;
    double panStillnessHalfWidthNormalized = 0;
};

struct OperatorTelemetrySample {
    double t = 0;       // engine clock, seconds
    double errorX = 0;  // (control centre x - 0.5) x 2
    double panVel = 0;  // pan command, degrees per second
    friend bool operator==(const OperatorTelemetrySample&, const OperatorTelemetrySample&) = default;
};

}  // namespace varn
