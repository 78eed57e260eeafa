// The operator window's central model. It builds and owns one operator session's objects
// (camera source, perception facade, bench clip recorder, MIDI trim source and the 60 Hz
// control engine), wires frames to perception and the clip recorder, perception results into
// the engine and the engine's results back to itself, and holds everything the operator
// views show and change: settings (persisted, sliders debounced by a second), the feel
// mapping, the event log (mirrored into the flight recorder), readouts, framing slots, the
// emergency stop, the restored-position prompt, measurement runs, the loop trace and bench
// clips. Sessions start when the operator window comes on screen and stop when it leaves.
//
// Threads: confined to the main thread (the `mainQueue` of its services). Observers are called
// there, once per property whose value actually changed (the event log, telemetry, the
// settings debounce table and the lens warning notify on every assignment). The engine's
// results arrive on its loop queue and hop to the main thread, each in its own task holding
// the model weakly; a result that arrives after the model is gone is dropped. No Qt here: the
// shell hands in the main queue and calls the window and quit hooks.
//
// Build with create(); the model must be shared (hops and timers hold it weakly).
#pragma once

#include "Varn/camera/CameraVideoSource.hpp"
#include "Varn/camera/ClipRecorder.hpp"
#include "Varn/midi/CoreMIDITrimSource.hpp"
#include "Varn/operator/EngineEvents.hpp"
#include "Varn/operator/FeelMapping.hpp"
#include "Varn/operator/LiveTuningInput.hpp"
#include "Varn/operator/OperatorControlEngine.hpp"
#include "Varn/operator/OperatorModelTypes.hpp"
#include "Varn/operator/OperatorReadout.hpp"
#include "Varn/vision/VisionSubjectTracker.hpp"
#include "core/base/Clock.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/base/WriteFailures.hpp"
#include "core/calibration/FramingSlots.hpp"
#include "core/control/ControlParams.hpp"
#include "core/control/Kinematics.hpp"
#include "core/control/VirtualRig.hpp"
#include "core/midi/JogAccelerator.hpp"
#include "core/midi/MidiMap.hpp"
#include "core/perception/HotPathChoice.hpp"
#include "core/rig/EmergencyStopLatch.hpp"
#include "core/sim/TuningProfile.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class CalibrationStore;
class FlightRecorder;
class MidiInputManager;
class RigConnectionService;

class OperatorModel : public std::enable_shared_from_this<OperatorModel> {
public:
    using LogEntry = OperatorLogEntry;
    using Readout = OperatorReadout;

    static constexpr std::size_t eventLogCap = 200;
    static constexpr double housekeepingIntervalSec = 0.1;
    static constexpr double persistDelaySec = 1.0;
    static constexpr double measurementBannerSec = 4.0;
    static constexpr double rigPoseMinIntervalSec = 1.0;
    static constexpr double rigPoseMinChangeDeg = 0.05;
    // How near zero a readout after a re-zero must be to count as the rig's echo of it, and
    // how long the model waits for that echo before it saves poses again.
    static constexpr double rezeroEchoToleranceDeg = 0.5;
    static constexpr double rezeroEchoWaitSec = 3.0;
    // How often a held jog is written again while held (the engine expires it after 250 ms).
    static constexpr double heldJogRefreshSec = 0.1;
    static constexpr const char* defaultClipScenario = "S1-still-subject";
    static constexpr const char* rezeroButtonMessage = "Re-zeroed rig position at the current physical heading";

