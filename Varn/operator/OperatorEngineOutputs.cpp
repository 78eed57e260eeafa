// What the end of every tick publishes: the loop output, a telemetry sample, a loop-trace
// row while the trace is armed, and every fifth tick the trace batch, the readout and the
// telemetry history. Loop queue only.
#include "Varn/operator/OperatorTickFrame.hpp"

#include "Varn/serial/RigConnectionService.hpp"
#include "core/rig/Saturating.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

std::int64_t roundedMs(double ms) { return saturating::roundHalfAway(ms); }

// The tracker's estimate of the subject's speed, from whichever estimator it runs.
double estimatedSubjectVelocity(const SmoothTracker& t)
{
    return t.config.useConstantAccel ? t.state().subjectEstimatorCA.velocityUnitsPerSec
                                     : t.state().subjectEstimator.velocityUnitsPerSec;
}

}  // namespace

// Runs after the rest of the tick has settled, because the builders below read the engine's
// members as they stand now. The frame f adds the values that belong to this tick alone.
void OperatorControlEngine::publish(const TickFrame& f)
{
    // 1. The loop output; the previous value is released inside the lock hold.
    LoopOutput output = buildOutput(f);
    // The swap leaves the previous value in the local, which is destroyed when publish returns, so
    // the lock covers only the exchange.
    outputBox.withLock([&](LoopOutput& current) { std::swap(current, output); });

    // 2. Telemetry, the newest 360 samples.
    telemetryBuffer_.push_back({simTime_, (observation_.centerX - 0.5) * 2, panVelocityCommand_});
    // One sample comes in per tick, so normally one goes out at the front once the buffer is full;
    // erasing by the size difference also holds if it ever got longer.
    if (telemetryBuffer_.size() > telemetryCap) {
        telemetryBuffer_.erase(telemetryBuffer_.begin(),
                               telemetryBuffer_.begin() + std::ptrdiff_t(telemetryBuffer_.size() - telemetryCap));
    }

    // 3. The trace row.
    if (recordingBox.get()) pendingTraceRows_.push_back(buildTraceRow(f));

    // 4. Every fifth tick: the batch, the readout, the history.
    if (++readoutTickCounter_ >= readoutEvery) {
        // The counter is raised before the comparison and restarted here, so the next publication
        // is again a full period away.
        readoutTickCounter_ = 0;
        // Rows collect on each armed tick but reach the recorder in batches; clearing after the
        // hand-over keeps a row from being appended twice.
        if (recordingBox.get() && !pendingTraceRows_.empty()) {
            telemetryRecorder_->append(pendingTraceRows_);
            pendingTraceRows_.clear();
        }
        publishReadout(f);
    }
}

// Combines two sources: the raw vision result for the candidates and the unsmoothed box, and the
// smoothed observation for the box and head point.
LoopOutput OperatorControlEngine::buildOutput(const TickFrame& f) const
{
    const VisionResult& v = *f.vision;
    const SubjectObservation& s = smoothedVisionObs_;
    LoopOutput out;
    out.cropRect = f.cropRect;
    out.panTrim = params_.panTrim;
    out.panLeadOffset = panLeadOffset_;
    out.locked = observation_.locked;
    out.trackingEnabled = f.tracking;
    // Both must agree: the raw result has to carry a box and the smoothed observation has to be
    // locked, otherwise the smoothed box stays empty.
    if (v.lockedBox && s.locked) {
        // Turns a centre with y counted downwards into a corner with y counted upwards. With
        // centre (0.5, 0.3) and size 0.2 by 0.2, x is 0.4 and y is 1 - 0.4 = 0.6, so the box spans
        // 0.6 to 0.8 around 0.7.
        out.smoothedLockedVisionBox = NormalizedRect{s.centerX - s.width / 2, 1 - (s.centerY + s.height / 2), s.width,
                                                     s.height};
    }
    out.rawLockedVisionBox = v.lockedBox;
    out.candidates = v.candidates;
    if (s.locked && s.headX && s.headY) {
        // The head point gets the same vertical flip, so a headY of 0.25 becomes 0.75. The size
        // needs no flip and is set only when both width and height were measured.
        out.headVisionPoint = NormalizedPoint{*s.headX, 1 - *s.headY};
        if (v.headBoxWidth && v.headBoxHeight) out.headBoxSize = NormalizedSize{*v.headBoxWidth, *v.headBoxHeight};
    }
    if (f.smoothActive) {
        // Expresses the deadband's exit angle as a share of half the frame: 1.5° with a half field
        // of view of 30° gives 0.05. The floor of 0.1° keeps a zero field of view from dividing by
        // zero.
        out.panStillnessHalfWidthNormalized =
            smoothTracker_.config.deadbandExitDeg / std::max(0.1, smoothTracker_.config.halfFovDeg);
    }
    return out;
}

