// The tuning simulator's single state object: the control parameters being tuned, the
// synthetic subject and its scenario, the simulated perception (latency, noise,
// confidence), the rig link and control loop it drives, the live outputs of the 60 Hz
// tick, the scoring run with step tests, step batches and A/B snapshots, the user
// tuning profiles and the framing memory.
//
// Main thread only, no lock. The application builds one in developer mode over its
// rig environment, profile store and main queue; start() schedules tick() every 1/60 s
// on that queue, stop() cancels it. tick() turns the clock's intervals into whole steps
// of 1/60 s; tests and benchmarks call advance(dt) directly. With a fixed time step a
// run repeats to the last bit.
//
// Change notification: every assignment of an observed field compares the new value
// with the old (a NaN counts as different) and notifies observers with the field only
// when they differ; in-place changes (appends, increments, mutating calls) always
// notify.
#pragma once

#include "core/base/Clock.hpp"
#include "core/base/ObserverList.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/calibration/FramingSlots.hpp"
#include "core/control/ControlLoop.hpp"
#include "core/control/DelayLine.hpp"
#include "core/control/JitterDetector.hpp"
#include "core/control/LeadSideMonitor.hpp"
#include "core/control/MetricsAccumulator.hpp"
#include "core/midi/MockMidiSource.hpp"
#include "core/rig/RigGate.hpp"
#include "core/rig/SeededRNG.hpp"
#include "core/rig/SerialMotorBackend.hpp"
#include "core/sim/Scenario.hpp"
#include "core/sim/SimulatorRigEnvironment.hpp"
#include "core/sim/SubjectMotion.hpp"
#include "core/sim/TelemetrySample.hpp"
#include "core/sim/TuningProfileStore.hpp"
#include "core/sim/TuningScorecard.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

class SimulatorModel final {
public:
    // The observed fields, in declaration order.
    enum class Field {
        params, kinematics, activeScenarioID, isApplyingPreset, motion, sweepWave, subjectCenterDeg,
        sweepAmplitudeDeg, sweepSpeedDegPerSec, walkSpeedDegPerSec, walkSpanDeg, latencyMs, detectionNoiseSigma,
        swayAmplitudeDeg, manualLost, confidence, overDemand, linkClient, realTransport, linkRigState, linkLastSeq,
        linkStatusRateHz, linkWatchdogTripped, linkEStopped, linkEnabled, linkLastEvent, occlusionZoneEnabled,
        occlusionCenterDeg, occlusionHalfWidthDeg, manualOcclusionRemaining, occlusionDurationSec, occluded, locked,
        nudging, isRunning, panTrim, framingSlots, recallTargetHeadingDeg, userProfiles, activeProfileName,
        subjectWorldAngleDeg, cameraHeadingDeg, apparentErrorX, panVelocityCommand, panLeadOffset,
        subjectSpeedDegPerSec, observation, telemetry, metrics, stepMagnitude, stepTestAngleDeg, tuningTargets,
        scorecard, scoreInput, slipEventCount, oscillationCount, slipEventTimes, prevOverDemand, leadMagSamples,
        jitterDetector, prevApparentErrorX, leadSideMonitor, snapshotA, snapshotB, stepBatchRunning,
        stepBatchAvgSettle, stepBatchAvgOvershoot, stepBatchRemaining, stepBatchSettleSum, stepBatchOvershootSum,
        stepBatchSamples, stepBatchDwellRemaining, stepBatchScenarioName, loop, backend, delayLine, rng, metricsAccumulator,
        walkPositionDeg, walkVelocityDegPerSec, walkDirection, walkPauseRemaining, walkPauseSec, lastMotion,
        subjectBaseDeg, snapSubjectBaseNextTick, sweepPhase, simTime, timer, lastTickTime,
    };
    using Observer = std::function<void(Field)>;
    using ObserverId = std::uint64_t;

    // A frozen scorecard for the A/B comparison; two snapshots are the same when their
    // ids are.
    struct TuningSnapshot {
        std::string id;  // a random UUID, fresh per capture
        std::string slot;
        std::string scenarioName;
        TuningScorecard card;
        TuningInput input;
        std::string tuningSummary;