    // Settings keys.
    struct Keys {
        static constexpr const char* smoothness = "operator.feel.smoothness";
        static constexpr const char* leadRoom = "operator.feel.leadRoom";
        static constexpr const char* responsiveness = "operator.feel.responsiveness";
        static constexpr const char* stillnessZone = "operator.feel.stillnessZone";
        static constexpr const char* framingBias = "operator.framingBias";
        static constexpr const char* tiltFramingBias = "operator.tiltFramingBias";
        static constexpr const char* tiltTrackingEnabled = "operator.rig.tiltTrackingEnabled";
        static constexpr const char* tiltMotorEnabled = "operator.rig.tiltMotorEnabled";
        static constexpr const char* panMotorEnabled = "operator.rig.panMotorEnabled";
        static constexpr const char* idleParkMinutes = "operator.idleParkMinutes";
        static constexpr const char* panDialMode = "operator.midi.panDialMode";
        static constexpr const char* tiltDialMode = "operator.midi.tiltDialMode";
        static constexpr const char* reidGateEnabled = "perception.reidGateEnabled";
        static constexpr const char* hotPathTracker = "perception.hotPathTracker";
        static constexpr const char* framingSlots = "operator.framingSlots";
        static constexpr const char* cameraUniqueID = "operator.camera.uniqueID";
        static constexpr const char* cameraLocalizedName = "operator.camera.localizedName";
        static constexpr const char* fovExtraLagSec = "operator.fovExtraLagSec";
        static constexpr const char* panAngleDeg = "operator.rig.panAngleDeg";
        static constexpr const char* tiltAngleDeg = "operator.rig.tiltAngleDeg";
        static constexpr const char* angleTimestamp = "operator.rig.angleTimestamp";
    };

    // Observed properties, for observers.
    enum class Property {
        hotPathChoice,
        reidGateEnabled,
        params,
        kinematics,
        virtualRig,
        framingDisplay,
        usingPhysicalRig,
        tuningControls,  // any of the 17 direct tuning controls
        activePresetName,
        smoothness,
        leadRoom,
        responsiveness,
        stillnessZone,
        framingBias,
        tiltFramingBias,
        pendingPersistence,
        selectedCameraID,
        prevAuth,
        prevDeviceName,
        didReconcileCameraChoice,
        trackingEnabled,
        autoSelect,
        tiltTrackingEnabled,
        tiltMotorEnabled,
        panMotorEnabled,
        isRunning,
        awaitingResume,
        driversParked,
        idleParkMinutes,
        housekeepingTimer,
        isRecordingTelemetry,
        telemetryTracePath,
        clipScenario,
        clipCustomLabel,
        isRecordingClip,
        clipRecordingStartDate,
        clipStoppedReason,
        lastClipDirectory,
        clipMarkerCount,
        readoutState,
        readoutMotion,
        readoutLink,
        readoutTraffic,
        readoutLatency,
        telemetry,
        eventLog,
        framingSlots,
        panDialMode,
        tiltDialMode,
        jogAccelerators,
        rigPose,  // lastPersistedPanDeg, lastPersistedTiltDeg, lastAnglePersistTime
        restorePrompt,
        fovCalibrationState,
        fovStaleWarning,
        latencyTestState,
        suppressSliderApply,
        lastTuningInputMTime,
        eStopLatched,
    };
    using Observer = std::function<void(Property)>;
    using ObserverId = ObserverList<Property>::Id;

    // The application's shared services, handed in by reference; each must outlive the model.
    struct Services {
        MidiInputManager& midi;
        CalibrationStore& calibrationStore;
        RigConnectionService& connectionService;
        FlightRecorder& flight;
        UserDefaults& defaults;
        TaskQueue& mainQueue;
        const Clock& clock = SystemClock::shared();
        // The operator's emergency stop, shared with the models before and after this one;
        // none: the model keeps one of its own.
        std::shared_ptr<EmergencyStopLatch> emergencyStop = nullptr;
        // Where the writers of the settings, flight files and clips report failures for the
        // event log; null: WriteFailures::shared().
        WriteFailures* writeFailures = nullptr;
        // The claim on the real rig shared with the tuning simulator; none: the engine's own.
        std::shared_ptr<RigClaim> rigClaim = nullptr;
    };

    // How the session's own objects are made; every field has a production default.
    struct Parts {
        std::function<std::shared_ptr<CameraVideoSource>(TaskQueue& mainQueue)> makeCamera;
        std::function<std::shared_ptr<VisionSubjectTracker>(TaskQueue& mainQueue, const UserDefaults& defaults)>
            makeTracker;
        std::function<std::shared_ptr<ClipRecorder>()> makeClipRecorder;
        OperatorControlEngine::Options engineOptions;
        // Default: "tuning-input.json" in the Kelvo data folder.
        std::filesystem::path tuningInputPath;
        // Reads the live tuning file, so that a slow or huge file never holds up the main
        // thread; default: a SerialQueue "operator.files.reader" owned by the model.
        std::shared_ptr<TaskQueue> fileQueue;
        // Where new loop traces go; default: the Kelvo data folder.
        std::filesystem::path traceFolder;
    };

