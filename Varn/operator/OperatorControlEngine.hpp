// The live camera-operator loop: 60 times a second it joins the newest perception result,
// the operator's inputs and the tracking core into one pan and one tilt velocity for the rig,
// supervises the rig link (handshake, fallback to the built-in emulation, reconnection,
// staleness) and the drivers, runs the measurement procedures and manual moves, and
// publishes a loop output, readouts, telemetry and loop-trace rows.
//
// Threads: everything the engine owns runs on its loop queue "operator.control.loop",
// except its cells. Input cells are written by the operator model (main thread) and by
// perception (vision queue) and read by the tick; the output cell is written by the tick and
// read by the interface; handler cells hold the model's closures, called on the loop queue
// after the cell's lock is released. Model-facing procedures are posted onto the loop queue
// holding the engine weakly. Opening and closing a serial port run on the port queue
// "rig.serial.port", file writes on writer queues: the loop never waits for a device or a disk.
//
// Build with create(); the engine must be shared (posted work holds it weakly).
#pragma once

#include "Varn/diagnostics/LoopTelemetryRecorder.hpp"
#include "Varn/operator/AxisJog.hpp"
#include "Varn/operator/EngineEvents.hpp"
#include "Varn/operator/EngineInputs.hpp"
#include "Varn/operator/FovCalibrationRun.hpp"
#include "Varn/operator/HeldJogCell.hpp"
#include "Varn/operator/LatencyStepRun.hpp"
#include "Varn/operator/LinkCommand.hpp"
#include "Varn/operator/LoopOutput.hpp"
#include "Varn/operator/OperatorReadout.hpp"
#include "Varn/operator/RigLinkLifecycle.hpp"
#include "Varn/serial/QueuedSerialPort.hpp"
#include "Varn/serial/RigConnectionTarget.hpp"
#include "VarnDiagnosticsCore/LatencyWindow.hpp"
#include "VarnDiagnosticsCore/TelemetryTraceRow.hpp"
#include "core/base/Clock.hpp"
#include "core/base/LockedCell.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/control/AxisMotionGate.hpp"
#include "core/control/ControlLoop.hpp"
#include "core/control/ControlParams.hpp"
#include "core/control/HeadingHistory.hpp"
#include "core/control/HeadingIntegrator.hpp"
#include "core/control/Kinematics.hpp"
#include "core/control/VirtualRig.hpp"
#include "core/control/VisionDelayConditioner.hpp"
#include "core/perception/CommandedRigMotion.hpp"
#include "core/rig/EmergencyStopLatch.hpp"
#include "core/rig/RigClaim.hpp"
#include "core/rig/RigGate.hpp"
#include "core/rig/SerialLinkClient.hpp"
#include "core/rig/SerialMotorBackend.hpp"
#include "core/tracking/CrownTargetTracker.hpp"
#include "core/tracking/ObservationSmoother.hpp"
#include "core/tracking/SmoothTracker.hpp"
#include "core/tracking/SubjectStateEstimator.hpp"
#include "core/tracking/TiltClippedRecovery.hpp"
#include "core/tracking/TiltCloseRangeGuard.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varn {

class OperatorControlEngine : public std::enable_shared_from_this<OperatorControlEngine> {
public:
    static constexpr double hz = 60;
    static constexpr int readoutEvery = 5;
    static constexpr std::size_t telemetryCap = 360;
    static constexpr std::size_t headingHistoryCap = 90;
    static constexpr const char* queueName = "operator.control.loop";
    static constexpr const char* portQueueName = "rig.serial.port";

    // A vision result whose frame time has not changed for this long no longer counts as a
    // view of the subject: a frozen or unplugged camera must not keep the rig moving.
    static constexpr double visionStaleAfterSec = 0.5;
    static constexpr const char* fovSamplesFileName = "fov-calibration-samples.csv";
    // Why a field-of-view calibration on the built-in rig emulation measured nothing.
    static constexpr const char* fovOnEmulationReason = FovCalibrationRun::onEmulationReason;
    static constexpr const char* latencySamplesFileName = "latency-step-test.csv";

