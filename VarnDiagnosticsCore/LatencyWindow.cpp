#include "VarnDiagnosticsCore/LatencyWindow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace varn {

namespace {

// Nearest rank: index ceil(n * q) - 1, limited to the array.
double nearestRank(const std::vector<double>& sorted, double q)
{
    const int64_t n = int64_t(sorted.size());
    const int64_t k = int64_t(std::ceil(double(n) * q));
    const int64_t index = std::clamp<int64_t>(k - 1, 0, n - 1);
    return sorted[size_t(index)];
}

// Sorts ascending; a NaN sample (the caller adds what it likes) sorts last instead of
// breaking the ordering the sort relies on.
void sortSamples(std::vector<double>& values)
{
    std::sort(values.begin(), values.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
}

}  // namespace

LatencyWindow::LatencyWindow(int64_t capacity) : ring_(capacity) {}

std::optional<LatencyWindow::Stats> LatencyWindow::stats() const
{
    std::vector<double> values = ring_.ordered();
    if (values.empty()) return std::nullopt;
    sortSamples(values);
    return Stats{nearestRank(values, 0.5), nearestRank(values, 0.95)};
}

std::optional<double> LatencyWindow::percentile(double p) const
{
    std::vector<double> values = ring_.ordered();
    if (values.empty()) return std::nullopt;
    sortSamples(values);
    // A NaN fraction reads as 0 rather than reaching the integer conversion.
    const double q = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
    return nearestRank(values, q);
}

void LatencyWindow::reset() { ring_ = DiagRing<double>(ring_.capacity()); }

}  // namespace varn