    static std::shared_ptr<OperatorModel> create(Services services, Parts parts = {});
    ~OperatorModel();

    OperatorModel(const OperatorModel&) = delete;
    OperatorModel& operator=(const OperatorModel&) = delete;

    ObserverId addObserver(Observer observer) { return observers_.add(std::move(observer)); }
    void removeObserver(ObserverId id) { observers_.remove(id); }

    // ---- Collaborators (null after willTerminate). ----
    CameraVideoSource* camera() const { return camera_.get(); }
    VisionSubjectTracker* tracker() const { return tracker_.get(); }
    ClipRecorder* clipRecorder() const { return clipRecorder_.get(); }
    OperatorControlEngine* controlEngine() const { return controlEngine_.get(); }
    const std::shared_ptr<OperatorControlEngine>& controlEnginePtr() const { return controlEngine_; }
    const CoreMIDITrimSource& trimSource() const { return trimSource_; }
    // The application's services the model was built with, fixed for its life (the MIDI
    // map tells the views which dials are bound).
    MidiInputManager& midi() const { return midi_; }
    CalibrationStore& calibrationStore() const { return calibrationStore_; }
    RigConnectionService& connectionService() const { return connectionService_; }
    FlightRecorder& flight() const { return flight_; }
    UserDefaults& defaults() const { return defaults_; }
    // The main thread's queue (the views' timers run on it).
    TaskQueue& mainQueue() const { return mainQueue_; }

    // ---- Window and application hooks (the shell calls these). ----
    // The operator window came on screen / left the screen.
    void start();
    void stop();
    // The application is about to quit: closes the restored-position prompt without powering
    // the drivers and writes pending settings.
    void prepareForQuit();
    // The application terminates: ends the session, turns the drivers off and closes the port
    // (waiting at most 2 s), then releases camera, perception and the engine, whose threads
    // are joined before this returns.
    void willTerminate();

    // ---- Perception settings. ----
    HotPathChoice hotPathChoice() const { return hotPathChoice_; }
    void setHotPathChoice(HotPathChoice choice);
    bool reidGateEnabled() const { return reidGateEnabled_; }
    void setReidGateEnabled(bool enabled);

    // ---- Control configuration. ----
    const ControlParams& params() const { return params_; }
    void setParams(const ControlParams& params);
    const Kinematics& kinematics() const { return kinematics_; }
    void setKinematics(const Kinematics& kinematics);
    const VirtualRig& virtualRig() const { return virtualRig_; }
    void setVirtualRig(const VirtualRig& rig) { assign(virtualRig_, rig, Property::virtualRig); }
    FramingDisplay framingDisplay() const { return framingDisplay_; }
    void setFramingDisplay(FramingDisplay display) { assign(framingDisplay_, display, Property::framingDisplay); }
    bool usingPhysicalRig() const { return usingPhysicalRig_; }
    void setUsingPhysicalRig(bool physical);
    // The session frames with the virtual rig and shows its crop window ("Framed (virtual
    // rig)"); for a launch that asks for it. Nothing is saved.
    void useVirtualRig();

