// The operator's event log and what the engine hands back on the main thread: readouts
// (mirrored into the flight recorder and the connection service), telemetry, measurement
// results, the parked flag and the restored-position decision.
#include "Varn/operator/OperatorModel.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Format.hpp"
#include "core/base/Log.hpp"
#include "core/rig/RigEventCode.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace varn {

namespace {

// The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char,
// which a UTF-8 byte such as those of "—" or "°" can be.
std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Rounds to whole milliseconds, so 41.6 gives "42 ms"; a step that was not measured shows as a
// dash rather than as 0.
std::string msOrDash(const std::optional<double>& ms) { return ms ? format("%.0f ms", *ms) : "—"; }

// A rig event the engine reported ("Rig event <code>: <text>") that tells of something the rig
// was asked to do or protects itself from: how loud to log it. None for any other line, and
// for a code this host does not know, which stays a serial fault.
std::optional<log::Level> rigNoticeLevel(const std::string& message)
{
    static constexpr std::string_view prefix = "Rig event ";
    if (!message.starts_with(prefix)) return std::nullopt;
    std::int64_t code = 0;
    const char* first = message.data() + prefix.size();
    const char* last = message.data() + message.size();
    const auto [end, error] = std::from_chars(first, last, code);
    // Testing end == last before reading *end keeps a message that stops right after its digits
    // from being read past its end. The colon must follow the number at once, so "Rig event 12
    // text" is no notice.
    if (error != std::errc() || end == last || *end != ':') return std::nullopt;
    switch (code) {
    case RigEventCode::slipRisk: return log::Level::Warning;
    case RigEventCode::tiltSoftLimit:
    case RigEventCode::eStopLatched: return log::Level::Notice;
    case RigEventCode::homeComplete: return log::Level::Info;
    // An unknown code falls through to isSerialFault, whose word list holds "rig event", and so
    // ends up as an incident.
    default: return std::nullopt;
    }
}

}  // namespace

// ---- Event log ----

