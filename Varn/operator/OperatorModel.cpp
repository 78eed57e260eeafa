// Construction, wiring and release of the operator model, and the setters of its state with
// their side effects on the engine's cells, the settings and the event log.
#include "Varn/operator/OperatorModel.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/operator/LiveTuningInput.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/vision/ModelSearchPath.hpp"
#include "core/base/Folders.hpp"
#include "core/base/SerialQueue.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// The settings may hold any number, so a stored bias is brought into the trim range before it
// reaches the parameters or the engine.
double clampBias(double v) { return MidiTrimSource::clampTrim(v); }

// A hop to the main thread: every value starts its own task, which does nothing when the
// model is gone by then.
template <class T, class Fn>
std::function<void(const T&)> mainThreadHop(std::weak_ptr<OperatorModel> weak, TaskQueue* main, Fn fn)
{
    // The value is copied into the task, because the caller's reference may be gone by the time
    // the task runs. The model is locked only inside the task, which keeps it alive while fn works
    // on it. The queue is held as a plain pointer and must outlive every handler made here.
    return [weak = std::move(weak), main, fn](const T& value) {
        main->post([weak, fn, value] {
            if (auto model = weak.lock()) fn(*model, value);
        });
    };
}

}  // namespace

// Two steps, because weak_from_this() gives nothing until a shared_ptr owns the object, and
// construct() hands weak pointers to the callbacks it installs.
std::shared_ptr<OperatorModel> OperatorModel::create(Services services, Parts parts)
{
    auto model = std::make_shared<OperatorModel>(Tag{}, services, std::move(parts));
    model->construct();
    return model;
}

// Only stores the services and picks the fallbacks: the shared failure list, and a latch of the
// model's own when the application brings none. Everything that needs a weak pointer to the model
// waits for construct().
OperatorModel::OperatorModel(Tag, Services services, Parts parts)
    : midi_(services.midi),
      calibrationStore_(services.calibrationStore),
      connectionService_(services.connectionService),
      flight_(services.flight),
      defaults_(services.defaults),
      mainQueue_(services.mainQueue),
      clock_(services.clock),
      writeFailures_(services.writeFailures ? *services.writeFailures : WriteFailures::shared()),
      parts_(std::move(parts)),
      latch_(services.emergencyStop ? services.emergencyStop : std::make_shared<EmergencyStopLatch>())
{
    // The claim travels in the engine options, which construct() copies for the engine. One
    // already in the parts stays unless the services bring their own.
    if (services.rigClaim) parts_.engineOptions.rigClaim = std::move(services.rigClaim);
}