    // ---- Direct tuning controls (not persisted). ----
    double ffGain() const { return ffGain_; }
    double ffSmoothingTau() const { return ffSmoothingTau_; }
    double ffGate() const { return ffGate_; }
    double ffReleaseTau() const { return ffReleaseTau_; }
    double deadZone() const { return deadZone_; }
    double posSmooth() const { return posSmooth_; }
    bool useStateEstimator() const { return useStateEstimator_; }
    double estAccel() const { return estAccel_; }
    double estLookahead() const { return estLookahead_; }
    bool useSmoothTracker() const { return useSmoothTracker_; }
    double smFn() const { return smFn_; }
    double smPh() const { return smPh_; }
    double smQ() const { return smQ_; }
    double smZeta() const { return smZeta_; }
    double smDbEnterDeg() const { return smDbEnterDeg_; }
    double smDbExitDeg() const { return smDbExitDeg_; }
    double smLeadRoomMax() const { return smLeadRoomMax_; }
    void setFfGain(double v) { setFeelControl(ffGain_, v); }
    void setFfSmoothingTau(double v) { setFeelControl(ffSmoothingTau_, v); }
    void setFfGate(double v) { setFeelControl(ffGate_, v); }
    void setFfReleaseTau(double v) { setFeelControl(ffReleaseTau_, v); }
    void setDeadZone(double v) { setFeelControl(deadZone_, v); }
    void setPosSmooth(double v) { setFeelControl(posSmooth_, v); }
    void setUseStateEstimator(bool v) { setEstimatorControl(useStateEstimator_, v); }
    void setEstAccel(double v) { setEstimatorControl(estAccel_, v); }
    void setEstLookahead(double v) { setEstimatorControl(estLookahead_, v); }
    void setUseSmoothTracker(bool v) { setSmoothControl(useSmoothTracker_, v); }
    void setSmFn(double v) { setSmoothControl(smFn_, v); }
    void setSmPh(double v) { setSmoothControl(smPh_, v); }
    void setSmQ(double v) { setSmoothControl(smQ_, v); }
    void setSmZeta(double v) { setSmoothControl(smZeta_, v); }
    void setSmDbEnterDeg(double v) { setSmoothControl(smDbEnterDeg_, v); }
    void setSmDbExitDeg(double v) { setSmoothControl(smDbExitDeg_, v); }
    void setSmLeadRoomMax(double v) { setSmoothControl(smLeadRoomMax_, v); }

    // ---- Presets. ----
    const std::vector<TuningProfile>& presets() const { return presets_; }
    const std::string& activePresetName() const { return activePresetName_; }
    void setActivePresetName(const std::string& name) { assign(activePresetName_, name, Property::activePresetName); }

    // ---- Feel sliders (0...1) and framing biases (callers keep them within +-0.4). ----
    double smoothness() const { return smoothness_; }
    double leadRoom() const { return leadRoom_; }
    double responsiveness() const { return responsiveness_; }
    double stillnessZone() const { return stillnessZone_; }
    double stillnessZoneChangedAt() const { return stillnessZoneChangedAt_; }
    void setSmoothness(double v) { setSlider(smoothness_, v, Keys::smoothness, Property::smoothness); }
    void setLeadRoom(double v) { setSlider(leadRoom_, v, Keys::leadRoom, Property::leadRoom); }
    void setResponsiveness(double v) { setSlider(responsiveness_, v, Keys::responsiveness, Property::responsiveness); }
    void setStillnessZone(double v);
    double framingBias() const { return framingBias_; }
    void setFramingBias(double bias);
    double tiltFramingBias() const { return tiltFramingBias_; }
    void setTiltFramingBias(double bias);

    // ---- Settings persistence. ----
    const std::map<std::string, PendingPersist>& pendingPersistence() const { return pendingPersistence_; }
    void schedulePersist(const std::string& key, double value);
    void flushDuePersistence();
    void flushAllPersistence();
    FramingSlots loadFramingSlots() const;
    void saveFramingSlots();

    // ---- Camera choice. ----
    const std::optional<std::string>& selectedCameraID() const { return selectedCameraID_; }
    void selectCamera(const std::optional<std::string>& uniqueID);
    std::optional<std::string> preferredCameraID() const;
    std::optional<CameraAuthState> prevAuth() const { return prevAuth_; }
    const std::optional<std::optional<std::string>>& prevDeviceName() const { return prevDeviceName_; }
    bool didReconcileCameraChoice() const { return didReconcileCameraChoice_; }

    // ---- Session and rig switches. ----
    bool trackingEnabled() const { return trackingEnabled_; }
    bool autoSelect() const { return autoSelect_; }
    void setAutoSelect(bool on);
    bool tiltTrackingEnabled() const { return tiltTrackingEnabled_; }
    void setTiltTrackingEnabled(bool on);
    bool tiltMotorEnabled() const { return tiltMotorEnabled_; }
    void setTiltMotorEnabled(bool on);
    bool panMotorEnabled() const { return panMotorEnabled_; }
    void setPanMotorEnabled(bool on);
    bool isRunning() const { return isRunning_; }
    // The stop was cleared and waits for the operator's resume (the shared latch says so).
    bool awaitingResume() const { return latch_->awaitingResume(); }
    bool driversParked() const { return driversParked_; }
    double idleParkMinutes() const { return idleParkMinutes_; }
    void setIdleParkMinutes(double minutes);
    bool hasHousekeepingTimer() const { return housekeepingTimer_ != nullptr; }
    // Vision estimates the camera's own motion while tracking is off or a measurement runs.
    void refreshBackgroundShiftFlag();

