// One control tick as a recipe: begin (clock, link health, inputs and queued commands with the
// tick's facts, switches, motion gates, heading), decide (procedures and jogs, vision and
// latencies, smoothing, tilt framing and guards, the pan case analysis, the smooth tilt
// tracker), command (the gate's verdict, the choice of commands, the virtual rig's travel, the
// control loop), what follows the commands, then supervision and publication. Runs on the
// loop queue only.
#include "Varn/operator/OperatorTickFrame.hpp"

#include "Varn/operator/OperatorEngineConstants.hpp"

#include "core/base/Format.hpp"
#include "core/control/PanAnchorBlend.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

namespace {

constexpr double kMaxBias = 0.4;

double clampFramingBias(double bias) { return std::clamp(bias, -kMaxBias, kMaxBias); }

// A new vision sample: a new frame, or a moved subject. A still subject seen by a still rig
// repeats its position exactly, and each of those frames is still a measurement.
bool takeNewSample(const SubjectObservation& raw, double value, double& prevValue, double& prevFrameTime)
{
    const bool isNew = value != prevValue || raw.timestamp != prevFrameTime;
    prevValue = value;
    prevFrameTime = raw.timestamp;
    return isNew;
}

template <class... Options>
std::optional<double> firstOf(const std::optional<double>& first, const Options&... rest)
{
    if (first) return first;
    if constexpr (sizeof...(rest) > 0) {
        return firstOf(rest...);
    } else {
        return std::nullopt;
    }
}

}  // namespace

void OperatorControlEngine::tick() { tickAt(clock_.monotonicSec()); }

// One tick: decide what each axis is asked for, command the rig through the gate, supervise
// the link and the drivers, publish.
void OperatorControlEngine::tickAt(double now)
{
    TickFrame f = beginTick(now);
    decide(f);
    command(f);
    afterCommand(f);
    supervise(f.tracking);
    logLockEdges();
    publish(f);
}

OperatorControlEngine::TickFrame OperatorControlEngine::beginTick(double now)
{
    TickFrame f;
    // A stall or a step backwards counts as one normal tick.
    const double diff = now - lastTickTime_;
    f.now = now;
    f.dt = (diff > 0 && diff <= 0.25) ? diff : 1.0 / hz;
    lastTickTime_ = now;
    simTime_ += f.dt;

    // The link's health first: the tick's facts are taken with it, so a link found lost now
    // holds every command of this tick, the operator's queued ones as well as the motion.
    superviseLinkHealth();
    drainPendingInputs();
    // The tilt framing bias travels as the tilt axis trim.
    loop_->panParams = params_;
    loop_->kinematics = kinematics_;
    loop_->tiltParams.panTrim = clampFramingBias(tiltFramingBiasBox.get());

    f.tracking = trackingEnabledBox.get();
    f.tiltTracking = tiltTrackingEnabledBox.get();
    f.physical = usingPhysicalRigBox.get();
    f.panInverted = panDirectionInvertedBox.get();
    f.panMotorOn = panMotorEnabledBox.get();
    f.tiltMotorOn = tiltMotorEnabledBox.get();
    gateAxes(f);
    integrateHeading(f);
    return f;
}

void OperatorControlEngine::gateAxes(TickFrame& f)
{
    // An axis switched back on starts clean.
    f.panGateOut = panMotionGate_.gate(f.panMotorOn, panVelocityCommand_, params_.aMax, f.dt);
    f.tiltGateOut = tiltMotionGate_.gate(f.tiltMotorOn, loop_->tiltVelocityCommand(), loop_->tiltParams.aMax, f.dt);
    if (panMotionGate_.didJustReenable) resetPanAxis();
    if (tiltMotionGate_.didJustReenable) resetTiltAxis();
    f.tiltTrackingGateOut =
        tiltTrackingGate_.gate(f.tiltTracking, loop_->tiltVelocityCommand(), loop_->tiltParams.aMax, f.dt);
    if (tiltTrackingGate_.didJustReenable) resetTiltAxis();
}