    struct Options {
        std::shared_ptr<TaskQueue> loopQueue;  // default: SerialQueue "operator.control.loop"
        std::shared_ptr<TaskQueue> portQueue;  // default: SerialQueue "rig.serial.port"
        const Clock* clock = nullptr;          // host clock; default the system clock; must outlive the engine
        std::shared_ptr<LoopTelemetryRecorder> telemetryRecorder;  // default: a new recorder
        // Whether a serial device node exists; default: a filesystem check of the exact path.
        std::function<bool(const std::string& path)> deviceExists;
        // Builds the transport for a serial target; default: a PosixSerialTransport.
        QueuedSerialPort::MakePort makePort;
        // Where the measurement samples are written, and the queue that writes them; default
        // the Kelvo data folder and a SerialQueue "operator.files.writer".
        std::filesystem::path dataFolder;
        std::shared_ptr<TaskQueue> fileQueue;
        // The built-in emulation's round trip in ticks (1: answers within the tick).
        int emulationDelayTicks = 1;
        // The operator's emergency stop shared with the models and the tuning simulator;
        // default: one of the engine's own.
        std::shared_ptr<EmergencyStopLatch> emergencyStop;
        // The claim on the real rig shared with the tuning simulator; default: one of the
        // engine's own. A serial rig's port opens only once the engine holds it, and it is let
        // go once the port is closed.
        std::shared_ptr<RigClaim> rigClaim;
    };

    // params: pan control parameters; physicalMaxAccel and tiltLimitDegrees from the rig
    // calibration. The engine starts on the built-in rig emulation, without a timer.
    static std::shared_ptr<OperatorControlEngine> create(const ControlParams& params, const Kinematics& kinematics,
                                                         const VirtualRig& virtualRig, double physicalMaxAccel,
                                                         double tiltLimitDegrees);
    static std::shared_ptr<OperatorControlEngine> create(const ControlParams& params, const Kinematics& kinematics,
                                                         const VirtualRig& virtualRig, double physicalMaxAccel,
                                                         double tiltLimitDegrees, Options options);
    ~OperatorControlEngine();

    OperatorControlEngine(const OperatorControlEngine&) = delete;
    OperatorControlEngine& operator=(const OperatorControlEngine&) = delete;

    // ---- Input cells: written by the model (any thread), read by the tick. ----
    PendingCell<ControlParams> pendingParamsBox;
    // Only its field of view is taken: the steps per degree come with updateRigGeometry.
    PendingCell<Kinematics> pendingKinematicsBox;
    PendingCell<SmootherTunables> smootherTunablesBox;
    LockedCell<EstimatorConfig> estimatorConfigBox;
    LockedCell<SmoothTrackerConfigLive> smoothConfigBox;
    LockedCell<std::vector<LinkCommand>> pendingLinkCommandsBox;
    LockedCell<bool> trackingEnabledBox{true};
    LockedCell<bool> usingPhysicalRigBox{false};
    LockedCell<bool> panDirectionInvertedBox{false};
    LockedCell<double> tiltFramingBiasBox{0.0};  // normalised; the tick limits it to +-0.4
    LockedCell<bool> panMotorEnabledBox{true};
    LockedCell<bool> tiltMotorEnabledBox{true};
    LockedCell<bool> tiltTrackingEnabledBox{true};
    HeldJogCell manualJogVelBox;                        // held pan jog, deg/s; refresh every 250 ms
    HeldJogCell manualTiltJogVelBox;                    // held tilt jog, deg/s; refresh every 250 ms
    LockedCell<double> manualJogStepQueueBox{0.0};      // queued pan degrees (add to it)
    LockedCell<double> manualTiltJogStepQueueBox{0.0};  // queued tilt degrees (add to it)
    LockedCell<std::optional<double>> idleParkTimeoutSecBox{1800.0};
    LockedCell<bool> rigActivityBumpBox{false};  // one-shot; taken by the tick
    LockedCell<bool> manualRezeroHoldBox{false};
    LockedCell<std::optional<std::pair<double, double>>> persistedAnglesBox;  // (panDeg, tiltDeg)
    LockedCell<bool> recordingBox{false};
    LockedCell<VisionInput> visionBox{VisionInput::initial()};