    // ---- Event log. ----
    const std::vector<LogEntry>& eventLog() const { return eventLog_; }
    void log(OperatorLogKind kind, const std::string& message, bool failure = false);
    // Perception's reports of its latest publication: event-log lines of the kind `lock`
    // and, while a clip records, markers naming them.
    void recordVisionEvents();
    static bool isSerialFault(const std::string& message);

    // ---- Readouts (12 Hz from the engine). ----
    const Readout::State& readoutState() const { return readoutState_; }
    const Readout::Motion& readoutMotion() const { return readoutMotion_; }
    const Readout::Link& readoutLink() const { return readoutLink_; }
    const Readout::Traffic& readoutTraffic() const { return readoutTraffic_; }
    const Readout::Latency& readoutLatency() const { return readoutLatency_; }
    const std::vector<OperatorTelemetrySample>& telemetry() const { return telemetry_; }

    // ---- Feel mapping. ----
    bool suppressSliderApply() const { return suppressSliderApply_; }
    void setSuppressSliderApply(bool on) { assign(suppressSliderApply_, on, Property::suppressSliderApply); }
    FeelInputs feelInputs() const;
    void applyFeel();
    void pushEstimatorConfig();
    void pushSmoothTrackerConfig();
    void applySmoothTrackerFeel();

    // ---- Commands. ----
    void setFieldOfView(double degrees);
    void rezeroAxes(const std::string& message);
    void nudgeFramingBias(double delta);
    void nudgeTiltFramingBias(double delta);
    void startFovCalibration();
    void startLatencyTest();
    void toggleLoopTrace();
    void addClipMarker(const std::optional<std::string>& label = std::nullopt);

    const FovCalibrationState& fovCalibrationState() const { return fovCalibrationState_; }
    const std::optional<FovStaleWarning>& fovStaleWarning() const { return fovStaleWarning_; }
    const LatencyTestState& latencyTestState() const { return latencyTestState_; }

    // ---- Loop trace. ----
    bool isRecordingTelemetry() const { return isRecordingTelemetry_; }
    const std::string& telemetryTracePath() const { return telemetryTracePath_; }

    // ---- Settings-window changes that apply to a running session. ----
    void applyCalibration();
    void applyConnectionTarget();

    // ---- Session jobs (run by the 0.1 s housekeeping timer). ----
    void housekeepingTick();
    void watchCamera();
    void reconcileSavedCamera();
    // Checks the file's attributes; a changed file is read on the file queue and applied on
    // the main thread when the read is done.
    void pollTuningInput();
    void enforceTraceCap();
    void updateClipState();
    const std::optional<double>& lastTuningInputMTime() const { return lastTuningInputMTime_; }
    const std::filesystem::path& tuningInputPath() const { return tuningInputPath_; }

    // ---- MIDI actions and the jog pad. ----
    void handleMidi(const MidiDispatch& event);
    DialMode panDialMode() const { return panDialMode_; }
    void setPanDialMode(DialMode mode);
    DialMode tiltDialMode() const { return tiltDialMode_; }
    void setTiltDialMode(DialMode mode);
    const JogAccelerator& panRigJogAccelerator() const { return panRigJogAccelerator_; }
    const JogAccelerator& tiltRigJogAccelerator() const { return tiltRigJogAccelerator_; }
    // The jog pad's press-and-hold (0 on release). A held velocity is written again every
    // 0.1 s until it is released, the emergency stop engages or the session stops.
    void setManualPanJogVelocity(double degPerSec);
    void setManualTiltJogVelocity(double degPerSec);
    double heldPanJogDegPerSec() const { return heldPanJogDegPerSec_; }
    double heldTiltJogDegPerSec() const { return heldTiltJogDegPerSec_; }
    void nudgePan(double direction);
    void nudgeTilt(double direction);