void OperatorControlEngine::integrateHeading(TickFrame& f)
{
    const double limit = f.physical ? 1e9 : std::max(0.0, (virtualRig_.camHFOV - virtualRig_.cropFOV) * 0.5);
    headingIntegrator_.setLimitDeg(limit);
    virtualHeadingDeg_ = headingIntegrator_.integrate(panVelocityCommand_, f.dt);
    virtualTiltDeg_ = virtualRig_.clampTiltOffset(virtualTiltDeg_);
    atPanLimit_ = headingIntegrator_.atLimit();
    headingHistory_.append(simTime_, virtualHeadingDeg_);
}

void OperatorControlEngine::decide(TickFrame& f)
{
    stepProcedures(f);
    claimAxes(f);
    readVision(f, f.now);
    f.halfPanFov = kinematics_.hfovDegrees * 0.5;
    f.halfVFov = std::max(0.1, kinematics_.hfovDegrees * 9.0 / 16.0 * 0.5);
    f.smoothOn = smoothConfig_.on;
    f.estimatorOn = estimatorConfig_.on;
    f.noProc = !f.fov && !f.latency;
    f.smoothActive = f.noProc && f.physical && f.smoothOn;
    smoothedVisionObs_ = observationSmoother_.update(f.raw, f.dt);
    frameTilt(f);
    stepPan(f);
    stepTilt(f);
}

void OperatorControlEngine::stepProcedures(TickFrame& f)
{
    f.fov = stepFovCalibration();
    f.latency = stepLatencyTest();
    const bool jogAllowed = f.physical && !procedureRunning();
    const bool recallAllowed = jogAllowed && !f.tracking;
    const bool enabled = linkClient_->isEnabled();
    f.panJog = panJog_.stepJog(jogAllowed, enabled, f.dt, simTime_);
    f.panRecall = stepRecall(panJog_, recallAllowed && !panJog_.jogActive(f.panJog), rigPanAngleDeg_);
    f.tiltJog = tiltJog_.stepJog(jogAllowed, enabled, f.dt, simTime_);
    f.tiltRecall = stepRecall(tiltJog_, recallAllowed && !tiltJog_.jogActive(f.tiltJog), rigTiltAngleDeg_);
}

void OperatorControlEngine::claimAxes(TickFrame& f)
{
    // While tracking, a jog owns its axis until shortly after it stops; the axis then tracks
    // again from rest.
    if (panJog_.updateClaim(f.panJog.has_value(), f.tracking, simTime_)) resetPanAxis();
    const bool tiltCtl = f.tracking && f.tiltTracking;
    if (tiltJog_.updateClaim(f.tiltJog.has_value(), tiltCtl, simTime_)) resetTiltAxis();
    f.tiltNotTracking = f.tiltJog.has_value() || !tiltCtl || tiltJog_.inGrace(simTime_);
}

// Crown target, close-range guard, and the framing-bias changes made while the guard holds
// tilt, applied in one shift once it lets go.
void OperatorControlEngine::frameTilt(TickFrame& f)
{
    if (f.rawLocked) {
        crownTarget_.update(f.raw.headHeight, f.dt);
    } else {
        crownTarget_.current = kCrownRest;
        crownTarget_.sizeSeeded = false;
    }
    f.crown = crownTarget_.current;

    if (f.tiltNotTracking || !f.rawLocked || !f.physical) {
        tiltCloseGuard_.reset();
    } else {
        tiltCloseGuard_.update(f.raw.headY, f.raw.headHeight, f.raw.centerY, f.raw.height, f.dt, f.crown, f.halfVFov);
    }

    f.bias = clampFramingBias(tiltFramingBiasBox.get());
    const double a = tiltCloseGuard_.authority();
    if (a < 0.999) {
        if (std::isfinite(tiltGuardPrevBias_)) tiltGuardPinnedBiasNet_ += f.bias - tiltGuardPrevBias_;
    } else {
        if (tiltGuardPrevAuthority_ < 0.999 && tiltGuardPinnedBiasNet_ != 0) {
            tiltSmoothTracker_.shiftTarget(tiltGuardPinnedBiasNet_ * tiltSmoothTracker_.config.halfFovDeg);
        }
        tiltGuardPinnedBiasNet_ = 0;
    }
    tiltGuardPrevBias_ = f.bias;
    tiltGuardPrevAuthority_ = a;
    f.tiltReframing = std::abs(tiltCloseGuard_.reframeVelDegPerSec()) > 1e-6 || tiltCloseGuard_.isReframing();
}

