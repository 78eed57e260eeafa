/*
 * Scores the lags in the given range by r squared and keeps the best. fit() then pairs each angle
 * with the shift found lag windows later and feeds the pairs to a new estimator, whose batch
 * verdict it returns; bestFrameLag() stops at the lag and its score. Samples must be in time
 * order, since a lag is an offset in the list.
 */
#include "core/calibration/FovLagAlignedFit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace varn::FovLagAlignedFit {

namespace {

constexpr int64_t kMinPairs = 10;

struct LagChoice {
    bool found = false;
    int64_t lag = 0;
    double rSquared = 0;
};

// r squared of shift(j + lag) against angle(j), plain sums over every pair in range.
// Pairs holding a non-finite value are left out rather than poisoning the sums.
double lagRSquared(const std::vector<FovWindowSample>& s, int64_t lag)
{
    const int64_t n = int64_t(s.size());
    // These bounds keep both j and j + lag inside the list: with 12 samples, lag 3 pairs j from 0
    // to 8 and lag -2 pairs j from 2 to 11.
    const int64_t first = std::max<int64_t>(0, -lag);
    const int64_t last = std::min<int64_t>(n - 1, n - 1 - lag);
    double sxy = 0, sxx = 0, syy = 0;
    for (int64_t j = first; j <= last; ++j) {
        const double x = s[size_t(j)].deltaAngleDeg;
        const double y = s[size_t(j + lag)].shiftFraction;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    // Without any motion or any shift there is nothing to correlate, and the division below would
    // be 0 / 0.
    if (sxx == 0 || syy == 0) return 0;
    return (sxy * sxy) / (sxx * syy);
}

LagChoice bestLag(const std::vector<FovWindowSample>& s, int64_t maxLag, int64_t minLag)
{
    const int64_t n = int64_t(s.size());
    const int64_t lo = std::min<int64_t>(minLag, 0);
    const int64_t hi = std::max<int64_t>(maxLag, 0);
    LagChoice best;
    for (int64_t lag = lo; lag <= hi; ++lag) {
        // Lags that leave fewer than 10 overlapping pairs are passed over: 12 samples allow lags
        // from -2 to 2.
        if (n < std::llabs(lag) + kMinPairs) continue;
        const double r2 = lagRSquared(s, lag);
        // The strict comparison keeps the lowest lag on a tie, since lags are tried in rising
        // order.
        if (!best.found || r2 > best.rSquared) {
            best.found = true;
            best.lag = lag;
            best.rSquared = r2;
        }
    }
    return best;
}

double meanDt(const std::vector<FovWindowSample>& s)
{
    if (s.empty()) return 0;
    double sum = 0;
    for (const auto& v : s) sum += v.dt;
    return sum / double(s.size());
}

}  // namespace

Result fit(const std::vector<FovWindowSample>& windows, int64_t maxLag, int64_t minLag,
           const FieldOfViewEstimator::Config& config)
{
    const LagChoice choice = bestLag(windows, maxLag, minLag);
    // With too few windows for any lag the estimator still runs, unshifted, so that the caller
    // gets its verdict.
    const int64_t lag = choice.found ? choice.lag : 0;

    FieldOfViewEstimator estimator(config);
    const int64_t n = int64_t(windows.size());
    for (int64_t j = std::max<int64_t>(0, -lag); j < n && j + lag < n; ++j) {
        const FovWindowSample& angle = windows[size_t(j)];
        const FovWindowSample& shift = windows[size_t(j + lag)];
        // std::min(0.9, NaN) returns 0.9, so a non-finite confidence is turned into NaN
        // explicitly; otherwise the pair could be accepted on the other sample's confidence.
        const double w = std::isfinite(angle.confidence) && std::isfinite(shift.confidence)
                             ? std::min(angle.confidence, shift.confidence)
                             : std::nan("");
        // The estimator skips a pair with a bad time step or a non-finite value.
        estimator.update(angle.deltaAngleDeg, shift.shiftFraction, w, angle.dt);
    }

    Result result;
    result.batch = estimator.batchResult();
    result.lagWindows = lag;
    // The mean time step turns the lag into seconds: 2 windows averaging 0.1 s give 0.2 s.
    result.extraLagSec = double(lag) * meanDt(windows);
    return result;
}

std::optional<FrameLag> bestFrameLag(const std::vector<FovWindowSample>& samples, int64_t maxLag, int64_t minLag)
{
    if (samples.size() < size_t(kMinPairs)) return std::nullopt;
    const LagChoice choice = bestLag(samples, maxLag, minLag);
    if (!choice.found) return std::nullopt;
    return FrameLag{choice.lag, double(choice.lag) * meanDt(samples), choice.rSquared};
}

}  // namespace varn::FovLagAlignedFit
