#include "core/sim/SimulatorModel.hpp"

#include "core/base/Format.hpp"
#include "core/base/Log.hpp"
#include "core/perception/Uuid.hpp"
#include "core/sim/SimAngles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

namespace varn {

using simangles::wrap180;

namespace {

constexpr double nominalStep = 1.0 / 60.0;
// Clock intervals a rounding error short of a whole step still make one.
constexpr double stepTolerance = 1e-6;
constexpr double longestInterval = 0.25;
constexpr double swayAngularFrequency = 2.0 * std::numbers::pi * 0.3;
constexpr double errorClamp = 1.2;
constexpr double latencyCapMs = 200;
constexpr double walkRampSec = 0.4;
constexpr double smallFloor = 1e-4;
constexpr double commandThreshold = 1e-6;
constexpr double fastChangeRate = 0.1;
constexpr double leadDeadZone = 0.03;
constexpr double sendRateHz = 50;
constexpr double watchdogTimeoutSec = 0.2;
constexpr double statusRateHz = 50;
constexpr int replyDelayTicks = 1;

// Every field but the trim: a change of the trim alone keeps the active profile.
bool differsBeyondTrim(ControlParams a, ControlParams b)
{
    a.panTrim = 0;
    b.panTrim = 0;
    return !(a == b);
}

}  // namespace

SimulatorModel::SimulatorModel(SimulatorRigEnvironment& environment, std::shared_ptr<TuningProfileStore> profileStore,
                               TaskQueue* mainQueue, const Clock* clock, std::shared_ptr<TaskQueue> fileQueue)
    : environment_(environment),
      profileStore_(std::move(profileStore)),
      mainQueue_(mainQueue),
      fileQueue_(mainQueue ? std::move(fileQueue) : nullptr),
      alive_(std::make_shared<SimulatorModel*>(this)),
      clock_(clock ? clock : &SystemClock::shared())
{
    const Calibration calibration = environment_.calibration();
    const Calibration fixed = Calibration::defaults();
    backend_ = SerialMotorBackend::makeMockRig(replyDelayTicks, calibration.panStepsPerDegree,
                                               calibration.tiltStepsPerDegree, 0, watchdogTimeoutSec,
                                               fixed.panMaxAccelDegPerSec2, fixed.tiltSoftLimitDegrees, statusRateHz);
    linkClient_ = backend_->client();
    linkClient_->setGate([this](RigCommandKind kind) { return verdict(kind); });
    Kinematics k;
    k.hfovDegrees = Kinematics::defaults().hfovDegrees;
    k.stepsPerDegree = calibration.panStepsPerDegree;
    k.tiltStepsPerDegree = calibration.tiltStepsPerDegree;
    loop_ = std::make_unique<ControlLoop>(backend_, ControlParams::defaults(), ControlParams::tiltDefault(), k,
                                          SubjectObservation::centered());
    setParams(ControlParams::defaults());
    setKinematics(k);
    assign(subjectWorldAngleDeg_, subjectCenterDeg_, Field::subjectWorldAngleDeg);
    assign(walkPositionDeg_, subjectCenterDeg_, Field::walkPositionDeg);
    assign(subjectBaseDeg_, subjectCenterDeg_, Field::subjectBaseDeg);
    if (profileStore_) {
        withProfileStore(
            [](TuningProfileStore& store) {
                ProfileWork result;
                result.profiles = store.loadAll();
                return result;
            },
            [this](ProfileWork loaded) {
                assign(userProfiles_, TuningProfileNames::userList(std::move(loaded.profiles)), Field::userProfiles);
            });
    }
    if (const Scenario* pacing = Scenario::find("pacing")) applyScenario(*pacing);
}

SimulatorModel::~SimulatorModel()
{
    alive_.reset();
    // The timer's closure refers to this model; its handle goes first.
    timer_.reset();
    closeRealTransport();
}

SimulatorModel::ObserverId SimulatorModel::addObserver(Observer observer)
{
    return observers_.add(std::move(observer));
}

void SimulatorModel::removeObserver(ObserverId id) { observers_.remove(id); }

void SimulatorModel::notify(Field field) { observers_.notify(field); }

void SimulatorModel::assignSnapshot(std::optional<TuningSnapshot>& slot, std::optional<TuningSnapshot> value,
                                    Field field)
{
    const bool same = slot.has_value() == value.has_value() && (!slot || slot->id == value->id);
    if (same) return;
    slot = std::move(value);
    notify(field);
}

// ---------------------------------------------------------------------------
// Setters and change rules

void SimulatorModel::subjectSettingChanged()
{
    if (isApplyingPreset_) return;
    setActiveScenarioID(std::nullopt);
    // A recall waits for the rig to arrive; an E-stopped or dead rig never does. The
    // operator taking the subject over ends it instead of leaving it parked forever.
    if (!inRecallStep_) assign(recallTargetHeadingDeg_, std::optional<double>{}, Field::recallTargetHeadingDeg);
}

void SimulatorModel::tuningSettingChanged()
{
    if (isApplyingPreset_) return;
    setActiveProfileName(std::nullopt);
}

void SimulatorModel::setParams(const ControlParams& value)
{
    const ControlParams old = params_;
    if (!assign(params_, value, Field::params)) return;
    if (differsBeyondTrim(old, value)) tuningSettingChanged();
}

void SimulatorModel::setKinematics(const Kinematics& value)
{
    assign(kinematics_, value, Field::kinematics);
}

void SimulatorModel::setLatencyMs(double value)
{
    if (assign(latencyMs_, value, Field::latencyMs)) tuningSettingChanged();
}

void SimulatorModel::setDetectionNoiseSigma(double value)
{
    if (assign(detectionNoiseSigma_, value, Field::detectionNoiseSigma)) tuningSettingChanged();
}

void SimulatorModel::setPanTrim(double value)
{
    assign(panTrim_, value, Field::panTrim);
    trimSource_.setPanTrim(value);
}

void SimulatorModel::setMotion(SubjectMotion value)
{
    if (assign(motion_, value, Field::motion)) subjectSettingChanged();
}

void SimulatorModel::setSweepWave(SweepWave value)
{
    if (assign(sweepWave_, value, Field::sweepWave)) subjectSettingChanged();
}

void SimulatorModel::setSubjectCenterDeg(double value)
{
    if (!std::isfinite(value)) return;  // would stick in the subject's state until a re-centre
    if (assign(subjectCenterDeg_, value, Field::subjectCenterDeg)) subjectSettingChanged();
}

void SimulatorModel::setSweepAmplitudeDeg(double value)
{
    if (!std::isfinite(value)) return;  // would stick in the subject's state until a re-centre
    if (assign(sweepAmplitudeDeg_, value, Field::sweepAmplitudeDeg)) subjectSettingChanged();
}

void SimulatorModel::setSweepSpeedDegPerSec(double value)
{
    if (!std::isfinite(value)) return;  // would stick in the subject's state until a re-centre
    if (assign(sweepSpeedDegPerSec_, value, Field::sweepSpeedDegPerSec)) subjectSettingChanged();
}

void SimulatorModel::setWalkSpeedDegPerSec(double value)
{
    if (assign(walkSpeedDegPerSec_, value, Field::walkSpeedDegPerSec)) subjectSettingChanged();
}

void SimulatorModel::setWalkSpanDeg(double value)
{
    if (assign(walkSpanDeg_, value, Field::walkSpanDeg)) subjectSettingChanged();
}

void SimulatorModel::setSwayAmplitudeDeg(double value)
{
    if (!assign(swayAmplitudeDeg_, value, Field::swayAmplitudeDeg)) return;
    if (isApplyingPreset_) return;
    setActiveScenarioID(std::nullopt);
    setActiveProfileName(std::nullopt);
}

void SimulatorModel::setManualLost(bool value)
{
    if (assign(manualLost_, value, Field::manualLost)) subjectSettingChanged();
}

void SimulatorModel::setOcclusionZoneEnabled(bool value)
{
    if (assign(occlusionZoneEnabled_, value, Field::occlusionZoneEnabled)) subjectSettingChanged();
}

void SimulatorModel::setOcclusionCenterDeg(double value)
{
    if (assign(occlusionCenterDeg_, value, Field::occlusionCenterDeg)) subjectSettingChanged();
}

void SimulatorModel::setOcclusionHalfWidthDeg(double value)
{
    if (assign(occlusionHalfWidthDeg_, value, Field::occlusionHalfWidthDeg)) subjectSettingChanged();
}

// ---------------------------------------------------------------------------
// Lifecycle

void SimulatorModel::start()
{
    if (timer_) return;
    assign(isRunning_, true, Field::isRunning);
    if (environment_.targetIsSerial()) rebuildRig();
    assign(lastTickTime_, clock_->monotonicSec(), Field::lastTickTime);
    if (mainQueue_) {
        // The handle is the model's own: destroying the model cancels the timer before
        // the closure could see a released model.
        timer_ = mainQueue_->scheduleRepeating(1.0 / hz, 1.0 / hz, 0.001, [this] { tick(); });
        notify(Field::timer);
    }
}

void SimulatorModel::stop()
{
    if (timer_) {
        timer_.reset();
        notify(Field::timer);
    }
    if (realTransport_) closeRealTransport();
    assign(isRunning_, false, Field::isRunning);
}

void SimulatorModel::closeRealTransport()
{
    if (!realTransport_) return;
    // The rig is told to stand still before the port goes (the link client's close routine);
    // the next holder of the rig may open it once the close has finished. A port never opened
    // holds no claim.
    std::function<void()> closed;
    if (const auto claim = environment_.rigClaim(); claim && portOpenAsked_) {
        closed = [claim] { claim->release(RigClaim::Holder::tuningSimulator); };
    }
    realTransport_->client->disconnect(std::move(closed));
    realTransport_.reset();
    portOpenAsked_ = false;
    notify(Field::realTransport);
}

void SimulatorModel::openWhenClaimed()
{
    if (!realTransport_ || portOpenAsked_) return;
    if (const auto claim = environment_.rigClaim(); claim && !claim->claim(RigClaim::Holder::tuningSimulator)) return;
    portOpenAsked_ = true;
    realTransport_->client->transport()->openPort();
}

void SimulatorModel::onPortOpened()
{
    readStop();
    if (tickStop_.engaged) linkClient_->eStop();
    linkClient_->setEnabled(true);
}

std::string SimulatorModel::tuningSummary() const
{
    // The deadband as the Tracking Feel card sets it, then its exit; each item short enough for
    // one line of a compare column.
    return format("deadband %.3f \u00b7 exit %.3f \u00b7 vMax %.0f \u00b7 kP %.2f \u00b7 kD %.2f \u00b7 exp %.1f "
                  "\u00b7 floor %.0f%% \u00b7 lead %s %.0f%%",
                  params_.deadbandEnter, params_.deadbandExit, params_.vMax, params_.kP, params_.kD,
                  params_.responseExponent, params_.minTrackingFraction * 100,
                  params_.leadRoomEnabled ? "on" : "off", params_.leadRoomMax * 100);
}

// ---------------------------------------------------------------------------
// The tick

void SimulatorModel::tick()
{
    const double now = clock_->monotonicSec();
    const double raw = now - lastTickTime_;
    assign(lastTickTime_, now, Field::lastTickTime);
    if (!(raw > 0 && raw <= longestInterval)) {
        unsteppedTime_ = 0;
        advance(nominalStep);
        return;
    }
    // The timer's jitter stays out of the model: it always steps by 1/60 s, as many
    // whole steps as the clock has run, so two runs with the same inputs score alike.
    unsteppedTime_ += raw;
    while (unsteppedTime_ >= nominalStep - stepTolerance) {
        unsteppedTime_ -= nominalStep;
        advance(nominalStep);
    }
}

// One step: time, the tuning into the loop, the framing recall, the subject's physics, what the
// simulated perception sees of it, the rig driven through the gate, then the scoring.
void SimulatorModel::advance(double dt)
{
    simTime_ += dt;
    notify(Field::simTime);
    configureLoop();
    stepFramingRecall();
    moveSubject(dt);
    perceiveSubject();
    driveRig(dt);
    scoreStep(dt);
}

// The trim goes into the parameters (a trim-only change keeps the active profile), the
// parameters into the loop.
void SimulatorModel::configureLoop()
{
    if (params_.panTrim != panTrim_) {
        ControlParams p = params_;
        p.panTrim = panTrim_;
        setParams(p);
    }
    loop_->panParams = params_;
    loop_->kinematics = kinematics_;
}

// Framing recall: park the subject so that the trimmed framing brings the rig to the target,
// until the rig's own heading is within the exit deadband of it.
void SimulatorModel::stepFramingRecall()
{
    if (!recallTargetHeadingDeg_) return;
    const double target = *recallTargetHeadingDeg_;
    const double halfFov = std::max(smallFloor, kinematics_.hfovDegrees * 0.5);
    inRecallStep_ = true;
    setMotion(SubjectMotion::staticHold);
    setSubjectCenterDeg(target + panTrim_ * halfFov);
    inRecallStep_ = false;
    const double heading = wrap180(backend_->panAngleDeg());
    const double e = std::abs(wrap180(target - heading)) / halfFov;
    if (e <= params_.deadbandExit) assign(recallTargetHeadingDeg_, std::optional<double>{}, Field::recallTargetHeadingDeg);
}

// ---------------------------------------------------------------------------
// The subject's physics

void SimulatorModel::moveSubject(double dt)
{
    enterWalk();
    const double target = subjectTarget(dt);
    if (snapSubjectBaseNextTick_) {
        assign(subjectBaseDeg_, target, Field::subjectBaseDeg);
        assign(snapSubjectBaseNextTick_, false, Field::snapSubjectBaseNextTick);
    } else {
        const double limit = maxSubjectSlewDegPerSec * dt;
        subjectBaseDeg_ += std::clamp(target - subjectBaseDeg_, -limit, limit);
        notify(Field::subjectBaseDeg);
    }
    assign(subjectWorldAngleDeg_, subjectBaseDeg_ + swayAmplitudeDeg_ * std::sin(simTime_ * swayAngularFrequency),
           Field::subjectWorldAngleDeg);
    updateVisibility(dt);
}

// A walk starts where the subject stands, at rest, heading right.
void SimulatorModel::enterWalk()
{
    if (motion_ == SubjectMotion::walk && lastMotion_ != SubjectMotion::walk) {
        assign(walkPositionDeg_, subjectCenterDeg_, Field::walkPositionDeg);
        assign(walkVelocityDegPerSec_, 0.0, Field::walkVelocityDegPerSec);
        assign(walkDirection_, 1.0, Field::walkDirection);
        assign(walkPauseRemaining_, 0.0, Field::walkPauseRemaining);
    }
    assign(lastMotion_, motion_, Field::lastMotion);
}

// Where the subject's motion wants it this step; its base follows at a limited slew.
double SimulatorModel::subjectTarget(double dt)
{
    switch (motion_) {
    case SubjectMotion::staticHold:
    case SubjectMotion::manual: break;
    case SubjectMotion::autoSweep: return advanceSweep(dt);
    case SubjectMotion::walk: return advanceWalk(dt);
    }
    return subjectCenterDeg_;
}

double SimulatorModel::advanceSweep(double dt)
{
    const double amp = std::max(smallFloor, sweepAmplitudeDeg_);
    sweepPhase_ += sweepSpeedDegPerSec_ / amp * dt;
    notify(Field::sweepPhase);
    double w;
    if (sweepWave_ == SweepWave::sine) {
        w = std::sin(sweepPhase_);
    } else {
        double u = std::fmod(sweepPhase_ / (2.0 * std::numbers::pi), 1.0);
        if (u < 0) u += 1.0;
        w = u < 0.25 ? 4 * u : (u < 0.75 ? 2 - 4 * u : 4 * u - 4);
    }
    return subjectCenterDeg_ + amp * w;
}

void SimulatorModel::updateVisibility(double dt)
{
    if (manualOcclusionRemaining_ > 0)
        assign(manualOcclusionRemaining_, std::max(0.0, manualOcclusionRemaining_ - dt), Field::manualOcclusionRemaining);
    const bool inZone = occlusionZoneEnabled_ &&
                        occlusionHalfWidthDeg_ >= std::abs(wrap180(subjectWorldAngleDeg_ - occlusionCenterDeg_));
    assign(occluded_, manualOcclusionRemaining_ > 0 || inZone, Field::occluded);
    assign(locked_, !manualLost_ && !occluded_, Field::locked);
}

// ---------------------------------------------------------------------------
// The simulated perception

// What the camera sees from the heading before this step's motion: the subject's apparent
// error (noisy while it is locked), the observation, and the loop's copy of it after the latency.
void SimulatorModel::perceiveSubject()
{
    assign(cameraHeadingDeg_, wrap180(backend_->panAngleDeg()), Field::cameraHeadingDeg);
    const double halfFov = kinematics_.hfovDegrees * 0.5;
    double err = halfFov > 0 ? wrap180(subjectWorldAngleDeg_ - cameraHeadingDeg_) / halfFov : 0.0;
    if (locked_ && detectionNoiseSigma_ > 0) {
        err += rng_.gaussian(0, detectionNoiseSigma_);
        notify(Field::rng);
    }
    assign(apparentErrorX_, std::clamp(err, -errorClamp, errorClamp), Field::apparentErrorX);

    SubjectObservation obs;
    obs.centerX = 0.5 + 0.5 * apparentErrorX_;
    obs.centerY = 0.5;
    obs.width = 0.16;
    obs.height = 0.28;
    obs.confidence = locked_ ? confidence_ : 0.0;
    obs.locked = locked_;
    obs.timestamp = simTime_;
    assign(observation_, obs, Field::observation);

    delayLine_.push(obs, simTime_);
    notify(Field::delayLine);
    const double delay = latencyMs_ <= 0 ? 0.0 : std::min(latencyCapMs, latencyMs_) / 1000.0;
    const std::optional<SubjectObservation> delayed = delayLine_.sampleInterpolated(simTime_, delay);
    loop_->latestObservation = delayed ? *delayed : obs;
}

// ---------------------------------------------------------------------------
// The rig

// The loop drives the rig, then what the rig and its link report is mirrored.
void SimulatorModel::driveRig(double dt)
{
    commandRig(dt);
    assign(overDemand_, linkClient_ && linkClient_->rigFlags().contains(RigFlags::overDemand), Field::overDemand);
    refreshLinkState();
    const ControlAxisState& pan = loop_->panState();
    assign(nudging_,
           !locked_ && params_.nudgeEnabled && pan.lastErrorSign != 0 && pan.lostElapsed <= params_.nudgeDurationSec &&
               std::abs(panVelocityCommand_) > commandThreshold,
           Field::nudging);
    assign(cameraHeadingDeg_, wrap180(backend_->panAngleDeg()), Field::cameraHeadingDeg);
}

// Control through the gate: a rig held (the stop, its link, its drivers) is sent zero and the
// loop starts from rest once it is free again.
void SimulatorModel::commandRig(double dt)
{
    followSharedStop();
    openWhenClaimed();
    double cmd = 0;
    if (verdict(RigCommandKind::velocity) != RigHold::none) {
        loop_->reset();
        backend_->setVelocity(0, 0);
        backend_->step(dt);
    } else {
        cmd = loop_->tick(std::nullopt, std::nullopt, std::nullopt, dt);
    }
    assign(panVelocityCommand_, cmd, Field::panVelocityCommand);
    assign(panLeadOffset_, loop_->panState().leadOffset, Field::panLeadOffset);
    assign(subjectSpeedDegPerSec_, loop_->panState().filteredSubjectNormVel * loop_->kinematics.hfovDegrees * 0.5,
           Field::subjectSpeedDegPerSec);
}

// ---------------------------------------------------------------------------
// Scoring

void SimulatorModel::scoreStep(double dt)
{
    accumulateMetrics(dt);
    recordTelemetry();
    updateScoreInput(simTime_, telemetryWindow);
    advanceStepBatch(dt);
}

// The framing error counts as held only while it changes slowly and stays on the lead's side.
void SimulatorModel::accumulateMetrics(double dt)
{
    metricsAccumulator_.settleThreshold = params_.deadbandEnter;
    metricsAccumulator_.window = telemetryWindow;
    const double framingTarget = panTrim_ + panLeadOffset_;
    const bool fast = dt > 0 && std::abs(apparentErrorX_ - prevApparentErrorX_) / dt > fastChangeRate;
    assign(prevApparentErrorX_, apparentErrorX_, Field::prevApparentErrorX);
    std::optional<double> hold;
    if (!fast && (std::abs(framingTarget) < leadDeadZone || apparentErrorX_ * framingTarget >= 0))
        hold = apparentErrorX_ - framingTarget;
    metricsAccumulator_.add(simTime_, apparentErrorX_, hold, framingTarget);
    notify(Field::metricsAccumulator);
    assign(metrics_, metricsAccumulator_.metrics(), Field::metrics);
    assign(stepMagnitude_, metricsAccumulator_.stepError, Field::stepMagnitude);
}

// Telemetry: the last 10 s.
void SimulatorModel::recordTelemetry()
{
    telemetry_.push_back(TelemetrySample{simTime_, apparentErrorX_, panVelocityCommand_});
    const double cutoff = simTime_ - telemetryWindow;
    while (!telemetry_.empty() && telemetry_.front().time < cutoff) telemetry_.pop_front();
    notify(Field::telemetry);
}

double SimulatorModel::advanceWalk(double dt)
{
    const double vMax = std::max(smallFloor, walkSpeedDegPerSec_);
    const double span = std::max(smallFloor, walkSpanDeg_);
    const double right = subjectCenterDeg_ + span;
    const double left = subjectCenterDeg_ - span;

    if (walkPauseRemaining_ > 0) {
        assign(walkPauseRemaining_, std::max(0.0, walkPauseRemaining_ - dt), Field::walkPauseRemaining);
        assign(walkVelocityDegPerSec_, 0.0, Field::walkVelocityDegPerSec);
        return walkPositionDeg_;
    }

    // A new centre or a shorter span can leave the subject beyond the turning point it
    // walks toward; it would then walk away forever. It turns back instead, from rest.
    if ((walkDirection_ > 0 && walkPositionDeg_ > right) || (walkDirection_ < 0 && walkPositionDeg_ < left)) {
        assign(walkDirection_, -walkDirection_, Field::walkDirection);
        assign(walkVelocityDegPerSec_, 0.0, Field::walkVelocityDegPerSec);
    }

    const double a = vMax / walkRampSec;
    const double end = walkDirection_ > 0 ? right : left;
    const double dist = std::abs(end - walkPositionDeg_);
    double v = walkVelocityDegPerSec_;
    if (v * v / (2 * a) >= dist) v = std::max(0.0, v - a * dt);
    else v = std::min(v + a * dt, vMax);
    assign(walkVelocityDegPerSec_, v, Field::walkVelocityDegPerSec);

    if (dt * v >= dist) {
        assign(walkPositionDeg_, end, Field::walkPositionDeg);
        assign(walkVelocityDegPerSec_, 0.0, Field::walkVelocityDegPerSec);
        assign(walkPauseRemaining_, walkPauseSec_, Field::walkPauseRemaining);
        assign(walkDirection_, -walkDirection_, Field::walkDirection);
    } else {
        walkPositionDeg_ += dt * v * walkDirection_;
        notify(Field::walkPositionDeg);
    }
    return walkPositionDeg_;
}

// ---------------------------------------------------------------------------
// Scenarios

void SimulatorModel::applyScenario(const Scenario& scenario)
{
    // A scenario replaces the subject's set-up, a pending recall included.
    assign(recallTargetHeadingDeg_, std::optional<double>{}, Field::recallTargetHeadingDeg);
    clearStepResults();
    setIsApplyingPreset(true);
    if (scenario.apply) scenario.apply(*this);
    setIsApplyingPreset(false);
    setActiveScenarioID(scenario.id);
}

void SimulatorModel::simulateOcclusion()
{
    setManualOcclusionRemaining(std::max(0.0, occlusionDurationSec_));
}

// ---------------------------------------------------------------------------
// Scoring run

void SimulatorModel::updateScoreInput(double now, double window)
{
    // 1. Slip edge.
    if (overDemand_ && !prevOverDemand_) {
        slipEventTimes_.push_back(now);
        notify(Field::slipEventTimes);
    }
    assign(prevOverDemand_, overDemand_, Field::prevOverDemand);

    // 2-3. Jitter detector.
    jitterDetector_.window = window;
    jitterDetector_.commandDeadband = std::max(1.0, params_.vMax) * 0.02;
    jitterDetector_.update(now, panVelocityCommand_, subjectSpeedDegPerSec_);
    notify(Field::jitterDetector);

    // 4. Slips inside the window.
    const double cutoff = now - window;
    std::erase_if(slipEventTimes_, [cutoff](double t) { return t < cutoff; });
    notify(Field::slipEventTimes);
    assign(slipEventCount_, std::int64_t(slipEventTimes_.size()), Field::slipEventCount);

    // 5. Oscillations.
    assign(oscillationCount_, std::int64_t(jitterDetector_.reversalCount()), Field::oscillationCount);

    // 6. Lead side.
    const double lead = params_.leadRoomEnabled ? panLeadOffset_ : 0.0;
    leadSideMonitor_.update(now, lead, subjectSpeedDegPerSec_);
    notify(Field::leadSideMonitor);

    // 7. Lead magnitude (the raw offset, with lead room on or off).
    leadMagSamples_.push_back(LeadMagSample{now, std::abs(panLeadOffset_)});
    std::erase_if(leadMagSamples_, [cutoff](const LeadMagSample& s) { return s.t < cutoff; });
    notify(Field::leadMagSamples);
    double maxLead = std::abs(panLeadOffset_);
    if (!leadMagSamples_.empty()) {
        maxLead = leadMagSamples_.front().mag;
        for (const LeadMagSample& s : leadMagSamples_) maxLead = std::max(maxLead, s.mag);
    }

    // 8-10. Input and card.
    TuningInput input =
        TuningInput::fromMetrics(metrics_, stepMagnitude_, maxLead, slipEventCount_, oscillationCount_,
                                 leadSideMonitor_.isOnCorrectSide, leadSideMonitor_.isLeadEngaged);
    // A step still unsettled when its dwell is over never settled as far as the card
    // goes: an endless settle time, rated poor, instead of "no step to rate".
    const std::optional<double>& stepTime = metricsAccumulator_.stepTime;
    if (!input.settleTime && stepTime && now - *stepTime >= stepBatchDwell)
        input.settleTime = std::numeric_limits<double>::infinity();
    assign(scoreInput_, input, Field::scoreInput);
    assign(scorecard_, TuningScore::evaluate(input, tuningTargets_), Field::scorecard);
}

void SimulatorModel::advanceStepBatch(double dt)
{
    if (!stepBatchRunning_) return;
    assign(stepBatchDwellRemaining_, std::max(0.0, stepBatchDwellRemaining_ - dt), Field::stepBatchDwellRemaining);
    // A step is counted only when its dwell is over: a response that settles early may
    // still swing past the target, and the batch must average what the step shows.
    if (stepBatchDwellRemaining_ > 0) return;
    if (metrics_.settleTime) {
        assign(stepBatchSettleSum_, stepBatchSettleSum_ + *metrics_.settleTime, Field::stepBatchSettleSum);
        const double overshoot = stepMagnitude_ > 1e-9 ? metrics_.overshoot / stepMagnitude_ : 0.0;
        assign(stepBatchOvershootSum_, stepBatchOvershootSum_ + overshoot, Field::stepBatchOvershootSum);
        assign(stepBatchSamples_, stepBatchSamples_ + 1, Field::stepBatchSamples);
    }
    assign(stepBatchRemaining_, stepBatchRemaining_ - 1, Field::stepBatchRemaining);
    if (stepBatchRemaining_ < 1) {
        if (stepBatchSamples_ > 0) {
            assign(stepBatchAvgSettle_, std::optional<double>(stepBatchSettleSum_ / stepBatchSamples_),
                   Field::stepBatchAvgSettle);
            assign(stepBatchAvgOvershoot_, std::optional<double>(stepBatchOvershootSum_ / stepBatchSamples_),
                   Field::stepBatchAvgOvershoot);
        }
        assign(stepBatchRunning_, false, Field::stepBatchRunning);
    } else {
        startStepTest();
        assign(stepBatchDwellRemaining_, stepBatchDwell, Field::stepBatchDwellRemaining);
    }
}

void SimulatorModel::startStepTest()
{
    const double heading = wrap180(backend_->panAngleDeg());
    setMotion(SubjectMotion::staticHold);
    setSubjectCenterDeg(heading + stepTestAngleDeg_);
    assign(snapSubjectBaseNextTick_, true, Field::snapSubjectBaseNextTick);
    const double halfFov = std::max(smallFloor, kinematics_.hfovDegrees * 0.5);
    metricsAccumulator_.markStep(simTime_, stepTestAngleDeg_ / halfFov);
    notify(Field::metricsAccumulator);
    assign(metrics_, metricsAccumulator_.metrics(), Field::metrics);
    assign(stepMagnitude_, metricsAccumulator_.stepError, Field::stepMagnitude);
}

void SimulatorModel::startStepBatch(int count)
{
    if (count <= 0 || stepBatchRunning_) return;
    assign(stepBatchScenarioName_, activeScenarioName(), Field::stepBatchScenarioName);
    assign(stepBatchRunning_, true, Field::stepBatchRunning);
    assign(stepBatchRemaining_, count, Field::stepBatchRemaining);
    assign(stepBatchSettleSum_, 0.0, Field::stepBatchSettleSum);
    assign(stepBatchOvershootSum_, 0.0, Field::stepBatchOvershootSum);
    assign(stepBatchSamples_, 0, Field::stepBatchSamples);
    assign(stepBatchAvgSettle_, std::optional<double>{}, Field::stepBatchAvgSettle);
    assign(stepBatchAvgOvershoot_, std::optional<double>{}, Field::stepBatchAvgOvershoot);
    startStepTest();
    assign(stepBatchDwellRemaining_, stepBatchDwell, Field::stepBatchDwellRemaining);
}

std::string SimulatorModel::activeScenarioName() const
{
    if (activeScenarioID_)
        if (const Scenario* s = Scenario::find(*activeScenarioID_)) return s->name;
    return "custom";
}

void SimulatorModel::captureSnapshot(const std::string& slot)
{
    TuningSnapshot snap{Uuid::random().toString(), slot, activeScenarioName(), scorecard_, scoreInput_,
                        tuningSummary()};
    if (slot == "A") assignSnapshot(snapshotA_, std::move(snap), Field::snapshotA);
    else assignSnapshot(snapshotB_, std::move(snap), Field::snapshotB);
}

// ---------------------------------------------------------------------------
// Rig link

std::shared_ptr<SerialMotorBackend> SimulatorModel::makeBackend(double startPanDeg)
{
    closeRealTransport();
    const Calibration calibration = environment_.calibration();
    if (environment_.targetIsSerial()) {
        SimulatorSerialLink link = environment_.makeSerialLink(kinematics_);
        // The gate over this model's facts; the client lives no longer than the model.
        link.client->setGate([this](RigCommandKind kind) { return verdict(kind); });
        link.onOpenResult([this](bool opened) {
            if (opened) onPortOpened();
        });
        auto backend = std::make_shared<SerialMotorBackend>(link.client, link.transportTick, sendRateHz);
        store(linkClient_, link.client, Field::linkClient);
        realTransport_ = std::move(link);
        portOpenAsked_ = false;
        notify(Field::realTransport);
        openWhenClaimed();
        return backend;
    }
    const double start = startPanDeg < 0 ? startPanDeg + 360 : startPanDeg;
    auto backend = SerialMotorBackend::makeMockRig(replyDelayTicks, kinematics_.stepsPerDegree,
                                                   kinematics_.tiltStepsPerDegree, start, watchdogTimeoutSec,
                                                   calibration.panMaxAccelDegPerSec2,
                                                   calibration.tiltSoftLimitDegrees, statusRateHz);
    // The emulation moves nothing real and is never held, but it too is written through the gate.
    backend->client()->setGate([this](RigCommandKind kind) { return verdict(kind); });
    store(linkClient_, backend->client(), Field::linkClient);
    notify(Field::realTransport);
    return backend;
}

std::unique_ptr<ControlLoop> SimulatorModel::makeLoop(const std::shared_ptr<SerialMotorBackend>& backend) const
{
    return std::make_unique<ControlLoop>(backend, params_, ControlParams::tiltDefault(), kinematics_,
                                         SubjectObservation::centered());
}

void SimulatorModel::rebuildRig()
{
    const double heading = backend_->panAngleDeg();
    auto backend = makeBackend(heading);
    loop_ = makeLoop(backend);
    store(backend_, backend, Field::backend);
    notify(Field::loop);
    delayLine_.removeAll();
    notify(Field::delayLine);
    assign(panVelocityCommand_, 0.0, Field::panVelocityCommand);
    assign(overDemand_, false, Field::overDemand);
    refreshLinkState();
}

void SimulatorModel::calibrationChanged()
{
    const Calibration calibration = environment_.calibration();
    Kinematics k = kinematics_;
    k.stepsPerDegree = calibration.panStepsPerDegree;
    setKinematics(k);
    k.tiltStepsPerDegree = calibration.tiltStepsPerDegree;
    setKinematics(k);
    rebuildRig();
}

void SimulatorModel::refreshLinkState()
{
    if (!linkClient_) {
        assign(linkRigState_, RigState::disabled, Field::linkRigState);
        assign(linkLastSeq_, std::int64_t{0}, Field::linkLastSeq);
        assign(linkStatusRateHz_, 0.0, Field::linkStatusRateHz);
        assign(linkWatchdogTripped_, false, Field::linkWatchdogTripped);
        assign(linkEStopped_, false, Field::linkEStopped);
        assign(linkEnabled_, false, Field::linkEnabled);
        return;
    }
    // A rig that stopped reporting shows its rate falling to 0, not the last rate it had.
    linkClient_->decayStatusRate(linkClient_->clockTime());
    const SerialLinkClient& c = *linkClient_;
    assign(linkRigState_, c.rigState(), Field::linkRigState);
    assign(linkLastSeq_, c.lastStatusSeq(), Field::linkLastSeq);
    assign(linkStatusRateHz_, c.statusRateHz(), Field::linkStatusRateHz);
    assign(linkWatchdogTripped_, c.rigFlags().contains(RigFlags::watchdogTripped), Field::linkWatchdogTripped);
    assign(linkEStopped_, c.rigState() == RigState::estopped, Field::linkEStopped);
    assign(linkEnabled_, c.isEnabled(), Field::linkEnabled);
    if (const auto& event = c.lastEvent()) {
        // Built only when the event changed: the mirror runs every tick.
        if (!linkLastEventSource_ || !(*linkLastEventSource_ == *event)) {
            linkLastEventSource_ = *event;
            assign(linkLastEvent_, std::optional<std::string>(std::to_string(event->code) + ": " + event->message),
                   Field::linkLastEvent);
        }
    }
    RigLinkStatus status;
    status.statusRateHz = c.statusRateHz();
    status.lastSeq = c.lastStatusSeq();
    status.enabled = c.isEnabled();
    status.eStopped = c.rigState() == RigState::estopped;
    status.watchdogTripped = c.rigFlags().contains(RigFlags::watchdogTripped);
    status.handshakeOK = !environment_.targetIsSerial() || c.statusCount() > 0;
    environment_.setLinkStatus(status);
}

void SimulatorModel::clearLinkEStop()
{
    if (EmergencyStopLatch* stop = stopOverRealRig()) stop->clearFromSimulator();
    readStop();
    if (linkClient_) {
        linkClient_->clearEStop();
        linkClient_->setEnabled(true);
    }
    refreshLinkState();
}

void SimulatorModel::eStop()
{
    // The stop stands before "E" is sent.
    if (EmergencyStopLatch* stop = stopOverRealRig()) stop->engage(EmergencyStopLatch::Origin::simulatorStop);
    readStop();
    if (linkClient_) linkClient_->eStop();
    refreshLinkState();
}

EmergencyStopLatch* SimulatorModel::stopOverRealRig() const
{
    return realTransport_ ? environment_.emergencyStop() : nullptr;
}

void SimulatorModel::readStop()
{
    const EmergencyStopLatch* stop = stopOverRealRig();
    tickStop_ = stop ? stop->state() : EmergencyStopLatch::State{};
}

void SimulatorModel::followSharedStop()
{
    const bool wasEngaged = tickStop_.engaged;
    readStop();
    // A stop engaged elsewhere (the operator's MIDI control) reaches the rig too.
    if (tickStop_.engaged && !wasEngaged && realTransport_) linkClient_->eStop();
}

RigFacts SimulatorModel::rigFacts() const
{
    // The built-in emulation moves nothing real: it is never held. A serial rig is held by
    // the shared stop, by another holder of the rig, by a link that went quiet (the same time
    // as the operator's engine) and, for motion, by drivers it does not report on (a rig not
    // heard yet, or one that forgot its enable).
    RigFacts f;
    if (!realTransport_ || !linkClient_) return f;
    const SerialLinkClient& c = *linkClient_;
    const auto claim = environment_.rigClaim();
    f.realRig = true;
    f.owner = !claim || claim->heldBy(RigClaim::Holder::tuningSimulator);
    f.stopLatched = tickStop_.engaged;
    f.lockedOut = tickStop_.lockedOut;
    f.linkLost = c.statusDropout(c.clockTime()).lapsed;
    f.rigPowered = c.isEnabled();
    return f;
}

bool SimulatorModel::rigHeldByEmergencyStop() const
{
    // Asked between ticks too: the shared stop as it stands now.
    const EmergencyStopLatch* stop = stopOverRealRig();
    return stop && stop->lockedOut();
}

// ---------------------------------------------------------------------------
// Presets, resets and framing memory

void SimulatorModel::applyProfile(const TuningProfile& profile)
{
    const auto tuning = [this] { return std::tuple(params_, latencyMs_, detectionNoiseSigma_, swayAmplitudeDeg_); };
    const auto before = tuning();
    setIsApplyingPreset(true);
    ControlParams p = profile.params;
    p.panTrim = panTrim_;
    setParams(p);
    setLatencyMs(profile.latencyMs);
    setDetectionNoiseSigma(profile.detectionNoiseSigma);
    setSwayAmplitudeDeg(profile.swayAmplitudeDeg);
    setIsApplyingPreset(false);
    setActiveProfileName(profile.name);
    // Steps answered by the previous tuning say nothing about this one.
    if (tuning() != before) clearStepResults();
}

void SimulatorModel::clearStepResults()
{
    metricsAccumulator_.clearStep();
    notify(Field::metricsAccumulator);
    assign(metrics_, metricsAccumulator_.metrics(), Field::metrics);
    assign(stepMagnitude_, 0.0, Field::stepMagnitude);
    // A batch would go on stepping the subject over the new set-up and average across both.
    assign(stepBatchRunning_, false, Field::stepBatchRunning);
    assign(stepBatchRemaining_, 0, Field::stepBatchRemaining);
    if (scorecard_ == TuningScorecard::empty()) return;  // not scored since the last reset
    TuningInput input = scoreInput_;
    input.settleTime.reset();
    input.overshootFraction = 0;
    assign(scoreInput_, input, Field::scoreInput);
    assign(scorecard_, TuningScore::evaluate(input, tuningTargets_), Field::scorecard);
}

void SimulatorModel::withProfileStore(std::function<ProfileWork(TuningProfileStore&)> work,
                                      std::function<void(ProfileWork)> then)
{
    if (!fileQueue_) {
        then(work(*profileStore_));
        return;
    }
    fileQueue_->post([store = profileStore_, work = std::move(work), then = std::move(then),
                      alive = std::weak_ptr<SimulatorModel*>(alive_), main = mainQueue_]() mutable {
        ProfileWork result = work(*store);
        main->post([alive = std::move(alive), then = std::move(then), result = std::move(result)]() mutable {
            if (alive.lock()) then(std::move(result));
        });
    });
}

TuningProfile SimulatorModel::currentSettingsProfile(const std::string& name) const
{
    TuningProfile profile;
    profile.name = name;
    profile.isBuiltIn = false;
    profile.params = params_;
    profile.params.panTrim = 0;
    profile.latencyMs = latencyMs_;
    profile.detectionNoiseSigma = detectionNoiseSigma_;
    profile.swayAmplitudeDeg = swayAmplitudeDeg_;
    return profile;
}

bool SimulatorModel::saveUserProfile(const std::string& proposedName, SaveDone done)
{
    static const log::Logger logger("Varn", "profiles");
    const std::string name = TuningProfileNames::trimmed(proposedName);
    if (name.empty()) return false;
    if (TuningProfileNames::isBuiltInName(name)) return false;
    if (TuningProfileNames::refusal(name)) return false;
    if (!profileStore_) return false;
    const TuningProfile profile = currentSettingsProfile(name);
    if (!profile.encode()) return false;  // a value that is not finite
    bool outcome = false;
    bool* outcomeInside = fileQueue_ ? nullptr : &outcome;
    withProfileStore(
        [profile](TuningProfileStore& store) {
            ProfileWork result;
            result.saved = store.save(profile, &result.error);
            if (result.saved) result.profiles = store.loadAll();
            return result;
        },
        [this, profile, done = std::move(done), outcomeInside](ProfileWork result) {
            if (outcomeInside) *outcomeInside = result.saved;
            if (!result.saved) {
                logger.warning("tuning profile \"" + profile.name + "\" not saved: " + result.error);
            } else {
                assign(userProfiles_, TuningProfileNames::userList(std::move(result.profiles)), Field::userProfiles);
                // Named active only while the settings are still the ones saved: a change
                // made while the file was being written has already cleared the name.
                if (currentSettingsProfile(profile.name) == profile) setActiveProfileName(profile.name);
            }
            if (done) done(result.saved);
        });
    return outcomeInside ? outcome : true;
}

void SimulatorModel::resetToDefaults()
{
    applyProfile(TuningProfile::defaultProfile());
    setKinematics(Kinematics::defaults());
}

void SimulatorModel::resetSimulation()
{
    backend_->setVelocity(0, 0);
    loop_->reset();
    auto backend = makeBackend(0);
    loop_ = makeLoop(backend);
    store(backend_, backend, Field::backend);
    notify(Field::loop);
    delayLine_.removeAll();
    notify(Field::delayLine);
    assign(cameraHeadingDeg_, 0.0, Field::cameraHeadingDeg);
    assign(panVelocityCommand_, 0.0, Field::panVelocityCommand);
    assign(overDemand_, false, Field::overDemand);
    assign(subjectBaseDeg_, subjectCenterDeg_, Field::subjectBaseDeg);
    assign(sweepPhase_, 0.0, Field::sweepPhase);
    assign(snapSubjectBaseNextTick_, true, Field::snapSubjectBaseNextTick);
    assign(manualOcclusionRemaining_, 0.0, Field::manualOcclusionRemaining);
    assign(occluded_, false, Field::occluded);
    assign(nudging_, false, Field::nudging);
    assign(recallTargetHeadingDeg_, std::optional<double>{}, Field::recallTargetHeadingDeg);
    metricsAccumulator_.reset();
    notify(Field::metricsAccumulator);
    assign(metrics_, ControlMetrics::empty(), Field::metrics);
    assign(stepMagnitude_, 0.0, Field::stepMagnitude);
    telemetry_.clear();
    notify(Field::telemetry);
    slipEventTimes_.clear();
    notify(Field::slipEventTimes);
    jitterDetector_.reset();
    notify(Field::jitterDetector);
    leadSideMonitor_.reset();
    notify(Field::leadSideMonitor);
    assign(prevApparentErrorX_, 0.0, Field::prevApparentErrorX);
    assign(slipEventCount_, std::int64_t{0}, Field::slipEventCount);
    assign(oscillationCount_, std::int64_t{0}, Field::oscillationCount);
    assign(prevOverDemand_, false, Field::prevOverDemand);
    assign(scorecard_, TuningScorecard::empty(), Field::scorecard);
    assign(scoreInput_, TuningInput{}, Field::scoreInput);
    leadMagSamples_.clear();
    notify(Field::leadMagSamples);
    assign(panLeadOffset_, 0.0, Field::panLeadOffset);
    assign(subjectSpeedDegPerSec_, 0.0, Field::subjectSpeedDegPerSec);
    assign(stepBatchRunning_, false, Field::stepBatchRunning);
    assign(stepBatchRemaining_, 0, Field::stepBatchRemaining);
}

void SimulatorModel::storeFramingSlot(int index)
{
    FramingSlots slots = framingSlots_;
    slots.store(wrap180(backend_->panAngleDeg()), panTrim_, 0, 0, index);
    assign(framingSlots_, slots, Field::framingSlots);
}

void SimulatorModel::recallFramingSlot(int index)
{
    const std::optional<FramingMemory> memory = framingSlots_.memoryAt(index);
    if (!memory) return;
    setPanTrim(MidiTrimSource::clampTrim(memory->panTrim));
    assign(recallTargetHeadingDeg_, std::optional<double>(memory->headingDeg), Field::recallTargetHeadingDeg);
    assign(snapSubjectBaseNextTick_, true, Field::snapSubjectBaseNextTick);
}

bool SimulatorModel::isLowHeadroom() const
{
    return params_.leadRoomEnabled && locked_ && params_.vMax > 0 &&
           std::abs(subjectSpeedDegPerSec_) >= 0.75 * params_.vMax;
}

}  // namespace varn