void OperatorControlEngine::command(TickFrame& f)
{
    // Whatever tracking, the jogs, the recalls and the procedures ask for, both axes get 0
    // while the gate holds motion. Drivers that are off are not held here: the link client
    // sends them zero lines, and the loop keeps what it was asked for (a jog is what wakes
    // parked drivers).
    const RigHold hold = verdict(RigCommandKind::velocity);
    motionHeldReason_.reset();
    if (hold != RigHold::none && hold != RigHold::driversOff) motionHeldReason_ = RigGate::text(hold);
    f.hold = motionHeldReason_.has_value();
    reportMotionHeld(f.tracking);
    selectCommands(f);
    boundPanToTravel(f);
    const std::optional<double> subjectVelocity = f.pan ? std::nullopt : f.subjectVelocity;
    panVelocityCommand_ = loop_->tick(subjectVelocity, f.pan, f.tilt, f.dt);
    if (loop_->panHeldToBounds() || windowStoppedAtTravelEnd(f)) atPanLimit_ = true;
}

// The virtual rig's window stops at the ends of its travel, and the rig it drives stops there
// with it: no pan command takes the heading past its limit. A physical rig has no such end.
void OperatorControlEngine::boundPanToTravel(const TickFrame& f)
{
    constexpr double unbounded = std::numeric_limits<double>::infinity();
    loop_->panMinDegPerSec = -unbounded;
    loop_->panMaxDegPerSec = unbounded;
    if (f.physical) return;
    const double limit = headingIntegrator_.limitDeg();
    loop_->panMinDegPerSec = std::min(0.0, (-limit - virtualHeadingDeg_) / f.dt);
    loop_->panMaxDegPerSec = std::max(0.0, (limit - virtualHeadingDeg_) / f.dt);
}

// The window rests at an end of its travel while it tracks a subject further out. At the end
// the window sees no error toward the subject, so the law idles there in steps of its
// acceleration limit over one tick (about 0.01 degrees), well within the tolerance.
bool OperatorControlEngine::windowStoppedAtTravelEnd(const TickFrame& f) const
{
    constexpr double toleranceDeg = 0.05;
    if (f.physical || !f.tracking || !smoothedVisionObs_.locked) return false;
    const double limit = headingIntegrator_.limitDeg();
    const double beyond = virtualRig_.panAngleForImageX(smoothedVisionObs_.centerX) - virtualHeadingDeg_;
    return (virtualHeadingDeg_ >= limit - toleranceDeg && beyond > 0) ||
           (virtualHeadingDeg_ <= toleranceDeg - limit && beyond < 0);
}

void OperatorControlEngine::afterCommand(TickFrame& f)
{
    handOffRigMotion(f);
    // Jog steps are counted off open-loop from the velocity actually commanded.
    panJog_.countDriven(panVelocityCommand_, f.dt);
    tiltJog_.countDriven(loop_->tiltVelocityCommand(), f.dt);

    updateLeadAndSubjectSpeed(f);
    watchMeasurements(f, f.now);

    // How far the framing trails while the rig moves.
    if (std::abs(panVelocityCommand_) > 3.0) {
        const double alpha = f.dt / (0.5 + f.dt);
        movingLagErrEMA_ += (std::abs((observation_.centerX - 0.5) * 2) - movingLagErrEMA_) * alpha;
    }
    // The lost-subject search nudge.
    nudging_ = !observation_.locked && params_.nudgeEnabled && loop_->panState().lastErrorSign != 0 &&
               loop_->panState().lostElapsed <= params_.nudgeDurationSec && std::abs(panVelocityCommand_) > 1e-6;
}