// The order matters: the settings and the calibration are read before the engine is created from
// them, wire() needs the camera, the tracker and the engine, and applyFeel() needs the slider
// values and an engine to hand its result to. The services are observed last, so that a change
// from outside meets a complete model.
void OperatorModel::construct()
{
    // A factory supplied in the parts wins over the default, here and for the tracker and the clip
    // recorder below.
    if (!parts_.makeCamera) parts_.makeCamera = [](TaskQueue& main) { return CameraVideoSource::createDefault(main); };
    if (!parts_.makeTracker) {
        parts_.makeTracker = [](TaskQueue& main, const UserDefaults& defaults) {
            return VisionSubjectTracker::create(
                main, defaults, VisionSubjectTracker::standardEngineParts(ModelSearchPath::standard(&defaults)));
        };
    }
    if (!parts_.makeClipRecorder) parts_.makeClipRecorder = [] { return ClipRecorder::create(); };
    tuningInputPath_ = parts_.tuningInputPath.empty() ? folders::kelvoDataDir() / LiveTuningInput::fileName
                                                      : parts_.tuningInputPath;
    traceFolder_ = parts_.traceFolder.empty() ? LoopTelemetryRecorder::traceFolder() : parts_.traceFolder;
    fileQueue_ = parts_.fileQueue ? parts_.fileQueue : std::make_shared<SerialQueue>("operator.files.reader");
    // The engine's sample files are written atomically; a run killed mid-write leaves a temporary.
    fileQueue_->post([folder = parts_.engineOptions.dataFolder.empty() ? folders::kelvoDataDir()
                                                                        : parts_.engineOptions.dataFolder] {
        // The filter names the engine's two sample files, so temporaries that belong to other
        // files in the folder are not matched.
        files::removeStaleTemporaries(folder, [](std::string_view target) {
            return target == OperatorControlEngine::fovSamplesFileName ||
                   target == OperatorControlEngine::latencySamplesFileName;
        });
    });

    // 1-3: perception and the recorders.
    camera_ = parts_.makeCamera(mainQueue_);
    tracker_ = parts_.makeTracker(mainQueue_, defaults_);
    hotPathChoice_ = hotPathChoiceFromDefaults(defaults_);
    reidGateEnabled_ = defaults_.boolValue(Keys::reidGateEnabled, false);
    clipRecorder_ = parts_.makeClipRecorder();
    // A clip the last run was recording when it ended is pointed out once; it is kept.
    const std::weak_ptr<OperatorModel> weakSelf = weak_from_this();
    // The callback touches no model state itself: it posts the list to the main queue and looks
    // for the model there. An empty list posts nothing.
    clipRecorder_->flagUnfinishedClips([weakSelf, main = &mainQueue_](std::vector<std::filesystem::path> folders) {
        if (folders.empty()) return;
        main->post([weakSelf, folders = std::move(folders)] {
            const auto model = weakSelf.lock();
            if (!model) return;
            for (const auto& folder : folders)
                model->log(OperatorLogKind::info, "Bench clip did not finish recording — " + folder.string() +
                                                      " (kept; it plays up to where the recording stopped)");
        });
    });

    // 4: state from the settings; a switch or slider counts only when its key is present.
    auto presentDouble = [this](const char* key, double fallback) {
        // A stored zero must stay different from a missing key: smoothness saved as 0 loads as 0,
        // while a missing one loads as 0.5.
        return defaults_.contains(key) ? defaults_.doubleValue(key, fallback) : fallback;
    };
    auto presentBool = [this](const char* key, bool fallback) {
        return defaults_.contains(key) ? defaults_.boolValue(key, fallback) : fallback;
    };
    presets_ = TuningProfile::builtIns();
    activePresetName_ = TuningProfile::defaultProfile().name;
    smoothness_ = presentDouble(Keys::smoothness, 0.5);
    leadRoom_ = presentDouble(Keys::leadRoom, 0);
    responsiveness_ = presentDouble(Keys::responsiveness, 0.5);
    stillnessZone_ = presentDouble(Keys::stillnessZone, 0.5);
    framingBias_ = clampBias(defaults_.doubleValue(Keys::framingBias, 0));
    tiltFramingBias_ = clampBias(defaults_.doubleValue(Keys::tiltFramingBias, 0));
    tiltTrackingEnabled_ = presentBool(Keys::tiltTrackingEnabled, true);
    tiltMotorEnabled_ = presentBool(Keys::tiltMotorEnabled, true);
    panMotorEnabled_ = presentBool(Keys::panMotorEnabled, true);
    const auto latestTrace = LoopTelemetryRecorder::latestTracePath(traceFolder_);
    // Without an earlier trace the path shows the folder and the pattern of the name, which is not
    // an existing file.
    telemetryTracePath_ = latestTrace ? latestTrace->string() : (traceFolder_ / "operator-trace-YYYYMMDD-HHMMSS.csv").string();
    framingSlots_ = loadFramingSlots();
    panDialMode_ = dialModeFromRawValue(defaults_.stringValue(Keys::panDialMode));
    tiltDialMode_ = dialModeFromRawValue(defaults_.stringValue(Keys::tiltDialMode));
    idleParkMinutes_ = presentDouble(Keys::idleParkMinutes, 30);

    // 6: geometry from the stored calibration.
    const Calibration& calibration = calibrationStore_.calibration();
    kinematics_ = Kinematics{calibration.hfovDegrees, calibration.panStepsPerDegree, calibration.tiltStepsPerDegree};
    // The virtual rig's camera takes the same field of view as the kinematics above, so both start
    // from one calibration.
    virtualRig_.camHFOV = calibration.hfovDegrees;
    params_ = ControlParams::defaults();
    // The bias lives in two places, framingBias_ and params_.panTrim, and both start from the same
    // clamped setting.
    params_.panTrim = clampBias(defaults_.doubleValue(Keys::framingBias, 0));

    // 7-8: the engine, over the one emergency stop the application shares.
    OperatorControlEngine::Options engineOptions = parts_.engineOptions;
    // The latch replaces whatever the options carried, so the model and its engine look at the
    // same emergency stop.
    engineOptions.emergencyStop = latch_;
    controlEngine_ = OperatorControlEngine::create(params_, kinematics_, virtualRig_, calibration.panMaxAccelDegPerSec2,
                                                   calibration.tiltSoftLimitDegrees, engineOptions);
    // The cells are written directly, because the setters would also write the values just loaded
    // back to the settings.
    controlEngine_->tiltFramingBiasBox.set(tiltFramingBias_);
    controlEngine_->idleParkTimeoutSecBox.set(idleParkMinutes_ > 0 ? std::optional(idleParkMinutes_ * 60)
                                                                   : std::nullopt);
    trimSource_.tiltBias = clampBias(tiltFramingBias_);
    // An emergency stop engaged under an earlier model still stands.
    adoptEmergencyStopLatch();

    // 9-10.
    wire();
    applyFeel();
    observeServices();
}

