// A window over the most recent latency samples in milliseconds, answering with the
// nearest-rank median and 95th percentile. The control engine keeps one (capacity 512)
// for the frames' pixel age and reads it on its own queue; no lock of its own.
#pragma once

#include "VarnDiagnosticsCore/DiagRing.hpp"

#include <cstdint>
#include <optional>

namespace varn {

class LatencyWindow {
public:
    struct Stats {
        double median = 0;
        double p95 = 0;
    };

    explicit LatencyWindow(int64_t capacity);

    // No filtering: the caller decides what counts as a sample.
    void add(double milliseconds) { ring_.append(milliseconds); }

    // Median and 95th percentile from one sorted copy; none when empty.
    std::optional<Stats> stats() const;
    // The nearest-rank p-quantile, p clamped to [0, 1]; none when empty.
    std::optional<double> percentile(double p) const;
    void reset();

    int64_t capacity() const { return ring_.capacity(); }
    int64_t count() const { return ring_.count(); }

private:
    DiagRing<double> ring_;
};

}  // namespace varn