        friend bool operator==(const TuningSnapshot& a, const TuningSnapshot& b) { return a.id == b.id; }
    };

    struct LeadMagSample {
        double t = 0;
        double mag = 0;
    };

    static constexpr double hz = 60;
    static constexpr double telemetryWindow = 10;
    static constexpr double stepBatchDwell = 5;
    static constexpr double maxSubjectSlewDegPerSec = 45;
    static constexpr std::uint64_t rngSeed = 0xCA11AB1E;

    // The environment and the store must outlive the model. A null store gives no
    // user profiles and refuses saves. Without a queue start() only marks the model
    // running; the clock defaults to the system's monotonic clock. With a file queue (and
    // a main queue) the store's reads and writes run on the file queue and their results
    // come back on the main queue, so a slow or crowded profile folder never stalls the
    // window; without one they run on the calling thread.
    SimulatorModel(SimulatorRigEnvironment& environment, std::shared_ptr<TuningProfileStore> profileStore,
                   TaskQueue* mainQueue = nullptr, const Clock* clock = nullptr,
                   std::shared_ptr<TaskQueue> fileQueue = nullptr);
    ~SimulatorModel();
    SimulatorModel(const SimulatorModel&) = delete;
    SimulatorModel& operator=(const SimulatorModel&) = delete;

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Lifecycle.
    void start();
    void stop();
    // One step of the timer: the interval since the last tick (1/60 s when it is not
    // positive or exceeds 0.25 s), then advance.
    void tick();
    // One simulation step of dt seconds.
    void advance(double dt);
    double advanceWalk(double dt);

    // Scenarios.
    void applyScenario(const Scenario& scenario);
    void simulateOcclusion();

    // Scoring run.
    void updateScoreInput(double now, double window);
    void advanceStepBatch(double dt);
    void startStepTest();
    void startStepBatch(int count);
    void captureSnapshot(const std::string& slot);

    // Rig link.
    std::shared_ptr<SerialMotorBackend> makeBackend(double startPanDeg);
    void rebuildRig();
    void calibrationChanged();
    void refreshLinkState();
    // The inspector's "Clear E-stop": the rig's stop comes off and the drivers are enabled.
    // On a serial rig the shared stop's latch comes off too, and its lock-out when it was the
    // simulator's own stop; an operator's lock-out stays until the operator resumes.
    void clearLinkEStop();
    // The inspector's "E-STOP": the emergency stop through the link (on a serial rig the
    // shared stop is engaged first), then the mirror.
    void eStop();
    // The shared emergency stop holds the serial rig: no enable, zero velocity only. The
    // built-in emulation moves nothing real and is not held.
    bool rigHeldByEmergencyStop() const;
    // What the gate says about a command to the rig now, and on what facts.
    RigHold verdict(RigCommandKind kind) const { return RigGate::decide(rigFacts(), kind); }
    RigFacts rigFacts() const;

    // Presets, resets and framing memory.
    void applyProfile(const TuningProfile& profile);
    // False at once, without calling `done`, for a refused name, a value that is not
    // finite or no store. Otherwise the profile is written: `done` gets the outcome on the
    // main thread once the store answers, and the result is true (without a file queue the
    // write happens inside the call and the result is the outcome). A failed write is
    // logged and changes nothing else.
    using SaveDone = std::function<void(bool saved)>;
    bool saveUserProfile(const std::string& proposedName, SaveDone done = {});
    void resetToDefaults();
    void resetSimulation();
    void storeFramingSlot(int index);
    void recallFramingSlot(int index);
    bool isLowHeadroom() const;

    std::string tuningSummary() const;
    // The active scenario's display name, or "custom" when none is active.
    std::string activeScenarioName() const;

