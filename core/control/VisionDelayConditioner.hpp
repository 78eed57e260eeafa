// Turns noisy per-frame measurements of the vision pipeline's latency into one steady
// delay: a windowed median, refreshed at a fixed interval after a warm-up, clamped to a
// range and approached at a limited slew rate. The control engine ingests each new
// frame's pixel age, advances it every control tick and feeds the result to both smooth
// trackers. A value type; not synchronised.
#pragma once

#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace varn {

struct VisionDelayConditionerConfig {
    double fallbackDelaySec = 0.35;  // output until a target has been computed
    double minDelaySec = 0.05;
    double maxDelaySec = 0.6;
    double ingestMaxSec = 2.0;       // larger measurements are discarded
    double pipelineLagSec = 0.1;     // added to every accepted measurement
    double windowSec = 8;
    double warmupSec = 3;
    long warmupMinSamples = 45;
    double maxSlewSecPerSec = 0.05;
    double medianRefreshIntervalSec = 0.25;

    friend bool operator==(const VisionDelayConditionerConfig&, const VisionDelayConditionerConfig&) = default;
};

class VisionDelayConditioner {
public:
    using Config = VisionDelayConditionerConfig;

    VisionDelayConditioner() : VisionDelayConditioner(Config()) {}
    explicit VisionDelayConditioner(Config config);

    // Offers one measured delay in seconds; negative, non-finite or too large ones are dropped.
    void ingest(double delaySec);
    // Advances the clock by dt (ignored when not positive or not finite); returns output().
    double advance(double dt);

    double output() const { return output_; }
    bool hasMeasuredDelay() const { return target_.has_value(); }
    std::optional<double> target() const { return target_; }
    const Config& config() const { return config_; }
    double clock() const { return clock_; }
    long acceptedCount() const { return acceptedCount_; }
    std::size_t sampleCount() const { return samples_.size(); }

private:
    Config config_;
    std::deque<std::pair<double, double>> samples_;  // (clock time, delay)
    double clock_ = 0;
    std::optional<double> firstSampleTime_;
    long acceptedCount_ = 0;
    std::optional<double> target_;
    double lastRefreshTime_ = -std::numeric_limits<double>::infinity();
    double output_;
    std::vector<double> scratch_;  // median workspace, kept between refreshes
};

}  // namespace varn