void OperatorModel::observeServices()
{
    // Changes made in the settings window reach the engine: the calibration at once, the
    // connection target while a session runs.
    const std::weak_ptr<OperatorModel> weak = weak_from_this();
    // Only a new calibration version counts here. The weak pointer keeps the store from holding
    // the model alive, and the destructor takes the observer out again.
    calibrationObserver_ = calibrationStore_.addObserver([weak](CalibrationStore::Property p) {
        if (auto m = weak.lock(); m && p == CalibrationStore::Property::version) m->applyCalibration();
    });
    connectionObserver_ = connectionService_.addObserver([weak](RigConnectionService::Property p) {
        // A target picked while no session runs is passed over here.
        if (auto m = weak.lock(); m && m->isRunning() && p == RigConnectionService::Property::target)
            m->applyConnectionTarget();
    });
    // A settings, flight file or clip write that failed (before this model too) is shown once
    // in the event log: the log file alone usually sits on the same broken disk.
    writeFailuresObserver_ = writeFailures_.addObserver(mainThreadHop<WriteFailures::Failure>(
        weak, &mainQueue_,
        [](OperatorModel& m, const WriteFailures::Failure& f) { m.log(OperatorLogKind::info, f.message, true); }));
    // What the operator must see, from wherever it was recorded (the recorder has it already).
    noticeObserver_ = flight_.addNoticeObserver(mainThreadHop<FlightRecorder::Notice>(
        weak, &mainQueue_,
        [](OperatorModel& m, const FlightRecorder::Notice& n) {
            m.addLogEntry(OperatorLogKind::info, n.message, n.failure);
        }));
}