    // --- Tuning and profiles ---
    const ControlParams& params() const { return params_; }
    void setParams(const ControlParams& value);
    const Kinematics& kinematics() const { return kinematics_; }
    void setKinematics(const Kinematics& value);
    bool isApplyingPreset() const { return isApplyingPreset_; }
    void setIsApplyingPreset(bool value) { assign(isApplyingPreset_, value, Field::isApplyingPreset); }
    double latencyMs() const { return latencyMs_; }
    void setLatencyMs(double value);
    double detectionNoiseSigma() const { return detectionNoiseSigma_; }
    void setDetectionNoiseSigma(double value);
    double panTrim() const { return panTrim_; }
    void setPanTrim(double value);
    const MidiTrimSource& trimSource() const { return trimSource_; }
    // The inspector's trim buttons nudge and reset the source itself, then store its trim.
    MidiTrimSource& trimSource() { return trimSource_; }
    const std::vector<TuningProfile>& userProfiles() const { return userProfiles_; }
    const std::optional<std::string>& activeProfileName() const { return activeProfileName_; }
    void setActiveProfileName(const std::optional<std::string>& v) { assign(activeProfileName_, v, Field::activeProfileName); }
    TuningProfileStore* profileStore() const { return profileStore_.get(); }

    // --- Subject and scenario ---
    const std::optional<std::string>& activeScenarioID() const { return activeScenarioID_; }
    void setActiveScenarioID(const std::optional<std::string>& v) { assign(activeScenarioID_, v, Field::activeScenarioID); }
    SubjectMotion motion() const { return motion_; }
    void setMotion(SubjectMotion value);
    SweepWave sweepWave() const { return sweepWave_; }
    void setSweepWave(SweepWave value);
    // The centre, sweep amplitude and sweep speed setters ignore a value that is not finite.
    double subjectCenterDeg() const { return subjectCenterDeg_; }
    void setSubjectCenterDeg(double value);
    double sweepAmplitudeDeg() const { return sweepAmplitudeDeg_; }
    void setSweepAmplitudeDeg(double value);
    double sweepSpeedDegPerSec() const { return sweepSpeedDegPerSec_; }
    void setSweepSpeedDegPerSec(double value);
    double walkSpeedDegPerSec() const { return walkSpeedDegPerSec_; }
    void setWalkSpeedDegPerSec(double value);
    double walkSpanDeg() const { return walkSpanDeg_; }
    void setWalkSpanDeg(double value);
    double swayAmplitudeDeg() const { return swayAmplitudeDeg_; }
    void setSwayAmplitudeDeg(double value);
    bool manualLost() const { return manualLost_; }
    void setManualLost(bool value);
    double confidence() const { return confidence_; }
    void setConfidence(double value) { assign(confidence_, value, Field::confidence); }
    bool occlusionZoneEnabled() const { return occlusionZoneEnabled_; }
    void setOcclusionZoneEnabled(bool value);
    double occlusionCenterDeg() const { return occlusionCenterDeg_; }
    void setOcclusionCenterDeg(double value);
    double occlusionHalfWidthDeg() const { return occlusionHalfWidthDeg_; }
    void setOcclusionHalfWidthDeg(double value);
    double manualOcclusionRemaining() const { return manualOcclusionRemaining_; }
    void setManualOcclusionRemaining(double v) { assign(manualOcclusionRemaining_, v, Field::manualOcclusionRemaining); }
    double occlusionDurationSec() const { return occlusionDurationSec_; }
    void setOcclusionDurationSec(double v) { assign(occlusionDurationSec_, v, Field::occlusionDurationSec); }
    double walkPauseSec() const { return walkPauseSec_; }
    void setWalkPauseSec(double v) { assign(walkPauseSec_, v, Field::walkPauseSec); }

    // --- Framing memory ---
    const FramingSlots& framingSlots() const { return framingSlots_; }
    const std::optional<double>& recallTargetHeadingDeg() const { return recallTargetHeadingDeg_; }

    // --- Rig link mirror ---
    bool overDemand() const { return overDemand_; }
    const std::shared_ptr<SerialLinkClient>& linkClient() const { return linkClient_; }
    bool hasRealTransport() const { return realTransport_.has_value(); }
    RigState linkRigState() const { return linkRigState_; }
    std::int64_t linkLastSeq() const { return linkLastSeq_; }
    double linkStatusRateHz() const { return linkStatusRateHz_; }
    bool linkWatchdogTripped() const { return linkWatchdogTripped_; }
    bool linkEStopped() const { return linkEStopped_; }
    bool linkEnabled() const { return linkEnabled_; }
    const std::optional<std::string>& linkLastEvent() const { return linkLastEvent_; }

