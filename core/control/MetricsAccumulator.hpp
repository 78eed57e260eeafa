// Grades a control response for the tuning simulator: collects the framing error over a
// sliding window, follows one marked step response and condenses both into
// ControlMetrics (settle time, overshoot, RMS errors, share of time in frame, largest
// error). Times are seconds on the simulator's clock and must not go backwards.
#pragma once

#include <deque>
#include <optional>

namespace varn {

struct ControlMetrics {
    std::optional<double> settleTime;  // seconds from the marked step to the first settled sample
    bool hasSettled = false;
    double overshoot = 0;        // largest error magnitude after crossing to the other side
    double rmsError = 0;
    double rmsHoldError = 0;     // over the hold samples; rmsError when there are none
    double fractionInFrame = 1.0;
    double maxError = 0;

    static ControlMetrics empty() { return {}; }

    friend bool operator==(const ControlMetrics&, const ControlMetrics&) = default;
};

// The simulator rewrites `window` and `settleThreshold` on every tick and reads `stepError`.
struct MetricsAccumulator {
    static constexpr std::size_t maxSamples = 20000;

    double window;           // seconds of samples kept
    double settleThreshold;  // error magnitude that counts as settled
    std::deque<double> times;
    std::deque<double> absErrors;
    std::deque<double> holdTimes;
    std::deque<double> absHoldErrors;
    std::optional<double> stepTime;
    double stepError = 0;
    double stepSign = 0;
    bool crossedSinceStep = false;
    std::optional<double> settleTimeForStep;
    double overshootForStep = 0;

    MetricsAccumulator(double windowSec, double settleThresholdValue)
        : window(windowSec), settleThreshold(settleThresholdValue)
    {
    }

    // Starts following a step response at t; without an error the first sample with a
    // non-zero error gives the step its size and side.
    void markStep(double t, std::optional<double> error);
    // One sample; a time or error that is not finite is ignored, as is a non-finite hold error.
    // The marked step is followed on error - stepTarget: a response settles on (and
    // overshoots) the error the framing asks for, which trim and lead room move off 0.
    // Window statistics stay on the raw error, where the frame's edges are.
    void add(double t, double error, std::optional<double> holdError = std::nullopt, double stepTarget = 0);
    ControlMetrics metrics() const;
    // Forgets the marked step and its results; the window statistics stay.
    void clearStep();
    void reset();
};

}  // namespace varn