    // ---- Framing slots (indices from 0). ----
    const FramingSlots& framingSlots() const { return framingSlots_; }
    void saveFramingSlot(int index);
    void recallFramingSlot(int index);
    void clearFramingSlot(int index);
    void renameFramingSlot(const std::optional<std::string>& label, int index);
    void addFramingSlot();
    void removeFramingSlot(int index);
    std::string framingSlotDisplayName(int index) const;

    // ---- Emergency stop and tracking. ----
    // The operator's latch as the window shows it: from the rig's first report of the stop (or
    // at once for a stop taken under an earlier model) until the stop comes off the shared
    // latch, whatever the rig reports meanwhile (a rig that reconnects unlatched does not
    // unlatch the window).
    bool eStopLatched() const { return stopSeenOnRig_ && latch_->engaged(); }
    const std::shared_ptr<EmergencyStopLatch>& emergencyStopLatch() const { return latch_; }
    // What the stop does to the rig, from any thread and before anything else: tracking off,
    // the stop command queued, the drivers locked out, the shared latch engaged. The MIDI
    // thread calls it directly, so the stop never waits behind the main thread's backlog.
    static void engageEStopOnRig(OperatorControlEngine& engine);
    void engageEStop();
    void clearEStop();
    void resumeAfterEStop();
    void setTracking(bool on);

    // ---- Restored position and rig pose. ----
    const std::optional<RestoredPositionPrompt>& restorePrompt() const { return restorePrompt_; }
    bool isRestorePromptOpen() const { return restorePrompt_.has_value(); }
    bool restorePromptShownThisLaunch() const { return restorePromptShownThisLaunch_; }
    bool manualRezeroHoldHeld() const { return manualRezeroHoldHeld_; }
    void confirmRezero();
    void keepRestoredPosition();
    // `final`: at session stop and quit, the last pose is written whatever the throttle says.
    void persistRigAngles(bool final = false);
    std::optional<double> lastPersistedPanDeg() const { return lastPersistedPanDeg_; }
    std::optional<double> lastPersistedTiltDeg() const { return lastPersistedTiltDeg_; }

    // ---- Bench clips. ----
    const std::string& clipScenario() const { return clipScenario_; }
    void setClipScenario(const std::string& id) { assign(clipScenario_, id, Property::clipScenario); }
    const std::string& clipCustomLabel() const { return clipCustomLabel_; }
    void setClipCustomLabel(const std::string& label) { assign(clipCustomLabel_, label, Property::clipCustomLabel); }
    bool isRecordingClip() const { return isRecordingClip_; }
    const std::optional<double>& clipRecordingStartDate() const { return clipRecordingStartDate_; }
    const std::optional<std::string>& clipStoppedReason() const { return clipStoppedReason_; }
    const std::optional<std::string>& lastClipDirectory() const { return lastClipDirectory_; }
    int clipMarkerCount() const { return clipMarkerCount_; }
    std::string clipScenarioId() const;
    static std::string clipScenarioId(const std::string& scenario, const std::string& customLabel);
    void startClipRecording();
    void stopClipRecording();

    // ---- Engine results, on the main thread (the hops call these). ----
    void handleCameraDiscontinuity();
    void applyReadout(const Readout& readout);
    void setTelemetry(std::vector<OperatorTelemetrySample> samples);
    void handleFovCalibrationEvent(const FovCalibrationEvent& event);
    void handleLatencyTestEvent(const LatencyTestEvent& event);
    void setDriversParked(bool parked) { assign(driversParked_, parked, Property::driversParked); }
    void handleRestoredPosition(const RestoredPositionEvent& event);

private:
    struct Tag {};

public:
    OperatorModel(Tag, Services services, Parts parts);

private:
    void construct();
    void wire();
    void unwire();
    bool live() const { return controlEngine_ != nullptr; }
    double now() const { return clock_.wallSec(); }
    template <class Fn>
    void hop(Fn fn);

