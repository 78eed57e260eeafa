// The field-of-view calibration run and the quiet stale-field-of-view detector: a scripted
// ±1.5° pan gesture whose heading changes are paired with the background shift of the camera
// frames and fitted with their lag, and, while the operator moves the rig by hand with tracking
// off, a running estimate compared with the stored field of view. Explicit time (the engine
// clock) and no rig of its own: the control engine asks it for the gesture's pan velocity
// every tick, hands it each camera frame with the rig heading that frame saw, and carries out
// what it reports (the event for the model, the samples file and its log line).
//
// Loop queue only (a value the engine owns).
#pragma once

#include "Varn/operator/EngineEvents.hpp"
#include "core/calibration/FieldOfViewEstimator.hpp"
#include "core/calibration/FovLagAlignedFit.hpp"
#include "core/calibration/FovSampleWindowAccumulator.hpp"
#include "core/perception/VisionResult.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class FovCalibrationRun {
public:
    static constexpr double minExtraLagSec = -0.09;
    static constexpr double maxExtraLagSec = 1.0;
    // Why a run on the built-in rig emulation measured nothing.
    static constexpr const char* onEmulationReason =
        "No camera motion to measure — the built-in rig emulation turns no camera; calibrate on the real rig";

    // How a run ended: the event for the model and, when the run saw any sample, the debug
    // samples (CSV text, for the samples file) with their summary line for the log.
    struct Outcome {
        FovCalibrationEvent event;
        std::optional<std::string> samplesCsv;
        std::string summary;
    };

    // `samplesPath`: where the engine writes the samples file; the summary names it.
    explicit FovCalibrationRun(std::string samplesPath) : samplesPath_(std::move(samplesPath)) {}

    bool running() const { return startTime_.has_value(); }
    double extraLagSec() const { return extraLagSec_; }
    // A finite value, kept within [minExtraLagSec, maxExtraLagSec].
    void setExtraLagSec(double seconds);

    // Begins a run at engine time `now` (the engine checks first whether it may start);
    // `onEmulation`: the built-in rig emulation, which turns no camera, is the rig.
    void start(double now, double rigPanDeg, double headingDeg, bool onEmulation);
    // One tick of a run: the gesture's pan velocity, none once the run ended on this tick
    // (then takeOutcome() holds how). `abort` ends it with that reason.
    std::optional<double> step(double now, double rigPanDeg, double headingDeg,
                               const std::optional<std::string>& abort);
    // Ends a run now with `event` (a cancel); nothing when none runs.
    void finish(const FovCalibrationEvent& event);
    // How the last run ended, once.
    std::optional<Outcome> takeOutcome();

    // Every tick, with the newest vision result: samples the frames while a run is in
    // progress (gesture) or while the rig is being moved by hand (`streamWanted`), pairing
    // each with the heading `headingAt` gives for its moment. A stale-field-of-view warning
    // or its clearing comes back as an event for the model.
    std::optional<FovCalibrationEvent> watch(const VisionResult& result, bool streamWanted, double now,
                                             double visionDelaySec, double storedFovDeg,
                                             const std::function<double(double t)>& headingAt);
    // The stored field of view changed: the stale detector starts afresh.
    void resetStaleDetector();

private:
    void analyze();
    bool onEmulation_ = false;
    void end(const FovCalibrationEvent& event);
    std::optional<std::string> samplesCsv() const;
    std::string summary() const;
    void clearFrameState();
    std::optional<FovCalibrationEvent> checkStaleness(double measuredDeg, double storedDeg, double now);

    std::string samplesPath_;

    // The run.
    std::optional<double> startTime_;
    FieldOfViewEstimator gestureEstimator_;
    std::vector<FovWindowSample> windows_;
    std::vector<FovWindowSample> frameSamples_;
    int framesWithoutShift_ = 0;
    double rigMinDeg_ = 0;
    double rigMaxDeg_ = 0;
    double cmdMinDeg_ = 0;
    double cmdMaxDeg_ = 0;
    std::optional<FovLagAlignedFit::FrameLag> frameLag_;
    bool frameLagUsed_ = false;
    std::int64_t chosenLagWindows_ = 0;
    double extraLagSec_ = 0;
    std::optional<Outcome> outcome_;

    // Frame pairing.
    std::optional<double> lastFrameTimestamp_;
    double lastAlignedHeadingDeg_ = 0;
    FovSampleWindowAccumulator accumulator_{0.12};

    // The stale detector.
    FieldOfViewEstimator streamEstimator_;
    bool streamWasArmed_ = false;
    int staleStreak_ = 0;
    bool staleActive_ = false;
    double lastStaleEmitTime_ = -std::numeric_limits<double>::infinity();
};

}  // namespace varn