    // ---- Output cell: written by the tick, read by the interface. ----
    LockedCell<LoopOutput> outputBox;

    // ---- Handler cells: installed by the model, called on the loop queue. ----
    HandlerCell<const OperatorReadout&> readoutHandlerBox;
    HandlerCell<const std::vector<OperatorTelemetrySample>&> telemetryHandlerBox;
    HandlerCell<const LoopLogEvent&> logHandlerBox;
    HandlerCell<const FovCalibrationEvent&> fovEventHandlerBox;
    HandlerCell<const LatencyTestEvent&> latencyEventHandlerBox;
    HandlerCell<const RestoredPositionEvent&> restoreHandlerBox;
    HandlerCell<bool> parkedHandlerBox;
    HandlerCell<const CommandedRigMotion&> rigMotionHandlerBox;

    // The emergency stop (latch and drivers' lock-out): the one copy, read once per tick.
    EmergencyStopLatch& emergencyStop() const { return *emergencyStop_; }

    // The loop-trace recorder; the model starts and stops it, the engine feeds it rows.
    const std::shared_ptr<LoopTelemetryRecorder>& telemetryRecorder() const { return telemetryRecorder_; }

    // ---- Operations that write cells directly (any thread). ----
    void enqueueLinkCommand(const LinkCommand& command);
    // Stores the pair, or nothing when either angle is absent.
    void setPersistedAngles(std::optional<double> panDeg, std::optional<double> tiltDeg);
    // The one way a calibration reaches the engine: posted whole. A change of the steps per
    // degree, the acceleration or the tilt limit reconnects the rig (the close routine, a
    // new link, its handshake and restore decision, as after any reconnect).
    void updateRigGeometry(const Kinematics& kinematics, const VirtualRig& virtualRig, double physicalMaxAccel,
                           double tiltLimitDegrees);

    // ---- Operations posted onto the loop queue (engine held weakly). ----
    void postToLoopQueue(std::function<void(OperatorControlEngine&)> work);
    void start();
    void setConnectionTarget(const RigConnectionTarget& target);
    void reconnectNow();
    void startFovCalibration();
    void cancelFovCalibration();
    void setFovExtraLag(double seconds);
    void startLatencyTest();
    void cancelLatencyTest();
    void movePanTo(double angleDeg, double rateDegPerSec);
    // Arms the loop trace into a new file at `path`, or disarms it (none), in tick order: the
    // rows of the trace that ends are handed to the recorder before it stops, and rows never
    // reach a later trace.
    void armTrace(std::optional<std::filesystem::path> path);
    void moveTiltTo(double angleDeg, double rateDegPerSec);

    // Posted holding the engine strongly: timer off, drivers off, port closed, trace flushed.
    void stop();
    // The application's will-terminate handler (main thread): drivers off and port closed
    // on the loop queue, waiting at most 2 s for it.
    void stopOnTerminate();

    // ---- Loop queue only: the tick and what tests and tools read. ----
    // One control tick at host time nowSec (the timer passes the clock's time).
    void tickAt(double nowSec);
    void tick();

