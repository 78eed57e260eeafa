// Measures the quality of a stream of subject observations as perception emitted them: how
// many arrived and how regularly, how old they were when emitted, how many frames coalescing
// dropped, how much the locked centre jittered while the subject stood still, and where it
// jumped implausibly far (teleports). An evaluation instrument for recorded or replayed
// perception output; the running application does not use it. Times in seconds, positions in
// normalised frame units.
#pragma once

#include "core/control/SubjectObservation.hpp"

#include <optional>
#include <vector>

namespace varn {

class ObservationStreamMetrics {
public:
    struct TeleportEvent {
        double time = 0;
        double distance = 0;
        friend bool operator==(const TeleportEvent&, const TeleportEvent&) = default;
    };
    struct PercentileStats {
        int count = 0;
        double p50 = 0, p95 = 0, p99 = 0, max = 0;
        friend bool operator==(const PercentileStats&, const PercentileStats&) = default;
    };
    struct IntervalHistogram {
        static constexpr double bucketWidth = 0.002;
        static constexpr int bucketCount = 50;
        std::vector<int> buckets = std::vector<int>(bucketCount, 0);
        int overflow = 0;
        friend bool operator==(const IntervalHistogram&, const IntervalHistogram&) = default;
    };
    struct Summary {
        int observationCount = 0;
        double captureSpan = 0;
        double overallRateHz = 0;
        std::optional<double> perSecondRateMinHz;
        std::optional<double> perSecondRateMeanHz;
        std::optional<double> perSecondRateMaxHz;
        int coalescedDropCount = 0;
        double coalescedDropFraction = 0;
        PercentileStats latency;
        PercentileStats interObservationInterval;
        IntervalHistogram intervalHistogram;
        std::optional<double> stillJitterRMSX;
        std::optional<double> stillJitterRMSY;
        int stillJitterSampleCount = 0;
        std::vector<TeleportEvent> teleportEvents;
    };

    explicit ObservationStreamMetrics(double teleportThreshold) : teleportThreshold_(teleportThreshold) {}

    // Ignored entirely when any of the three times is not finite.
    void record(const SubjectObservation& observation, double captureTime, double captureWallTime,
                double resultWallTime);
    void addCoalescedDrops(int count);
    void addStillWindow(double start, double end);
    Summary summary() const;

    // Nearest-rank percentiles (no interpolation); all zero for an empty list.
    static PercentileStats percentiles(std::vector<double> values);

private:
    struct Sample {
        double captureTime = 0;
        double centerX = 0, centerY = 0;
        bool locked = false;
    };
    struct Window {
        double start = 0, end = 0;
    };
    struct Point {
        double x = 0, y = 0;
    };

    double teleportThreshold_;
    std::vector<Sample> samples_;
    std::vector<double> latencies_;
    std::vector<double> intervals_;
    std::optional<double> lastResultWallTime_;
    int coalescedDrops_ = 0;
    std::vector<Window> stillWindows_;
    std::vector<TeleportEvent> teleports_;
    std::optional<Point> lastLockedCenter_;
};

}  // namespace varn