// Installs the handlers between camera, tracker, engine and model. Those that reach the model hold
// it weakly, because the model owns the parts that keep them and a strong pointer would form a
// cycle. unwire() clears what is set here, so a handler added to one needs its counterpart in the
// other.
void OperatorModel::wire()
{
    const std::weak_ptr<OperatorModel> weak = weak_from_this();
    TaskQueue* main = &mainQueue_;
    CameraEngine& cameraEngine = camera_->engine();

    // Camera side: every frame to perception, then to the clip recorder.
    cameraEngine.frameHandlerBox().set(
        [tracker = tracker_, clips = clipRecorder_](const CameraFrame& frame) {
            tracker->submitFrame(frame);
            clips->appendFrame(frame.pixelBuffer, frame.timestamp, frame.hostArrivalTime);
        });
    // The tracker is reset at once, on the caller's side, so that it does not wait for the main
    // queue and carry its old state into the next frames. Only the model's own reaction is posted.
    cameraEngine.discontinuityBox().set([tracker = tracker_, weak, main] {
        tracker->engine().reset();
        main->post([weak] {
            if (auto model = weak.lock()) model->handleCameraDiscontinuity();
        });
    });

    // Perception and the engine feed each other; each holds the other weakly, so the pair
    // goes away with the model.
    tracker_->setForwardHandler([engine = std::weak_ptr(controlEngine_)](const VisionResult& result) {
        if (auto e = engine.lock()) e->visionBox.set(VisionInput{result});
    });
    OperatorControlEngine& engine = *controlEngine_;
    engine.rigMotionHandlerBox.set([tracker = std::weak_ptr(tracker_)](const CommandedRigMotion& motion) {
        if (auto t = tracker.lock()) t->engine().setCommandedRigMotion(motion);
    });

    // What perception reports reaches the event log (and through it the flight recorder).
    visionEventsObserver_ = tracker_->addObserver([weak](VisionSubjectTracker::Property property) {
        if (property != VisionSubjectTracker::Property::events) return;
        if (auto m = weak.lock()) m->recordVisionEvents();
    });

    // Engine results to the main thread.
    engine.readoutHandlerBox.set(mainThreadHop<OperatorReadout>(
        weak, main, [](OperatorModel& m, const OperatorReadout& r) { m.applyReadout(r); }));
    engine.telemetryHandlerBox.set(mainThreadHop<std::vector<OperatorTelemetrySample>>(
        weak, main, [](OperatorModel& m, const std::vector<OperatorTelemetrySample>& s) { m.setTelemetry(s); }));
    engine.logHandlerBox.set(mainThreadHop<LoopLogEvent>(
        weak, main, [](OperatorModel& m, const LoopLogEvent& e) { m.log(e.kind, e.message); }));
    engine.fovEventHandlerBox.set(mainThreadHop<FovCalibrationEvent>(
        weak, main, [](OperatorModel& m, const FovCalibrationEvent& e) { m.handleFovCalibrationEvent(e); }));
    engine.latencyEventHandlerBox.set(mainThreadHop<LatencyTestEvent>(
        weak, main, [](OperatorModel& m, const LatencyTestEvent& e) { m.handleLatencyTestEvent(e); }));
    engine.parkedHandlerBox.set(
        mainThreadHop<bool>(weak, main, [](OperatorModel& m, const bool& parked) { m.setDriversParked(parked); }));
    engine.restoreHandlerBox.set(mainThreadHop<RestoredPositionEvent>(
        weak, main, [](OperatorModel& m, const RestoredPositionEvent& e) { m.handleRestoredPosition(e); }));
}

// Clearing the handlers stops further calls and lets go of the tracker and clip recorder that the
// camera's handlers hold. The null checks matter when construct() throws part way: the destructor
// then runs on a model that lacks some of these parts.
void OperatorModel::unwire()
{
    if (camera_) {
        camera_->engine().frameHandlerBox().clear();
        camera_->engine().discontinuityBox().clear();
    }
    if (tracker_) {
        tracker_->setForwardHandler(nullptr);
        if (visionEventsObserver_) tracker_->removeObserver(*visionEventsObserver_);
    }
    // Forgetting the id keeps a second call from removing the same observer twice.
    visionEventsObserver_.reset();
    if (controlEngine_) {
        OperatorControlEngine& e = *controlEngine_;
        e.rigMotionHandlerBox.clear();
        e.readoutHandlerBox.clear();
        e.telemetryHandlerBox.clear();
        e.logHandlerBox.clear();
        e.fovEventHandlerBox.clear();
        e.latencyEventHandlerBox.clear();
        e.parkedHandlerBox.clear();
        e.restoreHandlerBox.clear();
    }
}

// Input and sources stop first, then the handlers go, then the observers. Tasks still waiting on
// the main queue do nothing, since their weak pointers no longer lock once destruction has begun.
OperatorModel::~OperatorModel()
{
    if (isRunning_) {
        // The window should have stopped the session; end it without touching the settings.
        midi_.setOnAction(nullptr);
        housekeepingTimer_.reset();
        // The camera stops before the engine, so no new frames are on their way while the engine
        // shuts down.
        if (camera_) camera_->engine().stop();
        if (controlEngine_) controlEngine_->stop();
    }
    unwire();
    // The services outlive the model and would keep these callbacks. An id is empty when
    // construct() did not get as far as that observer.
    if (calibrationObserver_) calibrationStore_.removeObserver(*calibrationObserver_);
    if (connectionObserver_) connectionService_.removeObserver(*connectionObserver_);
    if (writeFailuresObserver_) writeFailures_.removeObserver(*writeFailuresObserver_);
    if (noticeObserver_) flight_.removeNoticeObserver(*noticeObserver_);
}

// ---- Perception settings ----

