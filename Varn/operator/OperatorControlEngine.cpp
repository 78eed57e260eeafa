// Construction, lifecycle, the model-facing operations, the draining of the input cells and
// the axis resets. The tick is in OperatorControlTick.cpp, its publication in
// OperatorEngineOutputs.cpp, the link supervisor in OperatorLinkSupervisor.cpp, the drivers in
// OperatorDriverSupervision.cpp, the measurements and manual moves in OperatorProcedures.cpp.
#include "Varn/operator/OperatorControlEngine.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "Varn/operator/OperatorEngineConstants.hpp"
#include "core/base/Folders.hpp"
#include "core/base/Log.hpp"
#include "core/base/SerialQueue.hpp"
#include "core/calibration/Calibration.hpp"
#include "core/tracking/TiltFraming.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>

namespace varn {

namespace {

// The double just below 0.14: the engine's headroom, as the tuned behaviour has it.
const double kEngineHeadroom = std::nextafter(0.14, 0.0);

}  // namespace

std::shared_ptr<OperatorControlEngine> OperatorControlEngine::create(const ControlParams& params,
                                                                     const Kinematics& kinematics,
                                                                     const VirtualRig& virtualRig,
                                                                     double physicalMaxAccel, double tiltLimitDegrees)
{
    return create(params, kinematics, virtualRig, physicalMaxAccel, tiltLimitDegrees, Options{});
}

std::shared_ptr<OperatorControlEngine> OperatorControlEngine::create(const ControlParams& params,
                                                                     const Kinematics& kinematics,
                                                                     const VirtualRig& virtualRig,
                                                                     double physicalMaxAccel, double tiltLimitDegrees,
                                                                     Options options)
{
    auto engine = std::make_shared<OperatorControlEngine>(Tag{}, params, kinematics, virtualRig, physicalMaxAccel,
                                                          tiltLimitDegrees, std::move(options));
    // The first backend is the built-in emulation, built once the engine is shared (its
    // gate holds the engine weakly).
    engine->rebuildBackend(kinematics.stepsPerDegree, kinematics.tiltStepsPerDegree, physicalMaxAccel,
                           tiltLimitDegrees);
    return engine;
}

OperatorControlEngine::OperatorControlEngine(Tag, const ControlParams& params, const Kinematics& kinematics,
                                             const VirtualRig& virtualRig, double physicalMaxAccel,
                                             double tiltLimitDegrees, Options options)
    : loopQueue_(options.loopQueue ? std::move(options.loopQueue) : std::make_shared<SerialQueue>(queueName)),
      portQueue_(options.portQueue ? std::move(options.portQueue) : std::make_shared<SerialQueue>(portQueueName)),
      clock_(options.clock ? *options.clock : SystemClock::shared()),
      deviceExists_(std::move(options.deviceExists)),
      makePort_(std::move(options.makePort)),
      telemetryRecorder_(options.telemetryRecorder ? std::move(options.telemetryRecorder)
                                                   : LoopTelemetryRecorder::create()),
      emergencyStop_(options.emergencyStop ? std::move(options.emergencyStop)
                                           : std::make_shared<EmergencyStopLatch>()),
      rigClaim_(options.rigClaim ? std::move(options.rigClaim) : std::make_shared<RigClaim>()),
      dataFolder_(options.dataFolder.empty() ? folders::kelvoDataDir() : std::move(options.dataFolder)),
      fileQueue_(std::move(options.fileQueue)),
      emulationDelayTicks_(options.emulationDelayTicks),
      backendPhysicalMaxAccel_(physicalMaxAccel),
      backendTiltLimitDegrees_(tiltLimitDegrees),
      params_(params),
      kinematics_(kinematics),
      virtualRig_(virtualRig),
      headingIntegrator_(0, std::max(0.0, (virtualRig.camHFOV - virtualRig.cropFOV) / 2)),
      smoothTracker_(SmoothTrackerConfig{}),
      tiltSmoothTracker_(SmoothTrackerConfig::forHalfFov(5.7, 0.35, kTiltActuatorDelaySec)),
      visionDelayConditioner_(VisionDelayConditionerConfig{}),
      fovRun_((dataFolder_ / fovSamplesFileName).string()),
      latencyRun_((dataFolder_ / latencySamplesFileName).string())
{
    takeFacts();
    crownTarget_.current = kCrownRest;
    crownTarget_.sizeSeeded = false;
    telemetryBuffer_.reserve(telemetryCap + 1);
    pendingTraceRows_.reserve(2 * readoutEvery);
    smoothTracker_.config = panTrackerConfig();
    smoothTracker_.reset();
}

OperatorControlEngine::~OperatorControlEngine()
{
    timer_.reset();
    // The same close routine as every other close: the rig is told to stand still first.
    closeRealTransport();
}

// ---- Operations that write cells directly ----

void OperatorControlEngine::enqueueLinkCommand(const LinkCommand& command)
{
    pendingLinkCommandsBox.withLock([&](std::vector<LinkCommand>& queue) { queue.push_back(command); });
}

void OperatorControlEngine::setPersistedAngles(std::optional<double> panDeg, std::optional<double> tiltDeg)
{
    if (panDeg && tiltDeg) {
        persistedAnglesBox.set(std::pair{*panDeg, *tiltDeg});
    } else {
        persistedAnglesBox.set(std::nullopt);
    }
}

void OperatorControlEngine::updateRigGeometry(const Kinematics& kinematics, const VirtualRig& virtualRig,
                                              double physicalMaxAccel, double tiltLimitDegrees)
{
    postToLoopQueue([kinematics, virtualRig, physicalMaxAccel, tiltLimitDegrees](OperatorControlEngine& e) {
        e.virtualRig_ = virtualRig;
        e.adoptFieldOfView(kinematics.hfovDegrees);
        e.kinematics_ = kinematics;
        // Judged against the scale the link runs at, whatever else reached the engine first.
        const bool stepsChanged = kinematics.stepsPerDegree != e.linkClient_->panStepsPerDegree() ||
                                  kinematics.tiltStepsPerDegree != e.linkClient_->tiltStepsPerDegree();
        const bool limitsChanged = physicalMaxAccel != e.backendPhysicalMaxAccel_ ||
                                   tiltLimitDegrees != e.backendTiltLimitDegrees_;
        e.backendPhysicalMaxAccel_ = physicalMaxAccel;
        e.backendTiltLimitDegrees_ = tiltLimitDegrees;
        if (!stepsChanged && !limitsChanged) return;
        // A reopened real rig is a new connection: the close routine, then a handshake and a
        // settled position before anything moves, as after any reconnect.
        e.link_.reopen(e.simTime_, 0);
        e.rebuildForLink();
        if (e.link_.realRig()) e.connectRealRig();
    });
}

// ---- Posted operations ----

void OperatorControlEngine::postToLoopQueue(std::function<void(OperatorControlEngine&)> work)
{
    loopQueue_->postWeak<OperatorControlEngine>(weak_from_this(), std::move(work));
}

void OperatorControlEngine::start()
{
    postToLoopQueue([](OperatorControlEngine& e) { e.startTimer(); });
}

void OperatorControlEngine::stop()
{
    auto self = shared_from_this();
    loopQueue_->post([self] { self->stopOnLoop(); });
}

void OperatorControlEngine::stopOnTerminate()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto self = shared_from_this();
    loopQueue_->post([self, done] {
        self->releaseDrivers();
        // The port queue signals once the port is closed (at once when none is open); the
        // close is preceded by a zero velocity line.
        self->closeRealTransport([done] { done->set_value(); });
    });
    // The outcome of the wait is not used: termination goes on after 2 s in any case.
    finished.wait_for(std::chrono::seconds(2));
}

