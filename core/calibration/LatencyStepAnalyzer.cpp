/*
 * Each onset search takes the samples just before a command as its baseline and returns the time
 * of the first later sample that departs from it; analyze() turns those times into delays and
 * averages them. Angles are compared with the baseline mean, while image shifts are summed, since
 * each one is relative only to the sample before. An empty result drops that step from its own
 * average and leaves the other signal's average alone.
 */
#include "core/calibration/LatencyStepAnalyzer.hpp"

#include <algorithm>
#include <cmath>

namespace varn::LatencyStepAnalyzer {

namespace {

// Floor for the threshold: a perfectly steady baseline has zero deviation, and without a floor the
// smallest change in angle would count as an onset.
constexpr double kMinMotorThresholdDeg = 0.02;
constexpr double kMotorThresholdSd = 5.0;
constexpr double kMovingBaselineShift = 1.0 / 1280.0;
constexpr double kImageOnsetShift = 1.0 / 768.0;
constexpr size_t kMinBaselineSamples = 3;

bool inBaseline(double t, double c) { return t >= c - kBaselineSec && t <= c; }

double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

}  // namespace

std::optional<double> motorOnset(const std::vector<AngleSample>& angles, const StepWindow& step)
{
    const double c = step.commandTime;
    std::vector<double> baseline;
    for (const auto& s : angles)
        if (inBaseline(s.t, c)) baseline.push_back(s.angleDeg);
    if (baseline.size() < kMinBaselineSamples) return std::nullopt;

    const double m = mean(baseline);
    double variance = 0;
    for (double a : baseline) variance += (a - m) * (a - m);
    variance = std::max(variance / double(baseline.size()), 0.0);
    // Baseline angles 10.00, 10.01 and 10.02 have a deviation of about 0.008, so the threshold is
    // about 0.041 degrees; a flat baseline gets 0.02.
    const double threshold = std::max(kMotorThresholdSd * std::sqrt(variance), kMinMotorThresholdDeg);

    for (const auto& s : angles) {
        if (s.t > c && s.t <= step.searchEnd && std::abs(s.angleDeg - m) > threshold) return s.t;
    }
    return std::nullopt;
}

std::optional<double> imageOnset(const std::vector<ShiftSample>& shifts, const StepWindow& step)
{
    const double c = step.commandTime;
    size_t count = 0;
    double absSum = 0;
    for (const auto& s : shifts) {
        if (!inBaseline(s.t, c)) continue;
        ++count;
        // Absolute values keep a picture that sways back and forth from averaging out to a quiet
        // baseline.
        absSum += std::abs(s.shiftFraction);
    }
    if (count < kMinBaselineSamples) return std::nullopt;
    if (absSum / double(count) >= kMovingBaselineShift) return std::nullopt;

    // The sum starts afresh after the command, so slow motion adds up: shifts of 0.0005 cross the
    // limit of about 0.0013 at the third sample.
    double running = 0;
    for (const auto& s : shifts) {
        if (!(s.t > c && s.t <= step.searchEnd)) continue;
        running += s.shiftFraction;
        if (std::abs(running) > kImageOnsetShift) return s.t;
    }
    return std::nullopt;
}

Result analyze(const std::vector<StepWindow>& steps, const std::vector<AngleSample>& angles,
               const std::vector<ShiftSample>& shifts)
{
    std::vector<double> motor;
    std::vector<double> image;
    for (const auto& step : steps) {
        if (auto t = motorOnset(angles, step)) motor.push_back(*t - step.commandTime);
        if (auto t = imageOnset(shifts, step)) image.push_back(*t - step.commandTime);
    }

    Result result;
    result.motorOnsetsFound = int64_t(motor.size());
    result.imageOnsetsFound = int64_t(image.size());
    // A latency can be present together with a failure text, when just one of the two signals was
    // found.
    if (motor.empty() && image.empty()) {
        result.failureReason = "No motor or image onset detected — the rig never moved";
    } else if (image.empty()) {
        result.commandToMotorSec = mean(motor);
        result.failureReason = "No image onset detected — the picture never shifted (wrong camera / registration problem)";
    } else if (motor.empty()) {
        result.commandToImageSec = mean(image);
        result.failureReason = "No motor onset detected — the status-reported angle never moved";
    } else {
        result.commandToMotorSec = mean(motor);
        result.commandToImageSec = mean(image);
        // This is the difference of the two means, not a mean of per-step differences.
        result.motorToImageSec = *result.commandToImageSec - *result.commandToMotorSec;
    }
    return result;
}

}  // namespace varn::LatencyStepAnalyzer