    template <class T>
    bool assign(T& field, const T& value, Property property)
    {
        if (field == value) return false;
        field = value;
        observers_.notify(property);
        return true;
    }
    void notify(Property property) { observers_.notify(property); }

    void applyTuningInput(const LiveTuningRead& outcome);

    // Setters with side effects.
    void setSlider(double& field, double value, const char* key, Property property);
    template <class T>
    void setFeelControl(T& field, T value);
    template <class T>
    void setEstimatorControl(T& field, T value);
    template <class T>
    void setSmoothControl(T& field, T value);
    void setTrackingEnabled(bool on);
    // The latch as the shared object holds it, into this model and its engine.
    void adoptEmergencyStopLatch();
    // Tells the observers of awaitingResume and eStopLatched what changed since they were last
    // told: the shared latch also changes from other threads (the MIDI control's stop) and
    // from the tuning simulator.
    void publishEmergencyStop();
    void setRestorePrompt(std::optional<RestoredPositionPrompt> prompt);
    void setDialMode(DialMode& field, DialMode mode, const char* key, Property property);
    void applySmoothTrackerFeel(const SmoothTrackerFeel& feel);
    void setRigSwitch(bool& field, bool on, const char* key, Property property, LockedCell<bool>& box,
                      const char* onMessage, const char* offMessage);
    void writeIdleParkTimeout();
    void setFovCalibrationState(FovCalibrationState state);
    void setLatencyTestState(LatencyTestState state);
    void scheduleStateReset(bool fov);
    void setIsRecordingTelemetry(bool on);
    void stopLoopTrace();
    void checkLoopTrace();
    void startHousekeepingTimer();
    void rigJog(double delta, int detents, JogAccelerator& accelerator, LockedCell<double>& queue);
    void keepHeldJogsAlive();
    void releaseHeldJogs();
    void observeServices();
    // The event log's append, cap and flight-recorder mirror (no clip marker).
    void appendToLog(OperatorLogKind kind, const std::string& message, bool failure = false);
    // The event log's append and cap alone.
    void addLogEntry(OperatorLogKind kind, const std::string& message, bool failure = false);

    // ---- Services. ----
    MidiInputManager& midi_;
    CalibrationStore& calibrationStore_;
    RigConnectionService& connectionService_;
    FlightRecorder& flight_;
    UserDefaults& defaults_;
    TaskQueue& mainQueue_;
    const Clock& clock_;
    WriteFailures& writeFailures_;
    Parts parts_;
    std::filesystem::path tuningInputPath_;
    std::filesystem::path traceFolder_;
    std::shared_ptr<TaskQueue> fileQueue_;

    // ---- Owned collaborators. ----
    std::shared_ptr<CameraVideoSource> camera_;
    std::shared_ptr<VisionSubjectTracker> tracker_;
    std::shared_ptr<ClipRecorder> clipRecorder_;
    CoreMIDITrimSource trimSource_;
    std::shared_ptr<OperatorControlEngine> controlEngine_;
    std::shared_ptr<EmergencyStopLatch> latch_;

    ObserverList<Property> observers_;
    std::optional<uint64_t> calibrationObserver_;
    std::optional<uint64_t> connectionObserver_;
    std::optional<WriteFailures::ObserverId> writeFailuresObserver_;
    std::optional<uint64_t> noticeObserver_;
    std::optional<int> visionEventsObserver_;
    bool loggedModelProblem_ = false;

    // ---- State. ----
    HotPathChoice hotPathChoice_ = HotPathChoice::vision;
    bool reidGateEnabled_ = false;
    ControlParams params_;
    Kinematics kinematics_;
    VirtualRig virtualRig_;
    FramingDisplay framingDisplay_ = FramingDisplay::fullSensor;
    bool usingPhysicalRig_ = true;

    double ffGain_ = 1.0;
    double ffSmoothingTau_ = 0.25;
    double ffGate_ = 0.02;
    double ffReleaseTau_ = 0.08;
    double deadZone_ = 0.06;
    double posSmooth_ = 0.6;
    bool useStateEstimator_ = false;
    double estAccel_ = 10;
    double estLookahead_ = 0.05;
    bool useSmoothTracker_ = true;
    double smFn_ = 0.5;
    double smPh_ = 0.6;
    double smQ_ = 6;
    double smZeta_ = 1.4;
    double smDbEnterDeg_ = 0.9;
    double smDbExitDeg_ = 0.6;
    double smLeadRoomMax_ = 0;

