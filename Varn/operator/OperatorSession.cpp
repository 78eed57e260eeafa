// An operator session: starting and stopping the camera, the engine, the rig connection and
// the MIDI handler with the operator window; the 0.1 s housekeeping jobs; the live tuning
// file; settings-window changes that reach a running session; and the quit hooks.
#include "Varn/operator/OperatorModel.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/operator/LiveTuningInput.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/Format.hpp"

#include <cassert>
#include <cstdint>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace varn {

namespace {

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

// ---- Start and stop ----

void OperatorModel::start()
{
    if (!live()) return;
    // 1. The quit notice closes the restored-position prompt.
    quitPrepObserver_ = true;

    // 2. The saved camera.
    const auto savedCamera = defaults_.stringValue(Keys::cameraUniqueID);
    assign(selectedCameraID_, savedCamera, Property::selectedCameraID);
    camera_->engine().selectDevice(savedCamera);
    camera_->engine().start();

    // 3-5. The engine and its switches.
    OperatorControlEngine& engine = *controlEngine_;
    engine.trackingEnabledBox.set(trackingEnabled_);
    engine.start();
    engine.usingPhysicalRigBox.set(usingPhysicalRig_);
    engine.panDirectionInvertedBox.set(calibrationStore_.calibration().panDirectionInverted);
    engine.panMotorEnabledBox.set(panMotorEnabled_);
    engine.tiltMotorEnabledBox.set(tiltMotorEnabled_);
    engine.tiltTrackingEnabledBox.set(tiltTrackingEnabled_);

    // 6-9.
    pushEstimatorConfig();
    pushSmoothTrackerConfig();
    refreshBackgroundShiftFlag();
    engine.setFovExtraLag(defaults_.doubleValue(Keys::fovExtraLagSec, 0));
    writeIdleParkTimeout();
    // The engine reads the shared stop itself; a session started while the operator was asked
    // to resume keeps the drivers off too.
    if (latch_->awaitingResume()) latch_->lockOut();

    // 10. The saved rig pose counts only when both angles are there.
    const auto pan = defaults_.doubleValue(Keys::panAngleDeg);
    const auto tilt = defaults_.doubleValue(Keys::tiltAngleDeg);
    engine.setPersistedAngles(pan && tilt ? pan : std::nullopt, pan && tilt ? tilt : std::nullopt);

    // 11. A serial target; the engine already runs on the emulation otherwise.
    if (!connectionService_.target().isMock()) engine.setConnectionTarget(connectionService_.target());

    // 12-13. MIDI.
    midi_.setOnAction([weak = std::weak_ptr(weak_from_this())](const MidiDispatch& event) {
        if (auto m = weak.lock()) m->handleMidi(event);
    });
    // The MIDI emergency stop reaches the rig from the MIDI thread at once; the main thread
    // logs it and updates the window when it gets there.
    midi_.setEmergencyStopHandler([engine = std::weak_ptr(controlEngine_)] {
        if (auto e = engine.lock()) engageEStopOnRig(*e);
    });
    if (!midi_.activeDeviceID()) {
        log(OperatorLogKind::link, "MIDI: no controller found (configure in Settings · Ctrl+,)");
    } else {
        log(OperatorLogKind::link, "MIDI connected: " + joined(midi_.connectedDeviceNames(), ", "));
    }

    // 14-16.
    assign(isRunning_, true, Property::isRunning);
    startHousekeepingTimer();
    log(OperatorLogKind::info, "Operator session started — requesting camera, link to Mock Arduino");

    // A perception model that is missing is said once, where the operator looks first (the
    // tracker's status line says it on every result).
    if (!loggedModelProblem_ && !tracker_->modelProblem().empty()) {
        loggedModelProblem_ = true;
        log(OperatorLogKind::info,
            "Perception: " + tracker_->modelProblem() + " — people are found by the slower fallback detector");
    }
}

void OperatorModel::stop()
{
    if (!live()) return;
    if (isRecordingTelemetry_) stopLoopTrace();
    if (isRecordingClip_) stopClipRecording();
    flushAllPersistence();
    persistRigAngles(true);
    setRestorePrompt(std::nullopt);
    quitPrepObserver_ = false;
    releaseHeldJogs();
    camera_->engine().stop();
    controlEngine_->stop();
    if (midi_.hasOnAction()) midi_.setOnAction(nullptr);
    midi_.setEmergencyStopHandler(nullptr);
    if (housekeepingTimer_) {
        housekeepingTimer_.reset();
        notify(Property::housekeepingTimer);
    }
    assign(isRunning_, false, Property::isRunning);
}

void OperatorModel::prepareForQuit()
{
    quitting_ = true;
    if (quitPrepObserver_) setRestorePrompt(std::nullopt);
    // A slider moved, or the rig moved, in the last second before quitting is not lost.
    flushAllPersistence();
    if (live()) persistRigAngles(true);
}

void OperatorModel::willTerminate()
{
    quitting_ = true;
    if (!live()) return;
    if (isRunning_) stop();
    // Drivers off and the port closed, on the engine's queue, waiting at most 2 s.
    controlEngine_->stopOnTerminate();

    // Release the session's objects so that their queues and capture threads end here.
    unwire();
    if (clipRecorder_) clipRecorder_->waitUntilIdle();
    // The camera's stop may still be running on its session queue, holding the engine: let
    // it finish, so the engine is released here and its queue thread is joined, rather than
    // ending on that thread after the main queue it reports to is gone.
    if (camera_) camera_->engine().waitUntilIdle();
    camera_.reset();
    tracker_.reset();
    clipRecorder_.reset();
    controlEngine_.reset();
}

// ---- Housekeeping ----

void OperatorModel::startHousekeepingTimer()
{
    if (housekeepingTimer_) return;
    housekeepingTimer_ = mainQueue_.scheduleRepeating(
        housekeepingIntervalSec, housekeepingIntervalSec, 0.01, [weak = std::weak_ptr(weak_from_this())] {
            if (auto m = weak.lock()) m->housekeepingTick();
        });
    notify(Property::housekeepingTimer);
}

void OperatorModel::housekeepingTick()
{
    assert(mainQueue_.isCurrent());
    if (!live()) return;
    watchCamera();
    reconcileSavedCamera();
    pollTuningInput();
    enforceTraceCap();
    updateClipState();
    flushDuePersistence();
}

void OperatorModel::watchCamera()
{
    const CameraAuthState auth = camera_->authState();
    if (!prevAuth_ || *prevAuth_ != auth) {
        switch (auth) {
        case CameraAuthState::notDetermined: break;
        case CameraAuthState::denied: log(OperatorLogKind::camera, "Camera permission denied"); break;
        case CameraAuthState::restricted: log(OperatorLogKind::camera, "Camera access restricted by policy"); break;
        case CameraAuthState::authorized: log(OperatorLogKind::camera, "Camera permission granted"); break;
        case CameraAuthState::noDevice: log(OperatorLogKind::camera, "No camera device found"); break;
        }
        assign(prevAuth_, std::optional(auth), Property::prevAuth);
    }

    const std::optional<std::string>& name = camera_->activeDeviceName();
    const bool wasNamed = prevDeviceName_ && prevDeviceName_->has_value();
    if (name && (!wasNamed || **prevDeviceName_ != *name)) {
        log(OperatorLogKind::camera, "Camera connected: " + *name);
    } else if (!name && wasNamed) {
        log(OperatorLogKind::camera, "Camera disconnected");
    }
    assign(prevDeviceName_, std::optional<std::optional<std::string>>(name), Property::prevDeviceName);
}

void OperatorModel::reconcileSavedCamera()
{
    if (didReconcileCameraChoice_ || camera_->availableDevices().empty()) return;
    assign(didReconcileCameraChoice_, true, Property::didReconcileCameraChoice);
    const auto saved = defaults_.stringValue(Keys::cameraUniqueID);
    if (!saved) return;
    const auto& devices = camera_->availableDevices();
    if (std::any_of(devices.begin(), devices.end(), [&](const CameraDeviceInfo& d) { return d.uniqueID == *saved; }))
        return;
    const auto replacement = preferredCameraID();
    assign(selectedCameraID_, replacement, Property::selectedCameraID);
    camera_->engine().selectDevice(replacement);
    if (!replacement) log(OperatorLogKind::camera, "Saved camera no longer present — using built-in");
}

void OperatorModel::pollTuningInput()
{
    struct stat st {};
    if (::stat(tuningInputPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    if (lastTuningInputMTime_ == mtime) return;
    // Remembered before reading: a bad file is reported once and not read again until it changes.
    assign(lastTuningInputMTime_, std::optional(mtime), Property::lastTuningInputMTime);
    if (std::uint64_t(st.st_size) > LiveTuningInput::maxFileBytes) {
        applyTuningInput({std::nullopt, LiveTuningInput::tooLargeReason});
        return;
    }
    // Even a small file may sit on a slow disk; the emergency stop's thread must not wait on it.
    fileQueue_->post([path = tuningInputPath_, main = &mainQueue_, weak = std::weak_ptr(weak_from_this())] {
        auto outcome = std::make_shared<LiveTuningRead>(LiveTuningRead::from(path));
        main->post([weak, outcome] {
            if (auto m = weak.lock()) m->applyTuningInput(*outcome);
        });
    });
}

void OperatorModel::applyTuningInput(const LiveTuningRead& outcome)
{
    if (!live()) return;
    if (!outcome.input) {
        log(OperatorLogKind::info,
            "Live tuning file ignored — " + outcome.ignoredBecause + ": " + tuningInputPath_.string());
        return;
    }
    const LiveTuningInput* input = &*outcome.input;
    if (!input->skipped.empty()) {
        const size_t more = input->skipped.size() - 1;
        log(OperatorLogKind::info, "Live tuning member skipped — " + input->skipped.front() +
                                       (more ? " (and " + std::to_string(more) + " more)" : "") + ": " +
                                       tuningInputPath_.string());
    }
    if (input->empty()) return;

    setSuppressSliderApply(true);
    if (input->strength) setFfGain(*input->strength);
    if (input->smoothing) setFfSmoothingTau(*input->smoothing);
    if (input->gate) setFfGate(*input->gate);
    if (input->release) setFfReleaseTau(*input->release);
    if (input->deadZone) setDeadZone(*input->deadZone);
    if (input->posSmooth) setPosSmooth(*input->posSmooth);
    if (input->estimator) setUseStateEstimator(*input->estimator);
    if (input->estAccel) setEstAccel(*input->estAccel);
    if (input->estLookahead) setEstLookahead(*input->estLookahead);
    if (input->smooth) setUseSmoothTracker(*input->smooth);
    if (input->feelSmooth) setSmoothness(*input->feelSmooth);
    if (input->feelLead) setLeadRoom(*input->feelLead);
    if (input->feelResp) setResponsiveness(*input->feelResp);
    setSuppressSliderApply(false);

    applyFeel();
    if (input->smFn || input->smPh || input->smQ || input->smZeta) {
        setSuppressSliderApply(true);
        if (input->smFn) setSmFn(*input->smFn);
        if (input->smPh) setSmPh(*input->smPh);
        if (input->smQ) setSmQ(*input->smQ);
        if (input->smZeta) setSmZeta(*input->smZeta);
        setSuppressSliderApply(false);
    }
    if (input->hasEstimatorMember()) pushEstimatorConfig();
    if (input->hasSmoothTrackerMember() || input->hasFeelMember()) pushSmoothTrackerConfig();
    log(OperatorLogKind::info, "Live tuning applied — " + joined(input->logParts, ", "));
}

void OperatorModel::enforceTraceCap()
{
    if (!isRecordingTelemetry_) return;
    std::error_code ec;
    const auto size = fs::file_size(telemetryTracePath_, ec);
    if (!ec && size >= LoopTelemetryRecorder::kCapBytes) {
        stopLoopTrace();
        log(OperatorLogKind::info, "Loop trace recording stopped — reached the 512 MB cap");
        return;
    }
    checkLoopTrace();
}

// ---- Settings-window changes ----

void OperatorModel::applyCalibration()
{
    if (!live()) return;
    const Calibration& c = calibrationStore_.calibration();
    VirtualRig rig = virtualRig_;
    rig.camHFOV = c.hfovDegrees;
    setVirtualRig(rig);
    // The change reaches the engine once, whole, with the rest of the rig geometry: a tick
    // never sees half of it.
    Kinematics k = kinematics_;
    k.hfovDegrees = usingPhysicalRig_ ? c.hfovDegrees : virtualRig_.cropFOV;
    k.stepsPerDegree = c.panStepsPerDegree;
    k.tiltStepsPerDegree = c.tiltStepsPerDegree;
    assign(kinematics_, k, Property::kinematics);
    applyFeel();
    controlEngine_->updateRigGeometry(kinematics_, virtualRig_, c.panMaxAccelDegPerSec2, c.tiltSoftLimitDegrees);
    controlEngine_->panDirectionInvertedBox.set(c.panDirectionInverted);
    log(OperatorLogKind::info, format("Calibration applied — PAN %.0f st/°, TILT %.1f st/°, slew %.0f°/s, FOV %.0f°",
                                      c.panStepsPerDegree, c.tiltStepsPerDegree, c.panMaxSlewDegPerSec,
                                      c.hfovDegrees));
}

void OperatorModel::applyConnectionTarget()
{
    if (!live()) return;
    controlEngine_->setConnectionTarget(connectionService_.target());
    log(OperatorLogKind::link, "Connection target: " + connectionService_.targetDisplayName());
}

}  // namespace varn