void OperatorModel::setHotPathChoice(HotPathChoice choice)
{
    // When assign answers false the method ends, with no settings write and no call into the
    // tracker's engine.
    if (!assign(hotPathChoice_, choice, Property::hotPathChoice)) return;
    defaults_.setString(Keys::hotPathTracker, rawValue(choice));
    if (tracker_) tracker_->engine().setHotPathChoice(choice);
}

void OperatorModel::setReidGateEnabled(bool enabled)
{
    if (!assign(reidGateEnabled_, enabled, Property::reidGateEnabled)) return;
    defaults_.setBool(Keys::reidGateEnabled, enabled);
    if (tracker_) tracker_->engine().setReIDEnabled(enabled);
}

// ---- Control configuration ----

void OperatorModel::setParams(const ControlParams& params)
{
    // The answer of assign is ignored on purpose here: the engine is handed the parameters on
    // every call, changed or not. The whole set is replaced, so a caller that changes one value
    // starts from a copy of params_, as setFramingBias does.
    assign(params_, params, Property::params);
    if (controlEngine_) controlEngine_->pendingParamsBox.put(params_);
}

void OperatorModel::setKinematics(const Kinematics& kinematics)
{
    assign(kinematics_, kinematics, Property::kinematics);
    if (controlEngine_) controlEngine_->pendingKinematicsBox.put(kinematics_);
}

// Besides the engine's switch, two things depend on the rig in use: the field of view in the
// kinematics, and the feel, whose inputs include usingPhysicalRig_. The feel is therefore mapped
// after the flag is stored.
void OperatorModel::setUsingPhysicalRig(bool physical)
{
    assign(usingPhysicalRig_, physical, Property::usingPhysicalRig);
    if (controlEngine_) controlEngine_->usingPhysicalRigBox.set(physical);
    Kinematics k = kinematics_;
    // The real rig moves the whole camera and works with the calibrated field of view; the virtual
    // one works with the width of its crop. The steps per degree stay as they are.
    k.hfovDegrees = physical ? calibrationStore_.calibration().hfovDegrees : virtualRig_.cropFOV;
    setKinematics(k);
    if (!suppressSliderApply_) applyFeel();
}

void OperatorModel::useVirtualRig()
{
    setUsingPhysicalRig(false);
    setFramingDisplay(FramingDisplay::framed);
}

template <class T>
void OperatorModel::setFeelControl(T& field, T value)
{
    // The field is a member of the model, passed by reference. A feel control runs the whole
    // mapping again, whereas the estimator and smooth tracker controls below push only their own
    // configuration.
    assign(field, value, Property::tuningControls);
    if (!suppressSliderApply_) applyFeel();
}

template <class T>
void OperatorModel::setEstimatorControl(T& field, T value)
{
    assign(field, value, Property::tuningControls);
    if (!suppressSliderApply_) pushEstimatorConfig();
}

template <class T>
void OperatorModel::setSmoothControl(T& field, T value)
{
    assign(field, value, Property::tuningControls);
    if (!suppressSliderApply_) pushSmoothTrackerConfig();
}

// The template bodies stand in this source file, so code elsewhere can link only to the types
// instantiated here. A control of another type needs its own line.
template void OperatorModel::setFeelControl<double>(double&, double);
template void OperatorModel::setEstimatorControl<bool>(bool&, bool);
template void OperatorModel::setEstimatorControl<double>(double&, double);
template void OperatorModel::setSmoothControl<bool>(bool&, bool);
template void OperatorModel::setSmoothControl<double>(double&, double);

// ---- Sliders and biases ----

void OperatorModel::setSlider(double& field, double value, const char* key, Property property)
{
    assign(field, value, property);
    // Suppression holds back only the mapping: the value is still stored and its saving scheduled.
    // Whoever suppresses must apply the feel afterwards.
    schedulePersist(key, value);
    if (!suppressSliderApply_) applyFeel();
}

void OperatorModel::setStillnessZone(double v)
{
    // Stamped first, so the time is already current when setSlider stores the new value.
    stillnessZoneChangedAt_ = clock_.monotonicSec();
    setSlider(stillnessZone_, v, Keys::stillnessZone, Property::stillnessZone);
}

