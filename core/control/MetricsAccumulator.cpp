/*
 * Feeds each sample into two separate results: window statistics on absolute errors, trimmed by
 * age and count, and the response to the marked step, which trimming does not touch. markStep()
 * arms the second and add() advances it; metrics() recomputes the window figures from the deques
 * on each call.
 */
#include "core/control/MetricsAccumulator.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

double signOf(double v)
{
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

void trim(std::deque<double>& times, std::deque<double>& values, double cutoff)
{
    while (!times.empty() && times.front() < cutoff) {
        times.pop_front();
        values.pop_front();
    }
    while (times.size() > MetricsAccumulator::maxSamples) {
        times.pop_front();
        values.pop_front();
    }
}

}  // namespace

void MetricsAccumulator::markStep(double t, std::optional<double> error)
{
    stepTime = t;
    // Without an error, size and sign both stay 0, which add() takes as the cue to adopt the first
    // non-zero deviation.
    stepError = error ? std::abs(*error) : 0.0;
    stepSign = error ? signOf(*error) : 0.0;
    crossedSinceStep = false;
    settleTimeForStep.reset();
    overshootForStep = 0;
}

void MetricsAccumulator::add(double t, double e, std::optional<double> h, double stepTarget)
{
    if (!std::isfinite(t) || !std::isfinite(e)) return;
    times.push_back(t);
    absErrors.push_back(std::abs(e));
    if (h && std::isfinite(*h)) {
        holdTimes.push_back(t);
        absHoldErrors.push_back(std::abs(*h));
    }
    const double cutoff = t - std::max(0.0, window);
    // Both pairs are trimmed by the new sample's time, so old hold samples age out even while no
    // new ones arrive.
    trim(times, absErrors, cutoff);
    trim(holdTimes, absHoldErrors, cutoff);

    if (!stepTime) return;
    const double s = std::isfinite(stepTarget) ? e - stepTarget : e;
    if (stepSign == 0 && stepError == 0) {
        stepSign = signOf(s);
        stepError = std::abs(s);
    }
    // Only the first sample within the threshold is recorded; leaving it again later does not undo
    // it. A step marked at 2.0 and first within it at 2.6 settles in 0.6.
    if (!settleTimeForStep && std::abs(s) < settleThreshold) settleTimeForStep = std::max(0.0, t - *stepTime);
    if (!crossedSinceStep) {
        if ((s > 0 && stepSign != 0 && stepSign != 1) || (s < 0 && stepSign != 0 && stepSign != -1))
            crossedSinceStep = true;
        else
            return;
    }
    // From the crossing sample on, deviations on either side count: a step going from +0.3 through
    // -0.05 to +0.02 gives 0.05.
    overshootForStep = std::max(overshootForStep, std::abs(s));
}

ControlMetrics MetricsAccumulator::metrics() const
{
    ControlMetrics m;
    const std::size_t n = absErrors.size();
    if (n > 0) {
        double sumSq = 0;
        double maxE = 0;
        std::size_t inFrame = 0;
        for (double e : absErrors) {
            sumSq += e * e;
            maxE = std::max(maxE, e);
            if (e < 1) ++inFrame;
        }
        m.rmsError = std::sqrt(sumSq / double(n));
        m.maxError = maxE;
        m.fractionInFrame = double(inFrame) / double(n);
    }
    if (absHoldErrors.empty()) {
        m.rmsHoldError = m.rmsError;
    } else {
        double sumSq = 0;
        for (double h : absHoldErrors) sumSq += h * h;
        m.rmsHoldError = std::sqrt(sumSq / double(absHoldErrors.size()));
    }
    m.settleTime = settleTimeForStep;
    m.hasSettled = settleTimeForStep.has_value();
    m.overshoot = overshootForStep;
    return m;
}

void MetricsAccumulator::clearStep()
{
    stepTime.reset();
    stepError = 0;
    stepSign = 0;
    crossedSinceStep = false;
    settleTimeForStep.reset();
    overshootForStep = 0;
}

void MetricsAccumulator::reset()
{
    times.clear();
    absErrors.clear();
    holdTimes.clear();
    absHoldErrors.clear();
    clearStep();
}

}  // namespace varn
