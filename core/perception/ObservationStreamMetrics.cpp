/*
 * Collects samples as they arrive and condenses them on request. Latencies, intervals and
 * teleports are worked out while recording, because they depend on arrival order; rates, jitter
 * and percentiles are computed in summary from what was stored. Still windows are applied only
 * there, so they may be added before or after the samples they cover.
 */
#include "core/perception/ObservationStreamMetrics.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

void ObservationStreamMetrics::record(const SubjectObservation& o, double captureTime, double captureWallTime,
                                      double resultWallTime)
{
    // Returns before any state changes, so the next interval is measured from the last accepted
    // result.
    if (!std::isfinite(captureTime) || !std::isfinite(captureWallTime) || !std::isfinite(resultWallTime)) return;
    samples_.push_back({captureTime, o.centerX, o.centerY, o.locked});
    latencies_.push_back(resultWallTime - captureWallTime);
    if (lastResultWallTime_) intervals_.push_back(resultWallTime - *lastResultWallTime_);
    lastResultWallTime_ = resultWallTime;
    // Losing the lock forgets the last centre, so a jump across an unlocked gap is not counted as
    // a teleport.
    if (!o.locked) {
        lastLockedCenter_.reset();
        return;
    }
    if (lastLockedCenter_) {
        const double d = std::hypot(o.centerX - lastLockedCenter_->x, o.centerY - lastLockedCenter_->y);
        if (d > teleportThreshold_) teleports_.push_back({captureTime, d});
    }
    lastLockedCenter_ = Point{o.centerX, o.centerY};
}

void ObservationStreamMetrics::addCoalescedDrops(int count)
{
    coalescedDrops_ += std::max(0, count);
}

void ObservationStreamMetrics::addStillWindow(double start, double end)
{
    stillWindows_.push_back({start, end});
}

// Sorts its own copy, which leaves the stored lists in arrival order.
ObservationStreamMetrics::PercentileStats ObservationStreamMetrics::percentiles(std::vector<double> values)
{
    PercentileStats s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    auto at = [&](double p) {
        // With 10 values, p50 takes rank 5 and p95 takes rank 10 (9.5 rounded up). The clamp keeps
        // rank - 1 inside the list.
        size_t rank = size_t(std::ceil(double(n) * p));
        rank = std::clamp<size_t>(rank, 1, n);
        return values[rank - 1];
    };
    s.count = int(n);
    s.p50 = at(0.5);
    s.p95 = at(0.95);
    s.p99 = at(0.99);
    s.max = values.back();
    return s;
}

ObservationStreamMetrics::Summary ObservationStreamMetrics::summary() const
{
    Summary s;
    s.observationCount = int(samples_.size());
    if (!samples_.empty()) {
        s.captureSpan = samples_.back().captureTime - samples_.front().captureTime;
        s.overallRateHz = s.captureSpan > 0 ? s.observationCount / s.captureSpan : 0;
    }
    // Only whole seconds are counted: a span of 2.7 s gives two buckets, and samples from 2.0 s on
    // are left out. The condition also ensures there is at least one bucket for minmax_element.
    if (s.captureSpan >= 1) {
        const auto seconds = size_t(std::trunc(s.captureSpan));
        std::vector<int> buckets(seconds, 0);
        const double first = samples_.front().captureTime;
        for (const auto& sample : samples_) {
            const double d = sample.captureTime - first;
            if (d < 0) continue;
            const double b = std::trunc(d);
            if (b < double(seconds)) ++buckets[size_t(b)];
        }
        const auto [mn, mx] = std::minmax_element(buckets.begin(), buckets.end());
        double sum = 0;
        for (int b : buckets) sum += b;
        s.perSecondRateMinHz = *mn;
        s.perSecondRateMaxHz = *mx;
        s.perSecondRateMeanHz = sum / double(seconds);
    }
    s.coalescedDropCount = coalescedDrops_;
    const int total = s.observationCount + coalescedDrops_;
    s.coalescedDropFraction = total >= 1 ? double(coalescedDrops_) / total : 0;

    double sumX = 0, sumY = 0;
    int count = 0;
    for (const auto& w : stillWindows_) {
        std::vector<const Sample*> in;
        for (const auto& sample : samples_)
            if (sample.locked && w.start <= sample.captureTime && sample.captureTime <= w.end) in.push_back(&sample);
        // A lone sample never deviates from its own mean and would only pull the RMS down.
        if (in.size() < 2) continue;
        double mx = 0, my = 0;
        for (auto* p : in) {
            mx += p->centerX;
            my += p->centerY;
        }
        // Each window has its own mean, so standing in different places is not jitter. Centres
        // 0.49 and 0.51 average 0.5 and give an RMS of 0.01.
        mx /= double(in.size());
        my /= double(in.size());
        for (auto* p : in) {
            sumX += (p->centerX - mx) * (p->centerX - mx);
            sumY += (p->centerY - my) * (p->centerY - my);
        }
        count += int(in.size());
    }
    s.stillJitterSampleCount = count;
    if (count >= 1) {
        s.stillJitterRMSX = std::sqrt(sumX / count);
        s.stillJitterRMSY = std::sqrt(sumY / count);
    }

    s.latency = percentiles(latencies_);
    s.interObservationInterval = percentiles(intervals_);
    for (double i : intervals_) {
        if (i >= IntervalHistogram::bucketCount * IntervalHistogram::bucketWidth) {
            ++s.intervalHistogram.overflow;
        } else {
            const double b = std::trunc(i / IntervalHistogram::bucketWidth);
            // An interval of 0.005 s falls in bucket 2. Negative intervals go to bucket 0, and the
            // upper limit guards against rounding just below the overflow edge.
            const int index = b < 0 ? 0 : std::min(int(b), IntervalHistogram::bucketCount - 1);
            ++s.intervalHistogram.buckets[size_t(index)];
        }
    }
    s.teleportEvents = teleports_;
    return s;
}

}  // namespace varn