// ---- Lifecycle on the loop queue ----

void OperatorControlEngine::startTimer()
{
    if (timer_) return;
    takeFacts();
    lastTickTime_ = clock_.monotonicSec();
    const double limit = std::max(0.0, (virtualRig_.camHFOV - virtualRig_.cropFOV) / 2);
    headingIntegrator_.setLimitDeg(limit);
    double heading = std::fmod(rigPanAngleDeg_, 360.0);
    if (heading > 180) heading -= 360;
    if (heading <= -180) heading += 360;
    headingIntegrator_.reset(std::clamp(heading, -limit, limit));
    virtualHeadingDeg_ = headingIntegrator_.headingDeg();
    lastRigActivityTime_ = simTime_;
    // Whatever perception left in the vision cell is from before this start: it never steers.
    // A new frame is needed before anything is tracked.
    visionBox.withLock([&](const VisionInput& v) {
        lastVisionFrameTime_ = v.result.timing ? v.result.timing->framePTS : v.result.observation.timestamp;
    });
    lastVisionChangeTime_ = -std::numeric_limits<double>::infinity();
    // Nor does the control state it left (a lost subject's search nudge): both axes start at rest.
    resetPanAxis();
    resetTiltAxis();
    // A target selected while the session was stopped is connected now.
    if (stoppedBySession_) {
        stoppedBySession_ = false;
        if (targetForNextStart_ && *targetForNextStart_ != link_.target()) selectTarget(*targetForNextStart_);
        targetForNextStart_.reset();
    }
    std::weak_ptr<OperatorControlEngine> weak = weak_from_this();
    timer_ = loopQueue_->scheduleRepeating(0, 1.0 / hz, 0.001, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void OperatorControlEngine::stopOnLoop()
{
    timer_.reset();
    zeroHeldJogs();
    releaseDrivers();
    // The port is handed over (a zero velocity line, then the close) and the real rig
    // forgotten: the next session connects whatever is selected when it starts.
    forgetRealRig();
    stoppedBySession_ = true;
    if (!recordingBox.get()) return;
    if (!pendingTraceRows_.empty()) {
        telemetryRecorder_->append(pendingTraceRows_);
        pendingTraceRows_.clear();
    }
    telemetryRecorder_->stop();
    recordingBox.set(false);
}

void OperatorControlEngine::armTrace(std::optional<std::filesystem::path> path)
{
    postToLoopQueue([path = std::move(path)](OperatorControlEngine& e) {
        if (!e.pendingTraceRows_.empty()) {
            if (e.recordingBox.get()) e.telemetryRecorder_->append(e.pendingTraceRows_);
            e.pendingTraceRows_.clear();
        }
        if (path) {
            e.telemetryRecorder_->start(*path);
        } else {
            e.telemetryRecorder_->stop();
        }
        e.recordingBox.set(path.has_value());
    });
}

// ---- Draining the inputs ----

SmoothTrackerConfig OperatorControlEngine::panTrackerConfig() const
{
    SmoothTrackerConfig c = SmoothTrackerConfig::panPreset(backendPhysicalMaxAccel_);
    c.halfFovDeg = SmoothTrackerConfig::panReferenceHalfFovDeg;
    c.visionDelaySec = liveVisionDelaySec_;
    c.processAccelStd = smoothConfig_.q;
    c.naturalFreqHz = smoothConfig_.fn;
    c.dampingZeta = smoothConfig_.zeta;
    c.vMaxDegPerSec = Calibration::defaults().panMaxSlewDegPerSec;
    c.deadbandEnterDeg = smoothConfig_.dbEnterDeg;
    c.deadbandExitDeg = smoothConfig_.dbExitDeg;
    c.predictHorizonScale = smoothConfig_.ph;
    c.leadRoomMaxNormalized = smoothConfig_.leadRoomMax;
    return c.scaledForHalfFov(kinematics_.hfovDegrees * 0.5);
}

void OperatorControlEngine::drainPendingInputs()
{
    if (auto p = pendingParamsBox.take()) params_ = *p;
    if (auto k = pendingKinematicsBox.take()) adoptFieldOfView(k->hfovDegrees);
    if (auto s = smootherTunablesBox.take()) {
        observationSmoother_.setMinCutoff(std::max(0.001, s->minCutoff));
        observationSmoother_.setMaxStepPerFrame(s->maxStepPerFrame > 0 ? s->maxStepPerFrame : 0);
    }
    estimatorConfig_ = estimatorConfigBox.get();
    smoothConfig_ = smoothConfigBox.get();
    smoothTracker_.config = panTrackerConfig();
    if (smoothConfig_.on && !smoothWasOn_) smoothTracker_.reset();
    smoothWasOn_ = smoothConfig_.on;

    sendLinkCommands();
}

void OperatorControlEngine::sendLinkCommands()
{
    // Swapped out keeping both buffers' capacity; the tick's facts are taken after, so a
    // command queued after a change of the stop is decided with that change (the stop changes
    // first), and so is every other question of this tick.
    pendingLinkCommandsBox.withLock([&](std::vector<LinkCommand>& queue) { std::swap(queue, linkCommandScratch_); });
    takeFacts();
    for (const LinkCommand& c : linkCommandScratch_) {
        // Each goes through the link client's gate: an enable asked for while the rig may not
        // be powered (not known yet, emergency-stopped, released for a re-zero, parked) is
        // dropped; the enable re-assert powers the drivers once that ends.
        switch (c.kind) {
        case LinkCommand::Kind::enable:
            if (c.on) {
                linkClient_->setEnabled(true);
            } else {
                releaseDrivers();
            }
            break;
        case LinkCommand::Kind::setPosition: linkClient_->setPosition(c.panSteps, c.tiltSteps); break;
        case LinkCommand::Kind::eStop:
            linkClient_->eStop();
            // Nothing the operator was jogging carries over the stop.
            panJog_.stopAll();
            tiltJog_.stopAll();
            break;
        case LinkCommand::Kind::clear: linkClient_->clearEStop(); break;
        case LinkCommand::Kind::home: linkClient_->home(); break;
        }
    }
    linkCommandScratch_.clear();
}

void OperatorControlEngine::adoptFieldOfView(double hfovDegrees)
{
    if (hfovDegrees != kinematics_.hfovDegrees || std::isnan(hfovDegrees) || std::isnan(kinematics_.hfovDegrees)) {
        fovRun_.resetStaleDetector();
    }
    kinematics_.hfovDegrees = hfovDegrees;
}

void OperatorControlEngine::resetPanAxis()
{
    smoothTracker_.reset();
    loop_->resetPan();
    panJog_.clearMoves();
}

void OperatorControlEngine::resetTiltAxis()
{
    tiltSmoothTracker_.reset();
    loop_->resetTilt();
    tiltClippedRecovery_.reset();
    tiltCloseGuard_.reset();
    tiltJog_.clearMoves();
    tiltRecoveryFrozenBias_.reset();
    tiltIntentCarriedAcrossLossDeg_ = 0;
    tiltIntentPrevBiasWhileLost_ = std::numeric_limits<double>::quiet_NaN();
}

double OperatorControlEngine::tiltTargetY(const SubjectObservation& obs, double crown) const
{
    const double bias = tiltFramingBiasBox.get();
    double target;
    if (!obs.headY) {
        target = TiltFraming::headroomTargetY(obs.locked, obs.centerY, obs.height, kEngineHeadroom,
                                              TiltFraming::minHeadroomBoxHeight);
    } else {
        target = obs.centerY;
        if (std::isfinite(*obs.headY) && obs.locked) {
            target = std::min(1.0, std::max(0.0, std::max(0.0, *obs.headY) - crown + 0.5));
        }
    }
    const double rest = 0.5 + 0.5 * std::clamp(bias, -0.4, 0.4);
    const double capped =
        TiltFraming::capTargetWhenTopClipped(obs.headY.has_value(), target, obs.centerY, obs.height, rest, 0.005, 0.995);
    const double a = tiltCloseGuard_.authority();
    return a < 1 ? rest + a * (capped - rest) : capped;
}

void OperatorControlEngine::writeDataFile(const char* name, std::string text)
{
    static const log::Logger logger("operator", "engine");
    if (!fileQueue_) fileQueue_ = std::make_shared<SerialQueue>("operator.files.writer");
    fileQueue_->post([folder = dataFolder_, path = dataFolder_ / name, text = std::move(text)] {
        std::string error;
        if (!folders::ensurePrivateDir(folder, &error) || !files::writeAtomically(path, text, &error)) {
            logger.warning("could not write " + path.string() + ": " + error);
        }
    });
}

bool OperatorControlEngine::deviceExists(const std::string& path) const
{
    if (deviceExists_) return deviceExists_(path);
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace varn
