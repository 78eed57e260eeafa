// The operator's small commands: typing a field of view, re-zeroing the axes, nudging the
// framing biases, starting the measurement runs, arming the loop trace and marking a clip.
#include "Varn/operator/OperatorModel.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"

namespace varn {

void OperatorModel::setFieldOfView(double degrees)
{
    Calibration calibration = calibrationStore_.calibration();
    calibration.hfovDegrees = degrees;
    calibrationStore_.apply(calibration);
    fovStaleWarning_.reset();
    notify(Property::fovStaleWarning);
}

void OperatorModel::rezeroAxes(const std::string& message)
{
    if (!usingPhysicalRig_ || !live()) return;
    controlEngine_->enqueueLinkCommand(LinkCommand::setPosition(0, 0));
    defaults_.remove(Keys::panAngleDeg);
    defaults_.remove(Keys::tiltAngleDeg);
    defaults_.remove(Keys::angleTimestamp);
    lastPersistedPanDeg_.reset();
    lastPersistedTiltDeg_.reset();
    lastAnglePersistTime_ = -std::numeric_limits<double>::infinity();
    rezeroEchoDeadline_ = now() + rezeroEchoWaitSec;
    notify(Property::rigPose);
    log(OperatorLogKind::info, message);
}

void OperatorModel::nudgeFramingBias(double delta)
{
    if (!live()) return;
    controlEngine_->rigActivityBumpBox.set(true);
    setFramingBias(MidiTrimSource::clampTrim(framingBias_ + delta));
    trimSource_.setPanTrim(framingBias_);
}

void OperatorModel::nudgeTiltFramingBias(double delta)
{
    if (!live()) return;
    controlEngine_->rigActivityBumpBox.set(true);
    setTiltFramingBias(MidiTrimSource::clampTrim(tiltFramingBias_ + delta));
    trimSource_.tiltBias = MidiTrimSource::clampTrim(tiltFramingBias_);
}

void OperatorModel::startFovCalibration()
{
    if (!live() || fovCalibrationState_.isRunning()) return;
    fovStateClearTask_ = 0;  // the finished banner stays until the new run reports
    controlEngine_->rigActivityBumpBox.set(true);
    setFovCalibrationState(FovCalibrationState::running());
    refreshBackgroundShiftFlag();
    controlEngine_->startFovCalibration();
    log(OperatorLogKind::info, "FOV auto-calibration started — rig sweeps ±1.5°");
}

void OperatorModel::startLatencyTest()
{
    if (!live() || latencyTestState_.isRunning()) return;
    latencyStateClearTask_ = 0;
    controlEngine_->rigActivityBumpBox.set(true);
    setLatencyTestState(LatencyTestState::running());
    refreshBackgroundShiftFlag();
    controlEngine_->startLatencyTest();
    log(OperatorLogKind::info, "Latency step test started — rig steps ±3°/s (net zero)");
}

void OperatorModel::setIsRecordingTelemetry(bool on)
{
    isRecordingTelemetry_ = on;
    notify(Property::isRecordingTelemetry);
}

void OperatorModel::toggleLoopTrace()
{
    if (!live()) return;
    if (isRecordingTelemetry_) {
        stopLoopTrace();
        log(OperatorLogKind::info, "Loop trace recording stopped");
        return;
    }
    setIsRecordingTelemetry(true);
    const auto path = LoopTelemetryRecorder::newTracePath(now(), traceFolder_);
    assign(telemetryTracePath_, path.string(), Property::telemetryTracePath);
    // The engine starts the recorder on its queue; that start is the next one.
    traceStartGeneration_ = controlEngine_->telemetryRecorder()->status().requestedStarts + 1;
    controlEngine_->armTrace(path);
    log(OperatorLogKind::info, "Loop trace recording → " + telemetryTracePath_);
}

void OperatorModel::stopLoopTrace()
{
    if (controlEngine_) controlEngine_->armTrace(std::nullopt);
    setIsRecordingTelemetry(false);
}

void OperatorModel::checkLoopTrace()
{
    // Runs after the size check: brings the switch in line with a recorder that could not
    // start or stopped on a write error, and shows the file it actually writes.
    if (!isRecordingTelemetry_ || !live()) return;
    const auto status = controlEngine_->telemetryRecorder()->status();
    if (status.handledStart < traceStartGeneration_) return;  // the start is still on its way
    if (status.recording) {
        if (status.path && status.path->string() != telemetryTracePath_) {
            assign(telemetryTracePath_, status.path->string(), Property::telemetryTracePath);
            log(OperatorLogKind::info, "Loop trace recording → " + telemetryTracePath_);
        }
        return;
    }
    stopLoopTrace();
    if (status.reachedCap) {
        log(OperatorLogKind::info, "Loop trace recording stopped — reached the 512 MB cap");
    } else if (!status.path) {
        log(OperatorLogKind::info, "Loop trace could not start — " + status.failure.value_or("unknown error"));
    } else {
        log(OperatorLogKind::info, "Loop trace recording stopped — " + status.failure.value_or("unknown error"));
    }
}

void OperatorModel::addClipMarker(const std::optional<std::string>& label)
{
    if (!isRecordingClip_ || !live()) return;
    assign(clipMarkerCount_, clipMarkerCount_ + 1, Property::clipMarkerCount);
    clipRecorder_->recordEvent(ClipRecorderEvent::marker(label ? *label : "M" + std::to_string(clipMarkerCount_)));
}

}  // namespace varn