// While the smooth tracker drives pan, the control law's subject filter is not run: the speed is
// the tracker's own estimate, already in degrees per second. The virtual rig measures it in its
// wide frame.
void OperatorControlEngine::updateLeadAndSubjectSpeed(const TickFrame& f)
{
    panLeadOffset_ = f.smoothDrove ? smoothTracker_.diagState().leadOffsetNormalized : loop_->panState().leadOffset;
    const std::optional<double> wideFrameSpeed = measureWideFrameSubjectSpeed(f);
    if (f.smoothDrove) {
        subjectSpeedDegPerSec_ = smoothTracker_.diagState().subjectVelHatDegPerSec;
    } else if (wideFrameSpeed) {
        subjectSpeedDegPerSec_ = *wideFrameSpeed;
    } else {
        subjectSpeedDegPerSec_ = loop_->kinematics.hfovDegrees * 0.5 * loop_->panState().filteredSubjectNormVel;
    }
}

// What the rig was told, for perception's prediction of the image shift it causes. Only a
// real rig taking the commands turns the camera (the link is ready only for a port that
// answered): the virtual rig moves its crop window, never the picture perception sees, and the
// Mock Arduino (chosen, or standing in for a lost port) and a rig not yet or no longer
// answering turn nothing. Told of a turn that never came, perception would look for everybody
// where the picture did not go.
void OperatorControlEngine::handOffRigMotion(const TickFrame& f)
{
    auto handler = rigMotionHandlerBox.get();
    if (!handler) return;
    CommandedRigMotion motion;
    if (f.physical && link_.phase() == RigLinkLifecycle::Phase::ready) {
        motion.panDegPerSec = f.panInverted ? -panVelocityCommand_ : panVelocityCommand_;
        motion.tiltDegPerSec = loop_->tiltVelocityCommand();
    }
    motion.halfHFovDeg = f.halfPanFov;
    motion.halfVFovDeg = f.halfVFov;
    motion.wallTime = f.now;
    handler(motion);
}

void OperatorControlEngine::logLockEdges()
{
    if (observation_.locked == prevLocked_) return;
    if (observation_.locked) {
        emitLog(OperatorLogKind::lock, format("Lock acquired (conf %.0f%%)", observation_.confidence * 100));
    } else {
        emitLog(OperatorLogKind::lost, "Lock lost — subject left frame / low confidence");
    }
    prevLocked_ = observation_.locked;
}

void OperatorControlEngine::readVision(TickFrame& f, double now)
{
    visionBox.withLock([&](const VisionInput& v) { visionScratch_ = v; });
    VisionResult& result = visionScratch_.result;

    // A result counts as a view of the subject only while new frames keep arriving. The
    // initial centred observation came from no frame at all: it holds the rig still at the
    // centre, but it is nobody, so it is no lock.
    const double frameTime = result.timing ? result.timing->framePTS : result.observation.timestamp;
    const bool fromFrame = result.timing.has_value() || result.observation.timestamp != 0;
    if (!lastVisionFrameTime_ || frameTime != *lastVisionFrameTime_) {
        lastVisionFrameTime_ = frameTime;
        lastVisionChangeTime_ = simTime_;
    }
    visionStale_ = !fromFrame || simTime_ - lastVisionChangeTime_ > visionStaleAfterSec;
    if (visionStale_) {
        result.observation.locked = false;
        result.observation.confidence = 0;
        result.confidence = 0;
        result.lockedBox.reset();
        result.candidates.clear();
    }
    f.vision = &result;
    f.raw = result.observation;
    f.rawLocked = f.raw.locked;
    readLatencies(result, now, f.dt);
}