    TaskQueue& loopQueue() { return *loopQueue_; }
    double simTime() const { return simTime_; }
    bool isTimerRunning() const { return timer_ != nullptr; }
    const RigConnectionTarget& connectionTarget() const { return link_.target(); }
    const RigLinkLifecycle& link() const { return link_; }
    const std::shared_ptr<SerialMotorBackend>& backend() const { return backend_; }
    const std::shared_ptr<SerialLinkClient>& linkClient() const { return linkClient_; }
    const ControlLoop& controlLoop() const { return *loop_; }
    const ControlParams& params() const { return params_; }
    const Kinematics& kinematics() const { return kinematics_; }
    const VirtualRig& virtualRig() const { return virtualRig_; }
    const SubjectObservation& observation() const { return observation_; }
    double panVelocityCommand() const { return panVelocityCommand_; }
    double virtualHeadingDeg() const { return virtualHeadingDeg_; }
    double rigPanAngleDeg() const { return rigPanAngleDeg_; }
    double rigTiltAngleDeg() const { return rigTiltAngleDeg_; }
    bool handshakePending() const { return link_.handshakePending(); }
    bool handshakeOK() const { return link_.handshakeOK(); }
    double handshakeDeadline() const { return link_.handshakeDeadline(); }
    bool linkStaleNow() const { return linkStaleNow_; }
    bool linkTransportFailed() const { return linkTransportFailed_; }
    const std::optional<RigConnectionTarget>& fallbackRealTarget() const { return link_.lostTarget(); }
    const SerialReconnectPolicy& reconnectPolicy() const { return link_.reconnectPolicy(); }
    bool visionStale() const { return visionStale_; }
    const SmoothTracker& panSmoothTracker() const { return smoothTracker_; }
    const SmoothTracker& tiltSmoothTracker() const { return tiltSmoothTracker_; }
    double liveVisionDelaySec() const { return liveVisionDelaySec_; }
    const std::vector<OperatorTelemetrySample>& telemetryBuffer() const { return telemetryBuffer_; }
    std::size_t pendingTraceRowCount() const { return pendingTraceRows_.size(); }
    bool driversParked() const { return driversParked_; }
    // Why the rig may not move now (none: it may), as of the last tick.
    const std::optional<std::string>& motionHeldReason() const { return motionHeldReason_; }
    // The restore decision of the current real-rig connection is taken.
    bool restoreDecided() const { return link_.restoreDecided(); }
    const std::optional<std::pair<double, double>>& lastHealthyAngles() const { return lastHealthyAngles_; }
    bool fovCalibrationRunning() const { return fovRun_.running(); }
    bool latencyTestRunning() const { return latencyRun_.running(); }
    double fovMeasuredExtraLagSec() const { return fovRun_.extraLagSec(); }
    const std::optional<double>& panMoveTargetDeg() const { return panJog_.targetDeg(); }
    const std::optional<double>& tiltMoveTargetDeg() const { return tiltJog_.targetDeg(); }
    double panMoveRateDegPerSec() const { return panJog_.rateDegPerSec(); }
    double tiltMoveRateDegPerSec() const { return tiltJog_.rateDegPerSec(); }
    double manualJogStepRemainingDeg() const { return panJog_.remainingDeg(); }
    double manualTiltJogStepRemainingDeg() const { return tiltJog_.remainingDeg(); }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }

    // The tilt target y (0 top, 1 bottom) for an observation and crown target.
    double tiltTargetY(const SubjectObservation& obs, double crown) const;
    // The virtual heading at engine time t.
    double headingAt(double t) const { return headingHistory_.headingAt(t, virtualHeadingDeg_); }

private:
    struct Tag {};

public:
    OperatorControlEngine(Tag, const ControlParams& params, const Kinematics& kinematics, const VirtualRig& virtualRig,
                          double physicalMaxAccel, double tiltLimitDegrees, Options options);