    std::vector<TuningProfile> presets_;
    std::string activePresetName_;

    double smoothness_ = 0.5;
    double leadRoom_ = 0;
    double responsiveness_ = 0.5;
    double stillnessZone_ = 0.5;
    double stillnessZoneChangedAt_ = 0;
    double framingBias_ = 0;
    double tiltFramingBias_ = 0;
    std::map<std::string, PendingPersist> pendingPersistence_;

    std::optional<std::string> selectedCameraID_;
    std::optional<CameraAuthState> prevAuth_;
    std::optional<std::optional<std::string>> prevDeviceName_;
    bool didReconcileCameraChoice_ = false;

    bool trackingEnabled_ = false;
    bool autoSelect_ = false;
    bool tiltTrackingEnabled_ = true;
    bool tiltMotorEnabled_ = true;
    bool panMotorEnabled_ = true;
    bool isRunning_ = false;
    // The rig reported the operator's stop since it was engaged (or it was taken under an
    // earlier model); forgotten once the latch comes off.
    bool stopSeenOnRig_ = false;
    // What the observers of awaitingResume and eStopLatched were last told.
    bool publishedAwaitingResume_ = false;
    bool publishedEStopLatched_ = false;
    bool driversParked_ = false;
    double idleParkMinutes_ = 30;
    std::unique_ptr<TimerHandle> housekeepingTimer_;
    bool quitPrepObserver_ = false;  // the session listens for the quit notice
    bool quitting_ = false;

    bool isRecordingTelemetry_ = false;
    std::string telemetryTracePath_;
    uint64_t traceStartGeneration_ = 0;  // the recorder's start this model armed

    std::string clipScenario_ = defaultClipScenario;
    std::string clipCustomLabel_;
    bool isRecordingClip_ = false;
    std::optional<double> clipRecordingStartDate_;
    std::optional<std::string> clipStoppedReason_;
    std::optional<std::string> lastClipDirectory_;
    int clipMarkerCount_ = 0;

    Readout::State readoutState_;
    Readout::Motion readoutMotion_;
    Readout::Link readoutLink_;
    Readout::Traffic readoutTraffic_;
    Readout::Latency readoutLatency_;
    std::vector<OperatorTelemetrySample> telemetry_;

    std::vector<LogEntry> eventLog_;
    FramingSlots framingSlots_;

    DialMode panDialMode_ = DialMode::rigJog;
    DialMode tiltDialMode_ = DialMode::rigJog;
    JogAccelerator panRigJogAccelerator_;
    JogAccelerator tiltRigJogAccelerator_;
    double heldPanJogDegPerSec_ = 0;
    double heldTiltJogDegPerSec_ = 0;
    std::unique_ptr<TimerHandle> heldJogRefreshTimer_;

    std::optional<double> lastPersistedPanDeg_;
    std::optional<double> lastPersistedTiltDeg_;
    double lastAnglePersistTime_ = -std::numeric_limits<double>::infinity();
    // After a re-zero, until the rig's readout shows the zeroed pose (or the wait runs out):
    // a readout built before the rig echoed the zero must not write the old pose back.
    std::optional<double> rezeroEchoDeadline_;

    std::optional<RestoredPositionPrompt> restorePrompt_;
    bool restorePromptShownThisLaunch_ = false;
    bool manualRezeroHoldHeld_ = false;
    bool loggedMidiIgnoredDuringRestorePrompt_ = false;
    bool suppressSliderApply_ = false;
    std::optional<double> lastTuningInputMTime_;

    FovCalibrationState fovCalibrationState_ = FovCalibrationState::idle();
    uint64_t fovStateClearTask_ = 0;  // generation of the pending banner reset; 0 = none
    std::optional<FovStaleWarning> fovStaleWarning_;
    bool fovStaleLogged_ = false;
    LatencyTestState latencyTestState_ = LatencyTestState::idle();
    uint64_t latencyStateClearTask_ = 0;
    uint64_t nextClearTask_ = 1;
};

}  // namespace varn