void OperatorControlEngine::readLatencies(const VisionResult& result, double now, double dt)
{
    latPixelAgeMs_ = latCaptureMs_ = latVisQueueMs_ = latVisTrackMs_ = latVisDetectMs_ = latHandoffMs_ = latDetAgeMs_ =
        -1;
    if (const auto& timing = result.timing) {
        const double age = now - timing->framePTS;
        if (age >= 0 && age <= 2.0) {
            latPixelAgeMs_ = age * 1000;
            pixelAgeWindow_.add(latPixelAgeMs_);
            latCaptureMs_ = timing->captureDeliverySec * 1000;
            latVisQueueMs_ = timing->queueWaitSec * 1000;
            latVisTrackMs_ = timing->hotPathSec * 1000;
            latVisDetectMs_ = timing->detectionSec * 1000;
            latHandoffMs_ = (now - timing->emitHostTime) * 1000;
            if (std::isfinite(timing->lastDetectionFramePTS)) {
                const double detAge = now - timing->lastDetectionFramePTS;
                if (detAge >= 0 && detAge <= 5.0) latDetAgeMs_ = detAge * 1000;
            }
            if (timing->framePTS != prevTimingFramePTS_) {
                prevTimingFramePTS_ = timing->framePTS;
                visionDelayConditioner_.ingest(age);
            }
        }
    }
    liveVisionDelaySec_ = visionDelayConditioner_.advance(dt);
    smoothTracker_.config.visionDelaySec = liveVisionDelaySec_;
    tiltSmoothTracker_.config.visionDelaySec = liveVisionDelaySec_;
}

SubjectObservation OperatorControlEngine::controlFromSmoothed(const TickFrame& f, double centerX) const
{
    SubjectObservation c;
    c.centerX = centerX;
    c.centerY = tiltTargetY(smoothedVisionObs_, f.crown);
    c.width = smoothedVisionObs_.width;
    c.height = smoothedVisionObs_.height;
    c.confidence = smoothedVisionObs_.confidence;
    c.locked = smoothedVisionObs_.locked;
    c.timestamp = smoothedVisionObs_.timestamp;
    return c;
}

SubjectObservation OperatorControlEngine::controlNotLocked() const
{
    SubjectObservation c;
    c.centerX = 0.5;
    c.centerY = 0.5;
    c.width = 0;
    c.height = 0;
    c.confidence = 0;
    c.locked = false;
    c.timestamp = simTime_;
    return c;
}

double OperatorControlEngine::panAnchor(const TickFrame& f, const SubjectObservation& obs)
{
    const double x = PanAnchorBlend::anchorX(obs.headX, obs.centerX);
    return f.panInverted ? 1 - x : x;
}

// The pan case analysis: what the control loop steers pan by this tick.
void OperatorControlEngine::stepPan(TickFrame& f)
{
    SubjectObservation control;
    if (f.smoothActive && f.tracking && f.rawLocked && !panJog_.claimed()) {
        // A: the smooth tracker drives pan.
        const bool newSample = takeNewSample(f.raw, f.raw.centerX, prevRawCenterX_, prevRawFrameTimeX_);
        const double error = (panAnchor(f, f.raw) - 0.5) * 2;
        const double trim = clampFramingBias(params_.panTrim);
        f.panCandidate = smoothTracker_.update(newSample, false, false, error, virtualHeadingDeg_, panVelocityCommand_,
                                               f.dt, trim);
        control = controlFromSmoothed(f, panAnchor(f, smoothedVisionObs_));
        f.smoothDrove = true;
    } else if (!f.tracking) {
        // B: tracking off.
        control = controlNotLocked();
    } else if (!f.physical) {
        // E: the virtual rig follows inside its crop window.
        control = virtualRig_.cropObservation(smoothedVisionObs_, virtualHeadingDeg_, virtualTiltDeg_);
    } else if (f.estimatorOn) {
        // D: the subject-state estimator predicts ahead.
        control = estimatePan(f);
    } else {
        // C: the control law on the smoothed observation.
        control = controlFromSmoothed(f, panAnchor(f, smoothedVisionObs_));
    }
    if (f.smoothOn && !f.rawLocked) {
        smoothTracker_.reset();
        smoothWasOn_ = true;
    }
    observation_ = control;
    loop_->latestObservation = control;
}