// Each helper fills columns of its own, so the order of the four calls does not matter.
TelemetryTraceRow OperatorControlEngine::buildTraceRow(const TickFrame& f) const
{
    TelemetryTraceRow r;
    traceLoopColumns(r, f);
    tracePanTuningColumns(r, f);
    traceTiltColumns(r, f);
    traceLatencyColumns(r);
    return r;
}

// The tick, the pan command and what the rig and its link report.
void OperatorControlEngine::traceLoopColumns(TelemetryTraceRow& r, const TickFrame& f) const
{
    r.t = simTime_;
    r.dt = f.dt;
    r.physical = f.physical;
    r.locked = observation_.locked;
    // Raw and fed error use the same mapping from 0..1 to -1..1, so 0.6 becomes 0.2 in either
    // column and their difference shows what happened between measurement and controller input.
    r.rawErrorX = (f.raw.centerX - 0.5) * 2;
    r.fedErrorX = (observation_.centerX - 0.5) * 2;
    r.panVelDegPerSec = panVelocityCommand_;
    r.cmdStepsPerSec = commandedPanStepsPerSec_;
    r.rigPanAngleDeg = rigPanAngleDeg_;
    r.subjSpeedDegPerSec = subjectSpeedDegPerSec_;
    r.vMax = params_.vMax;
    r.aMax = params_.aMax;
    r.atLimit = atPanLimit_;
    r.watchdog = linkClient_->isWatchdogTripped();
    r.linkHz = linkClient_->statusRateHz();
}

// The pan tunables, the estimator and the pan smooth tracker's inner state.
void OperatorControlEngine::tracePanTuningColumns(TelemetryTraceRow& r, const TickFrame& f) const
{
    const SmoothTracker::DiagState pan = smoothTracker_.diagState();
    r.ffGain = params_.feedForwardGain;
    r.ffGate = params_.leadVelThreshold;
    r.ffRelease = params_.feedForwardReleaseTau;
    r.ffSmoothing = params_.leadSmoothingTau;
    r.deadband = params_.deadbandEnter;
    r.posCutoff = observationSmoother_.minCutoff();
    r.estOn = f.estimatorOn;
    r.estAccel = estimatorConfig_.accel;
    // Logs 0 while the estimator is off, so that a velocity left in it from earlier is not taken
    // for a current one.
    r.estVel = f.estimatorOn ? subjectEstimator_.velocityUnitsPerSec : 0;
    r.smoothOn = f.smoothDrove;
    r.smVelHat = estimatedSubjectVelocity(smoothTracker_);
    r.smHoldFactor = pan.holdFactor;
    r.smMoveLatched = pan.moveLatched;
    r.smCruiseVelHat = pan.cruiseVelHatDegPerSec;
    r.smCruiseEffect = pan.cruiseEffect;
    r.smLead = pan.leadOffsetNormalized;
    r.smMeasurementRejectCount = pan.measurementRejectCount;
    r.hfovDeg = kinematics_.hfovDegrees;
}