    // --- Live outputs ---
    bool occluded() const { return occluded_; }
    bool locked() const { return locked_; }
    bool nudging() const { return nudging_; }
    bool isRunning() const { return isRunning_; }
    double subjectWorldAngleDeg() const { return subjectWorldAngleDeg_; }
    double cameraHeadingDeg() const { return cameraHeadingDeg_; }
    double apparentErrorX() const { return apparentErrorX_; }
    double panVelocityCommand() const { return panVelocityCommand_; }
    double panLeadOffset() const { return panLeadOffset_; }
    double subjectSpeedDegPerSec() const { return subjectSpeedDegPerSec_; }
    const SubjectObservation& observation() const { return observation_; }
    const std::deque<TelemetrySample>& telemetry() const { return telemetry_; }
    const ControlMetrics& metrics() const { return metrics_; }
    double stepMagnitude() const { return stepMagnitude_; }

    // --- Scoring run ---
    double stepTestAngleDeg() const { return stepTestAngleDeg_; }
    void setStepTestAngleDeg(double v) { assign(stepTestAngleDeg_, v, Field::stepTestAngleDeg); }
    const TuningTargets& tuningTargets() const { return tuningTargets_; }
    void setTuningTargets(const TuningTargets& v) { assign(tuningTargets_, v, Field::tuningTargets); }
    const TuningScorecard& scorecard() const { return scorecard_; }
    const TuningInput& scoreInput() const { return scoreInput_; }
    std::int64_t slipEventCount() const { return slipEventCount_; }
    std::int64_t oscillationCount() const { return oscillationCount_; }
    const std::deque<double>& slipEventTimes() const { return slipEventTimes_; }
    const std::optional<TuningSnapshot>& snapshotA() const { return snapshotA_; }
    const std::optional<TuningSnapshot>& snapshotB() const { return snapshotB_; }
    void clearSnapshotA() { assignSnapshot(snapshotA_, std::nullopt, Field::snapshotA); }
    void clearSnapshotB() { assignSnapshot(snapshotB_, std::nullopt, Field::snapshotB); }
    bool stepBatchRunning() const { return stepBatchRunning_; }
    const std::optional<double>& stepBatchAvgSettle() const { return stepBatchAvgSettle_; }
    const std::optional<double>& stepBatchAvgOvershoot() const { return stepBatchAvgOvershoot_; }
    int stepBatchRemaining() const { return stepBatchRemaining_; }
    int stepBatchSamples() const { return stepBatchSamples_; }
    double stepBatchDwellRemaining() const { return stepBatchDwellRemaining_; }
    // The scenario the last batch was started in (as a snapshot names it); empty before the
    // first batch. The batch's first step already turns the active scenario into "custom".
    const std::string& stepBatchScenarioName() const { return stepBatchScenarioName_; }
    const JitterDetector& jitterDetector() const { return jitterDetector_; }
    const LeadSideMonitor& leadSideMonitor() const { return leadSideMonitor_; }

