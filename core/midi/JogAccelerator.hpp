// Speed-dependent jog gain from the rate of encoder detents: slow turns move the rig
// finely, fast spins up to `maxMultiplier` times further per detent. Time is passed
// in (monotonic seconds). Owned and driven by the operator model on the main thread.
#pragma once

#include <optional>

namespace varn {

class JogAccelerator {
public:
    struct Config {
        double rateTimeConstant = 0.2;       // s, smoothing of the turning rate
        double slowZoneDetentsPerSec = 15;   // gain stays 1 up to this rate
        double curveExponent = 0.7;          // exponent of the gain curve above the slow zone
        double maxMultiplier = 8;            // ceiling of the gain
    };

    JogAccelerator() = default;
    explicit JogAccelerator(Config config) : config_(config) {}

    // The gain for `detents` arriving at `timeSec`; updates the smoothed rate.
    double multiplier(int detents, double timeSec);
    void reset();

    const Config& config() const { return config_; }
    double emaDetentsPerSec() const { return emaDetentsPerSec_; }
    std::optional<double> lastEventTime() const { return lastEventTime_; }

private:
    Config config_;
    double emaDetentsPerSec_ = 0;
    std::optional<double> lastEventTime_;
};

}  // namespace varn