void OperatorModel::setFramingBias(double bias)
{
    assign(framingBias_, bias, Property::framingBias);
    schedulePersist(Keys::framingBias, bias);
    // The trim goes to the engine at once through the parameters, without a new feel mapping.
    // framingBias_ is stored above because feelInputs() reads it, so a later mapping works with
    // the same bias.
    ControlParams p = params_;
    p.panTrim = bias;
    setParams(p);
}

void OperatorModel::setTiltFramingBias(double bias)
{
    assign(tiltFramingBias_, bias, Property::tiltFramingBias);
    schedulePersist(Keys::tiltFramingBias, bias);
    // The tilt bias has a cell of its own and does not pass through the parameters as the pan trim
    // does.
    if (controlEngine_) controlEngine_->tiltFramingBiasBox.set(bias);
}

// ---- Switches ----

void OperatorModel::setTrackingEnabled(bool on)
{
    assign(trackingEnabled_, on, Property::trackingEnabled);
    if (controlEngine_) controlEngine_->trackingEnabledBox.set(on);
    // Must follow the assignment above, since the flag is worked out from trackingEnabled_.
    refreshBackgroundShiftFlag();
}

void OperatorModel::setAutoSelect(bool on)
{
    assign(autoSelect_, on, Property::autoSelect);
    if (tracker_) tracker_->setAutoSelectLargest(on);
}

void OperatorModel::setRigSwitch(bool& field, bool on, const char* key, Property property, LockedCell<bool>& box,
                                 const char* onMessage, const char* offMessage)
{
    // Switching to the state already set ends here, so it writes no setting and adds no second
    // line to the log.
    if (!assign(field, on, property)) return;
    defaults_.setBool(key, on);
    box.set(on);
    log(OperatorLogKind::link, on ? onMessage : offMessage);
}

void OperatorModel::setTiltTrackingEnabled(bool on)
{
    // This check has to come before the call below, which dereferences controlEngine_ to reach the
    // cell. The two motor switches rely on the same order.
    if (!live()) return;
    setRigSwitch(tiltTrackingEnabled_, on, Keys::tiltTrackingEnabled, Property::tiltTrackingEnabled,
                 controlEngine_->tiltTrackingEnabledBox, "Tilt tracking ON — vertical framing re-acquires calmly",
                 "Tilt tracking OFF — tilt holds its height; jog stays live, pan keeps tracking");
}

void OperatorModel::setTiltMotorEnabled(bool on)
{
    if (!live()) return;
    setRigSwitch(tiltMotorEnabled_, on, Keys::tiltMotorEnabled, Property::tiltMotorEnabled,
                 controlEngine_->tiltMotorEnabledBox, "Tilt motor ON — tilt control re-seeded (calm re-acquire)",
                 "Tilt motor OFF — tilt ramps to a stop and holds position");
}

void OperatorModel::setPanMotorEnabled(bool on)
{
    if (!live()) return;
    setRigSwitch(panMotorEnabled_, on, Keys::panMotorEnabled, Property::panMotorEnabled,
                 controlEngine_->panMotorEnabledBox, "Pan motor ON — pan control re-seeded (calm re-acquire)",
                 "Pan motor OFF — pan ramps to a stop and holds position");
}

void OperatorModel::setIdleParkMinutes(double minutes)
{
    // The answer of assign is not looked at, so the setting and the engine's timeout are written
    // again even when the minutes are the same.
    assign(idleParkMinutes_, minutes, Property::idleParkMinutes);
    defaults_.setDouble(Keys::idleParkMinutes, minutes);
    writeIdleParkTimeout();
}

void OperatorModel::writeIdleParkTimeout()
{
    if (!controlEngine_) return;
    // The engine counts in seconds and takes an empty value as no timeout: 30 minutes become 1800
    // s, and zero or less becomes empty.
    controlEngine_->idleParkTimeoutSecBox.set(idleParkMinutes_ > 0 ? std::optional(idleParkMinutes_ * 60)
                                                                   : std::nullopt);
}

void OperatorModel::refreshBackgroundShiftFlag()
{
    if (!tracker_) return;
    // The shift is off only while tracking is on and nothing is being measured. With tracking on,
    // a running field-of-view calibration or latency test turns it on again, so this has to be
    // called after a change to any of the three states.
    const bool measuring = fovCalibrationState_.isRunning() || latencyTestState_.isRunning();
    tracker_->engine().setBackgroundShift(!trackingEnabled_ || measuring);
}

