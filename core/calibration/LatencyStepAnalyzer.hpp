// Analyses the latency step test: for every commanded rig step it finds when the reported
// angle and when the picture first moved, and reports the mean command-to-motor,
// command-to-image and motor-to-image latencies, or a failure text for the operator.
// Pure functions; the control engine calls analyze() once at the end of the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varn::LatencyStepAnalyzer {

struct AngleSample {
    double t = 0;         // seconds
    double angleDeg = 0;  // reported rig angle
};

struct ShiftSample {
    double t = 0;              // seconds
    double shiftFraction = 0;  // image shift since the previous sample, fraction of the width
};

struct StepWindow {
    double commandTime = 0;  // when the step was commanded
    double searchEnd = 0;    // last time an onset may be found for this step
};

struct Result {
    std::optional<double> commandToMotorSec;
    std::optional<double> commandToImageSec;
    std::optional<double> motorToImageSec;
    int64_t motorOnsetsFound = 0;
    int64_t imageOnsetsFound = 0;
    std::optional<std::string> failureReason;
};

// Seconds before the command that form the quiet baseline of a step.
constexpr double kBaselineSec = 0.4;

std::optional<double> motorOnset(const std::vector<AngleSample>& angles, const StepWindow& step);
std::optional<double> imageOnset(const std::vector<ShiftSample>& shifts, const StepWindow& step);

// All samples share one clock and are in time order.
Result analyze(const std::vector<StepWindow>& steps, const std::vector<AngleSample>& angles,
               const std::vector<ShiftSample>& shifts);

}  // namespace varn::LatencyStepAnalyzer