private:
    // What one tick computes and the publication steps read.
    struct TickFrame;

    // Lifecycle (loop queue).
    void startTimer();
    void stopOnLoop();

    // ---- The tick: decide, command, supervise (OperatorControlTick.cpp). ----
    // Clock, link health, inputs and queued commands (the tick's facts taken with them),
    // switches, motion gates, heading.
    TickFrame beginTick(double now);
    // Procedures and jogs, vision, tracking: what each axis is asked for.
    void decide(TickFrame& f);
    // The gate's verdict and the control loop: what goes to the rig.
    void command(TickFrame& f);
    // What the commands feed back: perception's prediction, jog steps, lead, measurements.
    void afterCommand(TickFrame& f);
    // Link events, handshake, retries, the restore decision, the drivers
    // (OperatorLinkSupervisor.cpp).
    void supervise(bool tracking);

    // Tick steps.
    void drainPendingInputs();
    void sendLinkCommands();
    // A new stored field of view; a changed one restarts the stale detector.
    void adoptFieldOfView(double hfovDegrees);
    SmoothTrackerConfig panTrackerConfig() const;
    void gateAxes(TickFrame& f);
    void integrateHeading(TickFrame& f);
    void stepProcedures(TickFrame& f);
    void claimAxes(TickFrame& f);
    void resetPanAxis();
    void resetTiltAxis();
    void readVision(TickFrame& f, double now);
    void readLatencies(const VisionResult& result, double now, double dt);
    void frameTilt(TickFrame& f);
    void stepPan(TickFrame& f);
    SubjectObservation estimatePan(TickFrame& f);
    SubjectObservation controlFromSmoothed(const TickFrame& f, double centerX) const;
    SubjectObservation controlNotLocked() const;
    static double panAnchor(const TickFrame& f, const SubjectObservation& obs);
    std::optional<double> measureWideFrameSubjectSpeed(const TickFrame& f);
    void updateLeadAndSubjectSpeed(const TickFrame& f);
    void stepTilt(TickFrame& f);
    void selectCommands(TickFrame& f);
    void boundPanToTravel(const TickFrame& f);
    bool windowStoppedAtTravelEnd(const TickFrame& f) const;
    void handOffRigMotion(const TickFrame& f);
    void logLockEdges();

    // Outputs.
    void publish(const TickFrame& f);
    LoopOutput buildOutput(const TickFrame& f) const;
    TelemetryTraceRow buildTraceRow(const TickFrame& f) const;
    void traceLoopColumns(TelemetryTraceRow& r, const TickFrame& f) const;
    void tracePanTuningColumns(TelemetryTraceRow& r, const TickFrame& f) const;
    void traceTiltColumns(TelemetryTraceRow& r, const TickFrame& f) const;
    void traceLatencyColumns(TelemetryTraceRow& r) const;
    OperatorReadout buildReadout(const TickFrame& f) const;
    OperatorReadout::State readoutState(const TickFrame& f) const;
    OperatorReadout::Motion readoutMotion(const TickFrame& f) const;
    OperatorReadout::Link readoutLink() const;
    OperatorReadout::Latency readoutLatency() const;
    void publishReadout(const TickFrame& f);

    // ---- Link supervision (OperatorLinkSupervisor.cpp). ----
    void emitLog(OperatorLogKind kind, std::string message);
    // A target chosen by the operator (or the emulation, when a session stops).
    void selectTarget(const RigConnectionTarget& target);
    void rebuildBackend(double panStepsPerDegree, double tiltStepsPerDegree, double maxAccel, double tiltLimit);
    void rebuildForLink();
    // A new connection to the real rig: pinged at once, its position to be settled afresh.
    void connectRealRig();
    void onPortOpenResult(bool opened);
    bool superviseLinkHealth();
    // A real rig that turned its drivers off unasked (a board that rebooted behind a link that
    // never went quiet for long) is handshaken and restored again before anything moves.
    void watchForDroppedDrivers();
    void reportLinkEvents();
    void checkHandshake();
    void onRigAnswered();
    void fallBackToEmulation();
    void retrySerialPort();
    // Hands the real port over: one zero velocity line first, then the close (drained of
    // what was written) on the port queue; the port's hold on the rig claim goes once the
    // port is closed.
    void closeRealTransport(std::function<void()> closed = nullptr);
    // Opens the real rig's port once the claim on the rig is the engine's (the other mode lets
    // go once its own close has finished); asked again every tick until it is.
    void openWhenClaimed();
    bool deviceExists(const std::string& path) const;
    // A session stop leaves the engine on the emulation, the real rig forgotten: the next
    // session connects what is selected then.
    void forgetRealRig();
    // Every disable the engine sends goes through here.
    void releaseDrivers();

    // ---- The facts the gate decides every rig command on (RigGate). ----
    // What the rig is this tick: what others decide (the stop and its lock-out, the re-zero
    // hold asked for, the claim) and what the rig reported (its drivers on) as taken once at
    // the tick's start, after the link's health and the operator's queued commands, so every
    // question of the tick is answered from the same reading; and the engine's own steps on
    // the link and the drivers (the link phase it moves, its restore decision, its parking),
    // which change only by the tick's own steps, each seen by the questions that follow it.
    RigFacts rigFacts() const;
    // The verdict on a command kind now.
    RigHold verdict(RigCommandKind kind) const { return RigGate::decide(rigFacts(), kind); }
    // Hands the link client the gate over these facts; every send and resend asks it.
    void installGate(SerialLinkClient& client);
    // Takes the tick's reading of what others decide and the rig reported: once per tick.
    void takeFacts();
    // Tells the operator once why tracking cannot move a rig that is being connected.
    void reportMotionHeld(bool tracking);

    // ---- Driver supervision and restored position (OperatorDriverSupervision.cpp). ----
    void restoreRigPosition();
    // Follows the restore decision of a real rig: a set-position awaiting the rig's
    // confirmation (or the end of its emergency stop), the restored-position prompt.
    void superviseRestoreDecision();
    // Every tick: the re-zero hold, activity and idle parking, the drivers' power.
    void superviseDrivers(bool trackingEnabled);
    // Adopts the model's re-zero hold: rising releases the drivers, falling restores their power.
    void followRezeroHold(bool hold);
    // Whether anything this tick counts as using the rig (the bump: an operator action).
    bool rigActive(bool trackingEnabled, bool bump) const;
    // Activity: the idle time starts again, parked drivers wake.
    void noteRigActivity();
    void parkWhenIdle(bool trackingEnabled, bool hold);
    void keepReleasedForRezero();
    void reassertEnable();

    // ---- Procedures (OperatorProcedures.cpp). ----
    // Whether the rig link a procedure started on is gone (fallback, stale, re-handshake).
    bool procedureLinkLost() const;
    // Why a running procedure must end now ("E-stop engaged during " + during, ...), if it must.
    std::optional<std::string> procedureAbort(const char* during) const;
    // Why a procedure may not start now, if it may not.
    std::optional<std::string> procedureRefusal(bool otherProcedureRunning, const char* otherRunningText) const;
    bool procedureRunning() const { return fovRun_.running() || latencyRun_.running(); }
    // Writes a samples file into the data folder on the file queue.
    void writeDataFile(const char* name, std::string text);
    std::optional<double> stepFovCalibration();
    void finishFovCalibration(FovCalibrationRun::Outcome outcome);
    std::optional<double> stepLatencyTest();
    void finishLatencyTest(LatencyStepRun::Outcome outcome);
    void watchMeasurements(const TickFrame& f, double now);
    std::optional<double> stepRecall(AxisJog& jog, bool allowed, double currentDeg);
    void zeroHeldJogs();

    // ---- Fixed parts. ----
    std::shared_ptr<TaskQueue> loopQueue_;
    std::shared_ptr<TaskQueue> portQueue_;
    const Clock& clock_;
    std::function<bool(const std::string&)> deviceExists_;
    QueuedSerialPort::MakePort makePort_;
    std::shared_ptr<LoopTelemetryRecorder> telemetryRecorder_;
    std::shared_ptr<EmergencyStopLatch> emergencyStop_;
    std::shared_ptr<RigClaim> rigClaim_;
    // This engine as a holder of the claim: another engine is another holder.
    const RigClaim::Holder claimHolder_ = RigClaim::Holder::unique(RigClaim::Kind::operatorEngine);
    std::filesystem::path dataFolder_;
    std::shared_ptr<TaskQueue> fileQueue_;
    const int emulationDelayTicks_;
    std::unique_ptr<TimerHandle> timer_;

    // ---- Backend and link. ----
    std::shared_ptr<SerialMotorBackend> backend_;
    std::shared_ptr<SerialLinkClient> linkClient_;
    std::unique_ptr<ControlLoop> loop_;
    double backendPhysicalMaxAccel_;
    double backendTiltLimitDegrees_;
    RigLinkLifecycle link_;
    std::shared_ptr<QueuedSerialPort> realTransport_;
    bool portOpenAsked_ = false;  // realTransport_ holds the rig claim and its open was queued
    // The link's health as measured this tick, and since when it is lost.
    bool linkStaleNow_ = false;
    bool linkTransportFailed_ = false;
    std::optional<double> staleSince_;
    double lastStaleReportTime_ = -std::numeric_limits<double>::infinity();
    // What of the link client's reports was already told to the operator since the rebuild.
    struct LinkEventMemory {
        bool loggedFirstStatus = false;
        bool prevWatchdog = false;
        bool watchdogBaselineTaken = false;  // the connection's first status frame was seen
        std::optional<std::string> prevLastEvent;
        std::int64_t prevCommandFailureCount = 0;
    };
    LinkEventMemory linkEvents_;
    double rigPanAngleDeg_ = 0;
    double rigTiltAngleDeg_ = 0;
    std::int64_t commandedPanStepsPerSec_ = 0;
    std::optional<std::pair<double, double>> lastHealthyAngles_;
    // The restore decision of the current real-rig connection: settled once either nothing
    // was to be restored, the set-position was confirmed by the rig's status, or the operator
    // answered the restored-position prompt.
    struct RestoreState {
        bool attemptedThisConnection = false;
        // A set-position the rig has not confirmed yet (held back while the rig is
        // emergency-stopped, which refuses it), and whether it went out.
        std::optional<std::pair<std::int64_t, std::int64_t>> setPosition;
        bool setPositionSent = false;
        // The model opens its prompt for the first restore it hears of and for every
        // rebooted firmware; until its hold is seen, the answer is awaited.
        bool promptAwaited = false;
        bool eventDelivered = false;
    };
    RestoreState restore_;
    std::optional<std::string> motionHeldReason_;
    std::optional<std::string> loggedMotionHeld_;
    // This tick's reading of what others decide and the rig reported (takeFacts).
    struct TickFacts {
        EmergencyStopLatch::State stop;
        bool rezeroHold = false;  // the re-zero hold cell
        bool claimHeld = false;   // this engine holds the claim on the real rig
        bool rigPowered = false;  // the rig last reported its drivers on
    };
    TickFacts tickFacts_;
    // Stopped by a session stop: a target set meanwhile waits for the next start.
    bool stoppedBySession_ = false;
    std::optional<RigConnectionTarget> targetForNextStart_;

    // ---- Drivers. ----
    double lastRigActivityTime_ = 0;
    bool driversParked_ = false;
    double lastEnableAssertTime_ = -std::numeric_limits<double>::infinity();
    bool manualRezeroHoldActive_ = false;
    // The rig reported its drivers on while the engine kept them powered; the engine's own
    // disable has not landed yet.
    bool rigSeenEnabled_ = false;
    bool driversReleased_ = false;

    // ---- Geometry and clock. ----
    ControlParams params_;
    Kinematics kinematics_;
    VirtualRig virtualRig_;
    HeadingIntegrator headingIntegrator_;
    double lastTickTime_ = 0;
    double simTime_ = 0;
    double virtualHeadingDeg_ = 0;
    double virtualTiltDeg_ = 0;
    bool atPanLimit_ = false;
    double panVelocityCommand_ = 0;
    HeadingHistory headingHistory_{headingHistoryCap};
    AxisMotionGate panMotionGate_;
    AxisMotionGate tiltMotionGate_;
    AxisMotionGate tiltTrackingGate_;

    // ---- Tracking. ----
    SubjectObservation observation_ = SubjectObservation::centered();
    SubjectObservation smoothedVisionObs_ = SubjectObservation::centered();
    ObservationSmoother observationSmoother_{1.4, 7.0, 1.0, 0.06};
    SubjectStateEstimator subjectEstimator_{0.09, 15.0};
    EstimatorConfig estimatorConfig_;
    double prevRawCenterX_ = std::numeric_limits<double>::quiet_NaN();
    double prevRawFrameTimeX_ = std::numeric_limits<double>::quiet_NaN();
    SmoothTracker smoothTracker_;
    SmoothTrackerConfigLive smoothConfig_;
    bool smoothWasOn_ = false;
    SmoothTracker tiltSmoothTracker_;
    double prevRawCenterY_ = std::numeric_limits<double>::quiet_NaN();
    double prevRawFrameTimeY_ = std::numeric_limits<double>::quiet_NaN();
    CrownTargetTracker crownTarget_;
    TiltCloseRangeGuard tiltCloseGuard_;
    TiltClippedRecovery tiltClippedRecovery_;
    double tiltGuardPinnedBiasNet_ = 0;
    double tiltGuardPrevAuthority_ = 1.0;
    double tiltGuardPrevBias_ = std::numeric_limits<double>::quiet_NaN();
    std::optional<double> tiltRecoveryFrozenBias_;
    double tiltIntentCarriedAcrossLossDeg_ = 0;
    double tiltIntentPrevBiasWhileLost_ = std::numeric_limits<double>::quiet_NaN();
    VisionDelayConditioner visionDelayConditioner_;
    double liveVisionDelaySec_ = 0.35;
    double prevTimingFramePTS_ = std::numeric_limits<double>::quiet_NaN();
    double panLeadOffset_ = 0;
    double subjectSpeedDegPerSec_ = 0;
    // The subject's pan angle in the virtual rig's wide frame, for its speed.
    SubjectStateEstimator wideFrameSubject_{0.09, 15.0};
    double prevWideCenterX_ = std::numeric_limits<double>::quiet_NaN();
    double prevWideFrameTime_ = std::numeric_limits<double>::quiet_NaN();
    bool nudging_ = false;
    double movingLagErrEMA_ = 0;
    VisionInput visionScratch_;  // this tick's copy of visionBox
    // Stale vision: the frame time last seen and when it last changed (engine clock).
    std::optional<double> lastVisionFrameTime_;
    double lastVisionChangeTime_ = 0;
    bool visionStale_ = false;

    // ---- Outputs. ----
    LatencyWindow pixelAgeWindow_{512};
    double latPixelAgeMs_ = -1;
    double latCaptureMs_ = -1;
    double latVisQueueMs_ = -1;
    double latVisTrackMs_ = -1;
    double latVisDetectMs_ = -1;
    double latHandoffMs_ = -1;
    double latDetAgeMs_ = -1;
    int readoutTickCounter_ = 0;
    std::vector<OperatorTelemetrySample> telemetryBuffer_;
    std::vector<TelemetryTraceRow> pendingTraceRows_;
    std::vector<LinkCommand> linkCommandScratch_;
    bool prevLocked_ = false;

    // ---- Procedures and manual moves. ----
    FovCalibrationRun fovRun_;
    LatencyStepRun latencyRun_;
    // The link a running procedure started on.
    RigConnectionTarget procedureTarget_ = RigConnectionTarget::mock();
    AxisJog panJog_{AxisJog::pan, manualJogVelBox, manualJogStepQueueBox};
    AxisJog tiltJog_{AxisJog::tilt, manualTiltJogVelBox, manualTiltJogStepQueueBox};
};

}  // namespace varn