void OperatorModel::setDialMode(DialMode& field, DialMode mode, const char* key, Property property)
{
    if (!assign(field, mode, property)) return;
    // Stored as the raw text that dialModeFromRawValue turns back into a mode when the next model
    // is constructed.
    defaults_.setString(key, rawValue(mode));
}

void OperatorModel::setPanDialMode(DialMode mode) { setDialMode(panDialMode_, mode, Keys::panDialMode, Property::panDialMode); }

void OperatorModel::setTiltDialMode(DialMode mode)
{
    setDialMode(tiltDialMode_, mode, Keys::tiltDialMode, Property::tiltDialMode);
}

// ---- Feel mapping ----

FeelInputs OperatorModel::feelInputs() const
{
    FeelInputs in;
    in.smoothness = smoothness_;
    in.responsiveness = responsiveness_;
    in.stillnessZone = stillnessZone_;
    in.leadRoom = leadRoom_;
    in.usingPhysicalRig = usingPhysicalRig_;
    in.ffGain = ffGain_;
    in.ffSmoothingTau = ffSmoothingTau_;
    in.ffGate = ffGate_;
    in.ffReleaseTau = ffReleaseTau_;
    in.deadZone = deadZone_;
    in.posSmooth = posSmooth_;
    in.framingBias = framingBias_;
    // Read from the store on each call, so after a calibration change another applyFeel() is
    // enough to use the new limit.
    in.panMaxSlewDegPerSec = calibrationStore_.calibration().panMaxSlewDegPerSec;
    return in;
}

void OperatorModel::applyFeel()
{
    // The whole result first, then one hand-over per engine cell.
    const FeelResult result = FeelMapping::map(feelInputs(), params_);
    if (controlEngine_) controlEngine_->smootherTunablesBox.put(result.smoother);
    setParams(result.params);
    // The mapping may leave this part empty; the smooth tracker's fields and its configuration in
    // the engine then stay as they were.
    if (result.smoothTracker) applySmoothTrackerFeel(*result.smoothTracker);
}

void OperatorModel::applySmoothTrackerFeel()
{
    // Runs the full mapping but uses only the smooth tracker's part; the parameters and the
    // smoother in the engine are not touched.
    if (const auto feel = FeelMapping::map(feelInputs(), params_).smoothTracker) applySmoothTrackerFeel(*feel);
}

void OperatorModel::applySmoothTrackerFeel(const SmoothTrackerFeel& feel)
{
    // Every setter that goes through setSmoothControl would otherwise push a configuration of its
    // own, half old and half new. With the flag up they only store, and one push at the end
    // carries the complete set.
    const bool wasSuppressed = suppressSliderApply_;
    setSuppressSliderApply(true);
    setSmQ(feel.smQ);
    setSmDbEnterDeg(feel.smDbEnterDeg);
    setSmDbExitDeg(feel.smDbExitDeg);
    setSmFn(feel.smFn);
    setSmLeadRoomMax(feel.smLeadRoomMax);
    // Goes back to the earlier value and not simply to false, so a caller that had suppression on
    // still has it on afterwards.
    setSuppressSliderApply(wasSuppressed);
    // Called directly, so the new set reaches the engine even when the caller keeps suppression
    // on.
    pushSmoothTrackerConfig();
}

void OperatorModel::pushEstimatorConfig()
{
    // The values are matched to the configuration's fields by position, so their order here must
    // follow its declaration. The same holds for the longer list in pushSmoothTrackerConfig.
    if (controlEngine_) controlEngine_->estimatorConfigBox.set({useStateEstimator_, estAccel_, estLookahead_});
}

void OperatorModel::pushSmoothTrackerConfig()
{
    if (!controlEngine_) return;
    // The whole configuration goes over in one set, so the loop does not see a new smDbEnterDeg_
    // next to an old smDbExitDeg_.
    controlEngine_->smoothConfigBox.set(
        {useSmoothTracker_, smFn_, smPh_, smQ_, smZeta_, smDbEnterDeg_, smDbExitDeg_, smLeadRoomMax_});
}

}  // namespace varn
