// The latency step test: a pattern of pan velocity steps from rest, the rig's reported angle
// every tick and the age and background shift of every camera frame, analysed into motor,
// image, host-vision and camera latencies. Explicit time (the engine clock) and no rig of its
// own: the control engine asks it for the pan velocity every tick, hands it each camera frame,
// and carries out what it reports (the event for the model, the samples file and its summary
// line).
//
// Loop queue only (a value the engine owns).
#pragma once

#include "Varn/operator/EngineEvents.hpp"
#include "core/calibration/LatencyStepAnalyzer.hpp"
#include "core/perception/VisionResult.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varn {

class LatencyStepRun {
public:
    // How a test ended: the event for the model and, for a complete run, the samples (CSV
    // text, for the samples file) with their summary line for the log.
    struct Outcome {
        LatencyTestEvent event;
        std::optional<std::string> samplesCsv;
        std::string summary;
    };

    // `samplesPath`: where the engine writes the samples file; the summary names it.
    explicit LatencyStepRun(std::string samplesPath) : samplesPath_(std::move(samplesPath)) {}

    bool running() const { return startTime_.has_value(); }

    // Begins a test at engine time `now` (the engine checks first whether it may start).
    void start(double now);
    // One tick of a test: the pan velocity, none once the test ended on this tick (then
    // takeOutcome() holds how). `abort` ends it with that reason.
    std::optional<double> step(double now, double rigPanDeg, const std::optional<std::string>& abort);
    // Ends a test now with `event` (a cancel); nothing when none runs.
    void finish(const LatencyTestEvent& event);
    std::optional<Outcome> takeOutcome();

    // Every camera frame while a test runs, at engine time `now` and host time `hostNow`.
    void recordFrame(const VisionResult& result, double now, double hostNow);

private:
    struct FrameRecord {
        double t = 0;
        double ageSec = 0;
        std::optional<double> shift;
    };

    void analyze();
    void end(Outcome outcome);
    void clearSamples();
    std::string samplesCsv() const;

    std::string samplesPath_;
    std::optional<double> startTime_;
    std::vector<LatencyStepAnalyzer::AngleSample> angles_;
    std::vector<LatencyStepAnalyzer::ShiftSample> shifts_;
    std::vector<FrameRecord> frames_;
    std::vector<LatencyStepAnalyzer::StepWindow> steps_;
    std::optional<double> lastFrameTimestamp_;
    double prevVelocity_ = 0;
    std::optional<Outcome> outcome_;
};

}  // namespace varn