bool OperatorModel::isSerialFault(const std::string& message)
{
    // A plain substring test on the lowercased text: "fail" also catches "Failed" and "failure",
    // and "disconnect" catches "disconnected". New wording for a link message can therefore change
    // how it is filed.
    const std::string lower = lowercased(message);
    for (const char* word : {"fail", "error", "rig event", "disconnect"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// The usual way into the log. It adds the clip's lock edge, true for lock and false for lost, and
// leaves the list and the flight recorder to appendToLog.
void OperatorModel::log(OperatorLogKind kind, const std::string& message, bool failure)
{
    using Kind = OperatorLogKind;
    if (isRecordingClip_ && clipRecorder_ && (kind == Kind::lock || kind == Kind::lost))
        clipRecorder_->recordEvent(ClipRecorderEvent::lockChanged(kind == Kind::lock));
    appendToLog(kind, message, failure);
}

void OperatorModel::recordVisionEvents()
{
    if (!tracker_) return;
    // A lock taken up again after the subject was lost may be on somebody else: the clip gets
    // a marker naming it (the engine's own lock edges mark the lock changes themselves).
    for (const VisionEvent& event : tracker_->events()) {
        // Goes to appendToLog instead of log, because log would also write a lockChanged edge into
        // the clip for an entry of kind lock.
        if (isRecordingClip_ && clipRecorder_) clipRecorder_->recordEvent(ClipRecorderEvent::marker(event.text));
        appendToLog(OperatorLogKind::lock, event.text);
    }
}

// Touches only the list shown to the operator; the flight recorder is fed by appendToLog.
void OperatorModel::addLogEntry(OperatorLogKind kind, const std::string& message, bool failure)
{
    eventLog_.push_back(LogEntry{Uuid::random(), now(), kind, message, failure});
    notify(Property::eventLog);
    // Drops the oldest entries from the front once the list is over its cap. The size test also
    // guards the unsigned subtraction below, which would wrap round for a shorter list.
    if (eventLog_.size() > eventLogCap) {
        eventLog_.erase(eventLog_.begin(), eventLog_.begin() + std::ptrdiff_t(eventLog_.size() - eventLogCap));
        notify(Property::eventLog);
    }
}

void OperatorModel::appendToLog(OperatorLogKind kind, const std::string& message, bool failure)
{
    using Kind = OperatorLogKind;
    addLogEntry(kind, message, failure);

    switch (kind) {
    case Kind::lock: flight_.recordEvent("lock", message); break;
    // Subjects are lost many times an hour on a live show: worth the flight file, not an error.
    case Kind::lost: flight_.recordIncident("tracking-lost", message, log::Level::Info); break;
    case Kind::eStop: flight_.recordIncident("estop", message); break;
    case Kind::clear: flight_.recordEvent("estop-clear", message); break;
    case Kind::watchdog: flight_.recordIncident("watchdog", message); break;
    case Kind::camera: flight_.recordEvent("camera", message); break;
    case Kind::link:
        // The notice test has to come before isSerialFault: a message starting with "Rig event "
        // always contains "rig event", so the other order would file a finished homing as a fault.
        if (const auto level = rigNoticeLevel(message)) {
            // The rig's soft limit, over-demand, latched stop or finished homing: news of a
            // working line, not a fault of it.
            flight_.recordEvent("serial", message);
            log::write(*level, "operator", "rig", message);
        } else if (isSerialFault(message)) {
            flight_.recordIncident("serial-fault", message);
        } else {
            flight_.recordEvent("serial", message);
        }
        break;
    case Kind::info: flight_.recordEvent("info", message); break;
    }
}

// ---- Readouts ----

void OperatorModel::applyReadout(const Readout& readout)
{
    // The members are stored before anything else because publishEmergencyStop and
    // persistRigAngles take no readout: persistRigAngles reads the link and motion from these
    // fields.
    assign(readoutState_, readout.state, Property::readoutState);
    assign(readoutMotion_, readout.motion, Property::readoutMotion);
    assign(readoutLink_, readout.link, Property::readoutLink);
    assign(readoutTraffic_, readout.traffic, Property::readoutTraffic);
    assign(readoutLatency_, readout.latency, Property::readoutLatency);
    // The rig's stop report counts only while the host latch is engaged. A late readout that still
    // says eStopped after a clear does not set the flag, and publishEmergencyStop drops it once
    // the latch is off.
    if (readout.link.eStopped && latch_->engaged()) stopSeenOnRig_ = true;
    publishEmergencyStop();

    const double t = now();
    const auto& motion = readout.motion;
    const auto& latency = readout.latency;
    FlightControlSample sample;
    sample.t = t;
    sample.locked = readout.state.locked;
    sample.tracking = readout.state.trackingEnabled;
    sample.errorX = motion.errorX;
    sample.panVelDegPerSec = motion.panVelocityCommand;
    sample.tiltVelDegPerSec = motion.tiltVelocityCommand;
    // Pan is wrapped here, as it is for framing slots and the saved pose; tilt is recorded as
    // reported.
    sample.rigPanDeg = wrapDegreesSigned(motion.rigPanAngleDeg);
    sample.rigTiltDeg = motion.rigTiltAngleDeg;
    sample.subjectSpeedDegPerSec = motion.subjectSpeedDegPerSec;
    sample.panLeadOffset = motion.panLeadOffset;
    sample.confidence = motion.confidence;
    sample.vMax = motion.vMax;
    sample.movingLagDeg = motion.movingLagDeg;
    // A negative latency means there is no figure, and the sample's field is then left unset; 0 is
    // recorded as a real value. The vision delay must also be marked live, so an old estimate is
    // not recorded as current.
    if (latency.pixelAgeMedianMs >= 0) sample.pixelAgeMedianMs = double(latency.pixelAgeMedianMs);
    if (latency.pixelAgeP95Ms >= 0) sample.pixelAgeP95Ms = double(latency.pixelAgeP95Ms);
    if (latency.visionDelayIsLive && latency.visionDelayEstMs >= 0)
        sample.visionDelayEstMs = double(latency.visionDelayEstMs);
    flight_.recordSample(sample);

    const auto& link = readout.link;
    // Uses the same t as the control sample above, so the two records of one readout can be
    // matched by time.
    flight_.recordSerial(SerialLinkSample(t, readout.traffic.statusRateHz, readout.traffic.lastSeq,
                                          rigStateName(link.rigState), link.flags.rawValue, link.enabled,
                                          link.eStopped, link.watchdogTripped, link.isConnected, link.backendLabel,
                                          link.backendIsMock, link.handshakeOK, link.stale, link.transportFailed));

    // While the engine runs on the emulation as a fallback for a selected port, the port is
    // shown as silent.
    RigLinkStatus status;
    // The status is filled for a real backend, and for the emulation when it is itself the chosen
    // target. Only emulation under a real target leaves the defaults in place.
    if (!(link.backendIsMock && !connectionService_.target().isMock())) {
        status.statusRateHz = readout.traffic.statusRateHz;
        status.lastSeq = readout.traffic.lastSeq;
        status.enabled = link.enabled;
        status.eStopped = link.eStopped;
        status.watchdogTripped = link.watchdogTripped;
        status.handshakeOK = link.handshakeOK;
    }
    if (!(status == connectionService_.linkStatus())) connectionService_.setLinkStatus(status);

    // Runs on each readout and limits itself by link state, elapsed time and change of angle, so
    // no throttle is needed here.
    persistRigAngles();
}

void OperatorModel::setTelemetry(std::vector<OperatorTelemetrySample> samples)
{
    telemetry_ = std::move(samples);
    notify(Property::telemetry);
}

void OperatorModel::handleCameraDiscontinuity()
{
    // Only reports the change; no tracking state is touched in this method.
    log(OperatorLogKind::camera, "Camera device changed — tracking reset; tap to re-select the subject");
}

// ---- Measurement results ----

void OperatorModel::setFovCalibrationState(FovCalibrationState state)
{
    assign(fovCalibrationState_, state, Property::fovCalibrationState);
}

void OperatorModel::setLatencyTestState(LatencyTestState state)
{
    assign(latencyTestState_, state, Property::latencyTestState);
}

void OperatorModel::scheduleStateReset(bool fov)
{
    // Each kind of run keeps the number of its latest timer, with 0 for none pending. A timer
    // cannot be cancelled, so it compares numbers instead: if one result takes 7 and the next
    // takes 8, timer 7 finds 8 and leaves the newer banner its full time.
    uint64_t& task = fov ? fovStateClearTask_ : latencyStateClearTask_;
    task = nextClearTask_++;
    const uint64_t generation = task;
    // The weak pointer keeps a pending timer from prolonging the model's life.
    mainQueue_.postWeakAfter<OperatorModel>(measurementBannerSec, weak_from_this(), [fov, generation](OperatorModel& m) {
        if (fov) {
            if (m.fovStateClearTask_ != generation) return;
            m.fovStateClearTask_ = 0;
            // Starting a run takes no new number, so an old timer can still match while the next
            // run is under way. The isFinished test keeps it from turning that running state into
            // idle.
            if (m.fovCalibrationState_.isFinished()) m.setFovCalibrationState(FovCalibrationState::idle());
        } else {
            if (m.latencyStateClearTask_ != generation) return;
            m.latencyStateClearTask_ = 0;
            if (m.latencyTestState_.isFinished()) m.setLatencyTestState(LatencyTestState::idle());
        }
    });
    refreshBackgroundShiftFlag();
}

void OperatorModel::handleFovCalibrationEvent(const FovCalibrationEvent& event)
{
    using Kind = FovCalibrationEvent::Kind;
    switch (event.kind) {
    case Kind::started: setFovCalibrationState(FovCalibrationState::running()); break;
    case Kind::finished: {
        // Reads the whole calibration and changes one field, so that applying it keeps the other
        // stored values.
        Calibration calibration = calibrationStore_.calibration();
        calibration.hfovDegrees = event.fovDegrees;
        calibrationStore_.apply(calibration);
        defaults_.setDouble(Keys::fovExtraLagSec, event.extraLagSec);
        setFovCalibrationState(FovCalibrationState::success(event.fovDegrees));
        log(OperatorLogKind::info, format("FOV measured: %.1f° (R² %.2f)", event.fovDegrees, event.rSquared));
        // A fresh measurement settles any lens-change suspicion. Resetting the logged flag as well
        // lets a later suspicion be logged again.
        fovStaleWarning_.reset();
        notify(Property::fovStaleWarning);
        fovStaleLogged_ = false;
        scheduleStateReset(true);
        break;
    }
    case Kind::failed:
        // A failed run leaves the stored calibration and any lens-change warning as they were.
        setFovCalibrationState(FovCalibrationState::failed(event.reason));
        log(OperatorLogKind::info, "FOV calibration failed — " + event.reason);
        scheduleStateReset(true);
        break;
    case Kind::staleFovSuspected:
        // Repeated suspicions refresh the figures in the warning, but only the first is logged
        // until a new measurement or a clear resets the flag.
        fovStaleWarning_ = FovStaleWarning{event.measuredDeg, event.storedDeg};
        notify(Property::fovStaleWarning);
        if (!fovStaleLogged_) {
            fovStaleLogged_ = true;
            log(OperatorLogKind::info,
                format("Lens change suspected: rig motion implies ~%.1f° but %.1f° is calibrated — run Auto Calibrate",
                       event.measuredDeg, event.storedDeg));
        }
        break;
    case Kind::staleFovCleared:
        // A clear with no warning showing does nothing, so it cannot fill the log.
        if (fovStaleWarning_) {
            fovStaleWarning_.reset();
            notify(Property::fovStaleWarning);
            fovStaleLogged_ = false;
            log(OperatorLogKind::info, "Lens-change warning cleared — rig motion now agrees with the calibrated FOV");
        }
        break;
    }
}

void OperatorModel::handleLatencyTestEvent(const LatencyTestEvent& event)
{
    using Kind = LatencyTestEvent::Kind;
    switch (event.kind) {
    case Kind::started: setLatencyTestState(LatencyTestState::running()); break;
    case Kind::failed:
        setLatencyTestState(LatencyTestState::failed(event.reason));
        log(OperatorLogKind::info, "Latency step test failed — " + event.reason);
        scheduleStateReset(false);
        break;
    case Kind::finished: {
        // With a host vision figure the middle part is split in two: "motor 40 ms · camera+capture
        // 60 ms · host vision 20 ms · total 120 ms". Without one it is a single "video 80 ms".
        const std::string middle = event.hostVisionMs ? "camera+capture " + msOrDash(event.cameraCaptureMs) +
                                                            " · host vision " + msOrDash(event.hostVisionMs)
                                                      : "video " + msOrDash(event.motorToImageMs);
        const std::string summary = "motor " + msOrDash(event.commandToMotorMs) + " · " + middle + " · total " +
                                    msOrDash(event.commandToImageMs);
        setLatencyTestState(LatencyTestState::success(summary));
        log(OperatorLogKind::info, "Rig latency measured — " + summary);
        scheduleStateReset(false);
        break;
    }
    }
}

// ---- Restored position ----

void OperatorModel::handleRestoredPosition(const RestoredPositionEvent& event)
{
    if (!live()) return;
    // The prompt opens once per launch, except after a firmware reboot, which may ask again.
    if (!event.firmwareRebooted && restorePromptShownThisLaunch_) return;
    // An open prompt is never replaced, even by a reboot event, so the operator's answer belongs
    // to the prompt on screen.
    if (restorePrompt_) return;
    restorePromptShownThisLaunch_ = true;
    // Tracking goes off before the hold is set below. The switch is thrown directly rather than
    // through setTracking, and logged only if it was on.
    if (trackingEnabled_) {
        setTrackingEnabled(false);
        log(OperatorLogKind::info, "Tracking disabled");
    }
    loggedMidiIgnoredDuringRestorePrompt_ = false;
    // Remembers that this prompt set the hold; setRestorePrompt releases the engine's hold on
    // closing only if this is true.
    manualRezeroHoldHeld_ = true;
    controlEngine_->manualRezeroHoldBox.set(true);
    RestoredPositionPrompt prompt;
    // Assigns just the base part, copying the event's fields into the prompt. The new id then
    // makes two prompts with equal fields compare as different.
    static_cast<RestoredPositionEvent&>(prompt) = event;
    prompt.id = Uuid::random();
    setRestorePrompt(prompt);
}

}  // namespace varn