SubjectObservation OperatorControlEngine::estimatePan(TickFrame& f)
{
    subjectEstimator_.measurementNoiseVar = 0.09;
    subjectEstimator_.processAccelStd = estimatorConfig_.accel;
    if (!f.rawLocked) {
        subjectEstimator_ = SubjectStateEstimator(0.09, estimatorConfig_.accel);
        prevRawCenterX_ = prevRawFrameTimeX_ = std::numeric_limits<double>::quiet_NaN();
        return controlNotLocked();
    }
    const bool newFrame = takeNewSample(f.raw, f.raw.centerX, prevRawCenterX_, prevRawFrameTimeX_);
    std::optional<double> measurement;
    if (newFrame) measurement = (panAnchor(f, f.raw) - 0.5) * 2 * f.halfPanFov;
    subjectEstimator_.step(measurement, f.dt);
    const double predicted =
        subjectEstimator_.positionUnits + subjectEstimator_.velocityUnitsPerSec * estimatorConfig_.lookahead;
    const double n = predicted / (f.halfPanFov > 1e-6 ? f.halfPanFov : 1e-6);
    f.subjectVelocity = subjectEstimator_.velocityUnitsPerSec + panVelocityCommand_;
    return controlFromSmoothed(f, std::clamp(n, -1.2, 1.2) * 0.5 + 0.5);
}

// The virtual rig's wide frame never turns, so where the subject stands in it is its pan angle.
// The control law's subject filter cannot stand in: it runs only while lead room or
// feed-forward asks for it, and the virtual rig starts with neither (the readout sat at 0).
std::optional<double> OperatorControlEngine::measureWideFrameSubjectSpeed(const TickFrame& f)
{
    if (f.physical || !f.tracking || !f.rawLocked) {
        const SubjectStateEstimator& w = wideFrameSubject_;
        wideFrameSubject_ = SubjectStateEstimator(w.measurementNoiseVar, w.processAccelStd);
        prevWideCenterX_ = prevWideFrameTime_ = std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }
    std::optional<double> angle;
    if (takeNewSample(f.raw, f.raw.centerX, prevWideCenterX_, prevWideFrameTime_)) {
        angle = virtualRig_.panAngleForImageX(f.raw.centerX);
    }
    wideFrameSubject_.step(angle, f.dt);
    return wideFrameSubject_.velocityUnitsPerSec;
}