    // --- Machinery ---
    ControlLoop& loop() const { return *loop_; }
    const std::shared_ptr<SerialMotorBackend>& backend() const { return backend_; }
    const SeededRNG& rng() const { return rng_; }
    const MetricsAccumulator& metricsAccumulator() const { return metricsAccumulator_; }
    const DelayLine<SubjectObservation>& delayLine() const { return delayLine_; }
    double walkPositionDeg() const { return walkPositionDeg_; }
    double walkVelocityDegPerSec() const { return walkVelocityDegPerSec_; }
    double walkDirection() const { return walkDirection_; }
    double walkPauseRemaining() const { return walkPauseRemaining_; }
    SubjectMotion lastMotion() const { return lastMotion_; }
    double subjectBaseDeg() const { return subjectBaseDeg_; }
    bool snapSubjectBaseNextTick() const { return snapSubjectBaseNextTick_; }
    double sweepPhase() const { return sweepPhase_; }
    double simTime() const { return simTime_; }
    double lastTickTime() const { return lastTickTime_; }
    bool hasTimer() const { return timer_ != nullptr; }

private:
    void notify(Field field);
    template <class T>
    bool assign(T& slot, const T& value, Field field)
    {
        if (slot == value) return false;
        slot = value;
        notify(field);
        return true;
    }
    // Always stores and notifies (in-place changes and fields without equality).
    template <class T>
    void store(T& slot, const T& value, Field field)
    {
        slot = value;
        notify(field);
    }
    void assignSnapshot(std::optional<TuningSnapshot>& slot, std::optional<TuningSnapshot> value, Field field);
    // What a piece of profile-store work hands back to the main thread.
    struct ProfileWork {
        bool saved = false;
        std::string error;
        std::vector<TuningProfile> profiles;
    };
    // The current tuning as a user profile of that name (the trim left out).
    TuningProfile currentSettingsProfile(const std::string& name) const;
    // Runs `work` on the file queue and `then` with its result on the main queue, unless
    // the model is gone by then; both inside the call without a file queue.
    void withProfileStore(std::function<ProfileWork(TuningProfileStore&)> work,
                          std::function<void(ProfileWork)> then);
    // The change rules of the subject and tuning settings.
    void subjectSettingChanged();
    void tuningSettingChanged();
    std::unique_ptr<ControlLoop> makeLoop(const std::shared_ptr<SerialMotorBackend>& backend) const;
    // The link client's close routine; the claim on the rig goes once the port is closed.
    void closeRealTransport();
    // Opens the serial rig's port once the claim on the rig is the simulator's.
    void openWhenClaimed();
    // The port opened: the shared stop is the first thing the rig hears, then the enable.
    void onPortOpened();
    // Forgets the marked step's settle time and overshoot and stops a running batch,
    // when the subject's set-up or the tuning changes under them.
    void clearStepResults();
    // The shared stop while a serial rig is driven; none on the emulation.
    EmergencyStopLatch* stopOverRealRig() const;
    // Reads the shared stop for the decisions that follow.
    void readStop();
    // The tick's reading of the shared stop; a stop engaged since the last one is sent to the rig.
    void followSharedStop();
    // The steps of advance(), in its order: the loop's configuration and the framing recall; the
    // subject's physics; the simulated perception; the rig; the scoring.
    void configureLoop();
    void stepFramingRecall();
    void moveSubject(double dt);
    void enterWalk();
    double subjectTarget(double dt);
    double advanceSweep(double dt);
    void updateVisibility(double dt);
    void perceiveSubject();
    void driveRig(double dt);
    void commandRig(double dt);
    void scoreStep(double dt);
    void accumulateMetrics(double dt);
    void recordTelemetry();

    ObserverList<Field> observers_;

    SimulatorRigEnvironment& environment_;
    std::shared_ptr<TuningProfileStore> profileStore_;
    TaskQueue* mainQueue_;
    std::shared_ptr<TaskQueue> fileQueue_;
    // Results of file work hop back only while this lives; reset first in the destructor.
    std::shared_ptr<SimulatorModel*> alive_;
    const Clock* clock_;

