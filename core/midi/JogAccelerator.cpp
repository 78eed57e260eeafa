/*
 * Derives a gain from an exponentially smoothed detent rate. Each call builds on the time and rate
 * left by the one before; the first after construction or reset() returns 1, as there is no
 * interval to measure yet.
 */
#include "core/midi/JogAccelerator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace varn {

double JogAccelerator::multiplier(int detents, double timeSec)
{
    if (!lastEventTime_) {
        lastEventTime_ = timeSec;
        return 1;
    }
    // Times that go backwards (or repeat) count as 1 ms apart.
    const double dt = std::max(0.001, timeSec - *lastEventTime_);
    lastEventTime_ = timeSec;
    const double rate = std::abs(double(detents)) / dt;
    const double alpha = 1 - std::exp(-dt / config_.rateTimeConstant);
    emaDetentsPerSec_ += (rate - emaDetentsPerSec_) * alpha;
    if (!(emaDetentsPerSec_ > config_.slowZoneDetentsPerSec)) return 1;
    // Dividing by the slow-zone rate makes the curve start at 1: 30 detents/s against 15 gives
    // 2^0.7, about 1.62.
    return std::min(std::pow(emaDetentsPerSec_ / config_.slowZoneDetentsPerSec, config_.curveExponent),
                    config_.maxMultiplier);
}

void JogAccelerator::reset()
{
    emaDetentsPerSec_ = 0;
    lastEventTime_.reset();
}

}  // namespace varn