// The tilt command, its framing target and its guards.
void OperatorControlEngine::traceTiltColumns(TelemetryTraceRow& r, const TickFrame& f) const
{
    const SmoothTracker::DiagState tilt = tiltSmoothTracker_.diagState();
    r.tiltVelDegPerSec = loop_->tiltVelocityCommand();
    r.rigTiltAngleDeg = rigTiltAngleDeg_;
    r.fedCenterY = observation_.centerY;
    r.headPresent = smoothedVisionObs_.headY.has_value();
    r.tiltRecoveryOn = tiltClippedRecovery_.active();
    // A 0 here can also mean that the tick had no recovery command at all.
    r.tiltRecoveryCmd = f.recovery.value_or(0);
    // The tilt axis keeps its parameters under the same field names as pan, so this panTrim is the
    // tilt trim, not the one in params_.
    r.tiltBias = loop_->tiltParams.panTrim;
    r.tpVelHat = estimatedSubjectVelocity(tiltSmoothTracker_);
    r.tpHoldFactor = tilt.holdFactor;
    r.tpMoveLatched = tilt.moveLatched;
    r.tpMeasRejects = tilt.measurementRejectCount;
    r.tpEffTarget = f.crown;
    r.tiltCloseHold = tiltCloseGuard_.isEngaged();
    r.tiltCloseAuthority = tiltCloseGuard_.authority();
    r.tiltReframeOn = tiltCloseGuard_.isReframing();
    // Gated by the tick's own flag, while the column above asks the guard, so a row may show
    // reframing on with a velocity of 0.
    r.tiltReframeVel = f.tiltReframing ? tiltCloseGuard_.reframeVelDegPerSec() : 0;
}

void OperatorControlEngine::traceLatencyColumns(TelemetryTraceRow& r) const
{
    r.pixAgeMs = latPixelAgeMs_;
    r.capMs = latCaptureMs_;
    r.visQueueMs = latVisQueueMs_;
    r.visTrackMs = latVisTrackMs_;
    r.visDetectMs = latVisDetectMs_;
    r.handoffMs = latHandoffMs_;
    r.detAgeMs = latDetAgeMs_;
    // Held in seconds, unlike the other latencies here, which are already in milliseconds.
    r.visDelayMs = liveVisionDelaySec_ * 1000;
}

OperatorReadout OperatorControlEngine::buildReadout(const TickFrame& f) const
{
    OperatorReadout r;
    r.state = readoutState(f);
    r.motion = readoutMotion(f);
    r.link = readoutLink();
    r.traffic.statusRateHz = linkClient_->statusRateHz();
    r.traffic.lastSeq = linkClient_->lastStatusSeq();
    r.latency = readoutLatency();
    return r;
}

OperatorReadout::State OperatorControlEngine::readoutState(const TickFrame& f) const
{
    const VisionResult& v = *f.vision;
    OperatorReadout::State st;
    st.locked = observation_.locked;
    st.trackingEnabled = f.tracking;
    st.atPanLimit = atPanLimit_;
    // A limit of 0 or less disables the check. The absolute value covers both ends, and the 0.05°
    // margin counts a rig resting just short as arrived: with a limit of 30° the flag is set from
    // 29.95°.
    st.atTiltLimit = backendTiltLimitDegrees_ > 0 && std::abs(rigTiltAngleDeg_) >= backendTiltLimitDegrees_ - 0.05;
    // Set once the subject needs three quarters of the top pan speed, for example 30°/s with vMax
    // at 40. Requiring vMax above 0 keeps a still subject from passing as 0 >= 0.
    st.headroomSlip = params_.leadRoomEnabled && observation_.locked && f.tracking && params_.vMax > 0 &&
                      std::abs(subjectSpeedDegPerSec_) >= 0.75 * params_.vMax;
    st.nudging = nudging_;
    st.candidatesEmpty = v.candidates.empty();
    // Wider than locked above: a box in the raw result is enough, even while the observation is
    // not locked.
    st.hasLock = observation_.locked || v.lockedBox.has_value();
    st.tiltReframing = tiltCloseGuard_.isReframing();
    return st;
}