    ControlParams params_;
    Kinematics kinematics_;
    std::optional<std::string> activeScenarioID_;
    bool isApplyingPreset_ = false;
    SubjectMotion motion_ = SubjectMotion::autoSweep;
    SweepWave sweepWave_ = SweepWave::sine;
    double subjectCenterDeg_ = 0;
    double sweepAmplitudeDeg_ = 25;
    double sweepSpeedDegPerSec_ = 12;
    double walkSpeedDegPerSec_ = 9;
    double walkSpanDeg_ = 28;
    double latencyMs_ = 80;
    double detectionNoiseSigma_ = 0.012;
    double swayAmplitudeDeg_ = 0.6;
    bool manualLost_ = false;
    double confidence_ = 0.97;
    bool overDemand_ = false;
    std::shared_ptr<SerialLinkClient> linkClient_;
    std::optional<SimulatorSerialLink> realTransport_;
    bool portOpenAsked_ = false;
    // The shared stop as read at the start of this tick (or by the inspector's stop actions).
    EmergencyStopLatch::State tickStop_;
    RigState linkRigState_ = RigState::disabled;
    std::int64_t linkLastSeq_ = 0;
    double linkStatusRateHz_ = 0;
    bool linkWatchdogTripped_ = false;
    bool linkEStopped_ = false;
    bool linkEnabled_ = false;
    std::optional<std::string> linkLastEvent_;
    bool occlusionZoneEnabled_ = false;
    double occlusionCenterDeg_ = 0;
    double occlusionHalfWidthDeg_ = 6;
    double manualOcclusionRemaining_ = 0;
    double occlusionDurationSec_ = 1.0;
    bool occluded_ = false;
    bool locked_ = true;
    bool nudging_ = false;
    bool isRunning_ = false;
    double panTrim_ = 0;
    MockMidiSource trimSource_{0};
    FramingSlots framingSlots_{4};
    std::optional<double> recallTargetHeadingDeg_;
    std::vector<TuningProfile> userProfiles_;
    std::optional<std::string> activeProfileName_;
    double subjectWorldAngleDeg_ = 0;
    double cameraHeadingDeg_ = 0;
    double apparentErrorX_ = 0;
    double panVelocityCommand_ = 0;
    double panLeadOffset_ = 0;
    double subjectSpeedDegPerSec_ = 0;
    SubjectObservation observation_ = SubjectObservation::centered();
    std::deque<TelemetrySample> telemetry_;
    ControlMetrics metrics_ = ControlMetrics::empty();
    double stepMagnitude_ = 0;
    double stepTestAngleDeg_ = 15;
    TuningTargets tuningTargets_ = TuningTargets::defaults();
    TuningScorecard scorecard_ = TuningScorecard::empty();
    TuningInput scoreInput_;
    std::int64_t slipEventCount_ = 0;
    std::int64_t oscillationCount_ = 0;
    std::deque<double> slipEventTimes_;
    bool prevOverDemand_ = false;
    std::deque<LeadMagSample> leadMagSamples_;
    JitterDetector jitterDetector_{10, 0.3, 0.4, 0.6};
    double prevApparentErrorX_ = 0;
    LeadSideMonitor leadSideMonitor_{0.02, 0.001, 0.45};
    std::optional<TuningSnapshot> snapshotA_;
    std::optional<TuningSnapshot> snapshotB_;
    bool stepBatchRunning_ = false;
    std::optional<double> stepBatchAvgSettle_;
    std::optional<double> stepBatchAvgOvershoot_;
    int stepBatchRemaining_ = 0;
    double stepBatchSettleSum_ = 0;
    double stepBatchOvershootSum_ = 0;
    int stepBatchSamples_ = 0;
    double stepBatchDwellRemaining_ = 0;
    std::string stepBatchScenarioName_;
    std::unique_ptr<ControlLoop> loop_;
    std::shared_ptr<SerialMotorBackend> backend_;
    DelayLine<SubjectObservation> delayLine_{256};
    SeededRNG rng_{rngSeed};
    MetricsAccumulator metricsAccumulator_{10, 0.06};
    double walkPositionDeg_ = 0;
    double walkVelocityDegPerSec_ = 0;
    double walkDirection_ = 1;
    double walkPauseRemaining_ = 0;
    double walkPauseSec_ = 0.6;
    SubjectMotion lastMotion_ = SubjectMotion::autoSweep;
    double subjectBaseDeg_ = 0;
    bool snapSubjectBaseNextTick_ = false;
    double sweepPhase_ = 0;
    double simTime_ = 0;
    std::unique_ptr<TimerHandle> timer_;
    double lastTickTime_ = 0;
    // Clock time run by tick() that has not made a whole 1/60 s step yet.
    double unsteppedTime_ = 0;

    // Set while the tick's framing recall writes the subject settings, so that those
    // writes do not cancel the recall they belong to.
    bool inRecallStep_ = false;
    // The event behind linkLastEvent_, so the text is built only when it changes.
    std::optional<RigEvent> linkLastEventSource_;
};

}  // namespace varn