void OperatorControlEngine::stepTilt(TickFrame& f)
{
    if (f.tiltNotTracking || !f.rawLocked || !f.physical) {
        tiltClippedRecovery_.reset();
        f.recovery.reset();
    } else {
        tiltClippedRecovery_.setHalfVerticalFovDeg(f.halfVFov);
        f.recovery = tiltClippedRecovery_.update(f.rawLocked,
                                                 tiltCloseGuard_.isEngaged() && !tiltCloseGuard_.isMisAimGeometry(),
                                                 f.raw.headY, f.raw.headHeight, f.raw.centerY, f.raw.height, f.dt);
    }

    if (f.tracking && f.noProc && f.rawLocked && f.tiltTracking && f.physical && f.smoothOn && !tiltJog_.claimed()) {
        const bool newSample = takeNewSample(f.raw, f.raw.centerY, prevRawCenterY_, prevRawFrameTimeY_);
        const double target = tiltTargetY(f.raw, f.crown);
        if (tiltSmoothTracker_.config.halfFovDeg != f.halfVFov) {
            tiltSmoothTracker_.config =
                SmoothTrackerConfig::forHalfFov(f.halfVFov, liveVisionDelaySec_, kTiltActuatorDelaySec);
        }
        if (tiltIntentCarriedAcrossLossDeg_ != 0 && tiltSmoothTracker_.diagState().holdFactor > 0.5) {
            tiltSmoothTracker_.shiftTarget(tiltIntentCarriedAcrossLossDeg_);
            tiltIntentCarriedAcrossLossDeg_ = 0;
        }
        tiltIntentPrevBiasWhileLost_ = std::numeric_limits<double>::quiet_NaN();
        double bias;
        if (!f.recovery) {
            tiltRecoveryFrozenBias_.reset();
            bias = clampFramingBias(tiltFramingBiasBox.get());
        } else {
            if (!tiltRecoveryFrozenBias_) tiltRecoveryFrozenBias_ = clampFramingBias(tiltFramingBiasBox.get());
            bias = *tiltRecoveryFrozenBias_;
        }
        f.tiltCandidate = tiltSmoothTracker_.update(newSample, f.recovery.has_value(),
                                                    f.recovery.has_value() || f.tiltReframing, (target - 0.5) * 2,
                                                    rigTiltAngleDeg_, loop_->tiltVelocityCommand(), f.dt, bias);
    } else {
        prevRawCenterY_ = prevRawFrameTimeY_ = std::numeric_limits<double>::quiet_NaN();
        if (!(f.smoothOn && f.rawLocked && f.tiltTracking)) {
            // The tracker's unfinished intent and bias changes made while it is out of use
            // are carried over to when it holds again.
            const SmoothTracker::State& s = tiltSmoothTracker_.state();
            tiltIntentCarriedAcrossLossDeg_ +=
                s.intentAccumNetDeg - (s.intentWakeActive ? s.intentRemainingTravelDeg : 0);
            if (std::isfinite(tiltIntentPrevBiasWhileLost_)) {
                tiltIntentCarriedAcrossLossDeg_ +=
                    (f.bias - tiltIntentPrevBiasWhileLost_) * tiltSmoothTracker_.config.halfFovDeg;
            }
            tiltIntentPrevBiasWhileLost_ = f.bias;
            tiltRecoveryFrozenBias_.reset();
            tiltSmoothTracker_.reset();
        }
    }

    if (f.physical) {
        f.cropRect = NormalizedRect{0, 0, 1, 1};
    } else {
        const VirtualRig::Rect r = virtualRig_.cropRect(virtualHeadingDeg_, virtualTiltDeg_);
        f.cropRect = NormalizedRect{r.x, r.y, r.width, r.height};
    }
}

// The choice among what each axis is asked for, or 0 on both while the gate holds motion.
void OperatorControlEngine::selectCommands(TickFrame& f)
{
    if (f.hold) {
        f.pan = 0.0;
        f.tilt = 0.0;
        return;
    }
    f.pan = firstOf(f.latency, f.fov, f.panCandidate);
    if (!f.pan) f.pan = panJog_.claimed() ? firstOf(f.panJog, std::optional(0.0)) : firstOf(f.panJog, f.panRecall);

    std::optional<double> reframe;
    if (f.tiltReframing) reframe = tiltCloseGuard_.reframeVelDegPerSec();
    f.tilt = firstOf(f.recovery, reframe, f.tiltCandidate);
    if (!f.tilt) {
        f.tilt = tiltJog_.claimed() ? firstOf(f.tiltJog, std::optional(0.0)) : firstOf(f.tiltJog, f.tiltRecall);
    }
    if (!f.tilt && !f.tiltTracking) f.tilt = f.tiltTrackingGateOut;

    if (!f.panMotorOn) f.pan = f.panGateOut;
    if (!f.tiltMotorOn) f.tilt = f.tiltGateOut;
    // The virtual rig frames by panning its crop window; its tilt offset stays put, so a tilt
    // law steering by the crop's picture could never see its effect and would only drive the
    // rig into its soft limit.
    if (!f.physical) f.tilt = 0.0;
}

}  // namespace varn