OperatorReadout::Motion OperatorControlEngine::readoutMotion(const TickFrame& f) const
{
    const SmoothTracker::DiagState pan = smoothTracker_.diagState();
    const double halfPanFov = kinematics_.hfovDegrees * 0.5;
    const double errorX = (observation_.centerX - 0.5) * 2;
    OperatorReadout::Motion m;
    m.confidence = observation_.confidence;
    m.errorX = errorX;
    m.panVelocityCommand = panVelocityCommand_;
    m.tiltVelocityCommand = loop_->tiltVelocityCommand();
    m.virtualHeadingDeg = virtualHeadingDeg_;
    m.panLeadOffset = panLeadOffset_;
    m.subjectSpeedDegPerSec = subjectSpeedDegPerSec_;
    m.commandedPanStepsPerSec = commandedPanStepsPerSec_;
    m.rigPanAngleDeg = rigPanAngleDeg_;
    m.rigTiltAngleDeg = rigTiltAngleDeg_;
    m.vMax = params_.vMax;
    // Normalised errors run from -1 to 1 across the frame, so half the field of view turns them
    // into degrees: 0.1 at 60° is 3°.
    m.movingLagDeg = halfPanFov * movingLagErrEMA_;
    // The aim point is trim plus lead, not the frame centre. With an error of 0.2, trim 0.05, lead
    // 0.05 and a 60° field of view, the result is 30 * 0.1 = 3°.
    m.panOffTargetDeg = halfPanFov * (errorX - (params_.panTrim + panLeadOffset_));
    m.panMotionOnsetDeg = smoothTracker_.config.deadbandExitDeg;
    m.panHoldFactor = pan.holdFactor;
    m.panMoveLatched = pan.moveLatched;
    m.panTrackerSteering = f.smoothDrove;
    return m;
}

OperatorReadout::Link OperatorControlEngine::readoutLink() const
{
    const SerialLinkClient& c = *linkClient_;
    OperatorReadout::Link l;
    l.enabled = c.isEnabled();
    l.eStopped = c.isEStopped();
    l.watchdogTripped = c.isWatchdogTripped();
    l.isConnected = true;
    l.rigState = c.rigState();
    l.flags = c.rigFlags();
    if (c.lastEvent()) l.lastEvent = std::to_string(c.lastEvent()->code) + ": " + c.lastEvent()->message;
    l.backendIsMock = !link_.realRig();
    l.backendLabel = RigConnectionService::targetDisplayName(link_.target());
    l.handshakePending = link_.handshakePending();
    l.handshakeOK = link_.handshakeOK();
    l.stale = linkStaleNow_;
    l.transportFailed = linkTransportFailed_;
    // All three conditions are needed: during a handshake or on a stale link the angles may not
    // describe where the real rig stands now.
    l.poseFromRealRig = link_.realRig() && link_.phase() == RigLinkLifecycle::Phase::ready && !linkStaleNow_;
    l.motionHeld = motionHeldReason_;
    // The dereference relies on the lifecycle holding a lost target throughout the fallback phase;
    // keep that rule if phases are added or changed.
    if (link_.phase() == RigLinkLifecycle::Phase::fallback) {
        l.lostRigLabel = RigConnectionService::targetDisplayName(*link_.lostTarget());
    }
    return l;
}

OperatorReadout::Latency OperatorControlEngine::readoutLatency() const
{
    OperatorReadout::Latency lat;
    // Without statistics the two pixel-age fields keep their defaults.
    if (const auto stats = pixelAgeWindow_.stats()) {
        lat.pixelAgeMedianMs = roundedMs(stats->median);
        lat.pixelAgeP95Ms = roundedMs(stats->p95);
    }
    // A negative age means there is none. It is passed on as exactly -1, since rounding a small
    // negative value could give 0 and look like a real age.
    lat.detectionAgeMs = latDetAgeMs_ >= 0 ? roundedMs(latDetAgeMs_) : -1;
    lat.visionDelayEstMs = roundedMs(liveVisionDelaySec_ * 1000);
    lat.visionDelayIsLive = visionDelayConditioner_.hasMeasuredDelay();
    return lat;
}

void OperatorControlEngine::publishReadout(const TickFrame& f)
{
    // Fetching the handler into a local first means the one tested is the one called, and without
    // a listener no readout is built. The telemetry handler receives the whole buffer, not only
    // the samples added since last time.
    if (auto handler = readoutHandlerBox.get()) handler(buildReadout(f));
    if (auto handler = telemetryHandlerBox.get()) handler(telemetryBuffer_);
}

}  // namespace varn
