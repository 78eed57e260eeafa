/*
 * Turns image errors into a velocity command for one camera axis. Each tick, a measurement becomes
 * an angle that includes the camera's own, passes a plausibility gate and feeds an estimator; the
 * predicted error then decides between holding, creeping and moving, and a servo with several
 * limits shapes the speed. State that outlives a tick sits in s_, while Tick carries results from
 * phase to phase, so the phases depend on their order. The previous command is an input to the
 * next, so update has to be called once per tick with the time that really passed.
 */
#include "core/tracking/SmoothTracker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace varn {

namespace {

// NaN fails both comparisons and gives 0, which callers read as "no direction".
double sign(double x)
{
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

// 0...1; 0 for values at or below 0 (and NaN).
double clamp01(double x)
{
    return x > 0 ? std::min(x, 1.0) : 0.0;
}

// Fades a decision in with zero slope at both ends: 0.25 gives 0.156, 0.5 gives 0.5, and anything
// outside 0...1 sticks to the nearer end.
double smoothstep(double x)
{
    const double c = clamp01(x);
    return (3 - 2 * c) * c * c;
}

// Limits x to lo...hi without assuming lo <= hi (configurations are not validated).
double limit(double x, double lo, double hi)
{
    return std::min(std::max(x, lo), hi);
}

// First-order smoothing factor; a time constant at or below 0 follows at once.
double follow(double dt, double tau)
{
    // For a positive time constant the factor stays below 1 however long the tick is, so a filter
    // cannot overshoot: dt 0.05 with tau 0.15 gives 0.25.
    return tau > 0 ? dt / (tau + dt) : 1.0;
}

}  // namespace

// initialState reads config, so config has to be declared ahead of s_ in the class, because
// members are initialised in declaration order.
SmoothTracker::SmoothTracker(const SmoothTrackerConfig& c) : config(c), s_(initialState()) {}

SmoothTracker::State SmoothTracker::initialState() const
{
    State s;
    s.subjectEstimator = SubjectStateEstimator(config.measurementNoiseVar, config.processAccelStd);
    s.subjectEstimatorCA = SubjectStateEstimatorCA(config.measurementNoiseVar, config.caProcessJerkStd);
    s.maneuverKickCooldownCurrentSec = config.maneuverKickCooldownSec;
    // The scale tracks a mean absolute deviation, which for Gaussian noise is about 0.8 of the
    // standard deviation: a variance of 0.04 gives 0.8 * 0.2 = 0.16.
    s.innovNoiseScale = 0.8 * std::sqrt(std::max(1e-9, config.measurementNoiseVar));
    return s;
}

// The clock lives in s_ and starts over here, so the camera history, which is stamped with that
// clock, has to be emptied along with it. The configuration stays.
void SmoothTracker::reset()
{
    s_ = initialState();
    cameraAngleHistory_.removeAll();
}

// Books a shift of the framing target by d degrees. The target error is subject angle minus
// framing offset, so a shift of +3 lowers both smoothed errors by 3 at once instead of letting the
// filters crawl there. The wake threshold is not tested here; trackTargetShift does that.
void SmoothTracker::shiftTarget(double d)
{
    if (!std::isfinite(d) || !(config.intentWakeDeltaDeg > 0)) return;
    s_.intentAccumAbsDeg += std::abs(d);
    s_.intentAccumNetDeg += d;
    s_.gatePosErrSmoothed -= d;
    s_.gatePosErrSlowSmoothed -= d;
}

SmoothTracker::DiagState SmoothTracker::diagState() const
{
    return DiagState{
        .subjectVelHatDegPerSec =
            config.useConstantAccel ? s_.subjectEstimatorCA.velocityUnitsPerSec : s_.subjectEstimator.velocityUnitsPerSec,
        .holdFactor = s_.holdFactor,
        .moveLatched = s_.moveLatched,
        .cruiseVelHatDegPerSec = s_.cruiseVelHat,
        .cruiseEffect = s_.cruiseEffectSmoothed,
        .leadOffsetNormalized = s_.leadOffsetNormalized,
        .measurementRejectCount = s_.measurementRejectCount,
    };
}

// Travel has the opposite sign to the target shift that caused it, hence the subtraction. After
// waking on a shift of +4 the accumulator is 0 and the remaining travel is -4, so the result is
// still 4.
double SmoothTracker::pendingIntentDeg() const
{
    return s_.intentAccumNetDeg - (s_.intentWakeActive ? s_.intentRemainingTravelDeg : 0.0);
}

bool SmoothTracker::activeSeeded() const
{
    return config.useConstantAccel ? s_.subjectEstimatorCA.hasSeed : s_.subjectEstimator.hasSeed;
}

double SmoothTracker::activePosition() const
{
    return config.useConstantAccel ? s_.subjectEstimatorCA.positionUnits : s_.subjectEstimator.positionUnits;
}

double SmoothTracker::activePredictedPosition(double dt) const
{
    return config.useConstantAccel ? s_.subjectEstimatorCA.predictedPosition(dt)
                                   : s_.subjectEstimator.predictedPosition(dt);
}

// Restarts just the estimator the configuration selects, and ignores a non-finite angle so that it
// cannot enter the estimate.
void SmoothTracker::seedActive(double z)
{
    if (!std::isfinite(z)) return;
    if (config.useConstantAccel) s_.subjectEstimatorCA.reset(z);
    else s_.subjectEstimator.reset(z);
}

// Ends a streak of rejects. It runs when the gate accepts a measurement and with every reseed, so
// old rejects cannot add up with new ones; the total in measurementRejectCount is left running.
void SmoothTracker::clearRejectRecord()
{
    s_.lastRejectedMeasurement.reset();
    s_.lastRejectClock.reset();
    s_.consecutiveConsistentRejects = 0;
}

// Keeps two running figures about the innovation (measurement minus prediction): its signed
// average, which shows a one-sided lean, and its typical size, which serves as the noise scale.
void SmoothTracker::updateInnovationStats(double z, double predicted, double dt)
{
    const double n = z - predicted;
    if (!std::isfinite(std::abs(n))) return;
    // The floor of 1/30 s keeps a measurement that lands on a very short tick from counting for
    // almost nothing; the bias moves by at least 0.033 / 0.153, about 22 percent of the gap.
    const double a = std::max(dt, 1.0 / 30);
    s_.innovBiasSmoothed += a / (0.12 + a) * (n - s_.innovBiasSmoothed);
    const double floor = 0.4 * std::sqrt(std::max(config.measurementNoiseVar, 1e-9));
    // Outliers (beyond about 3.75 scales) leave the running scale alone.
    if (std::abs(n) < std::max(s_.innovNoiseScale, floor) * 3 / 0.8)
        s_.innovNoiseScale = std::max(floor, s_.innovNoiseScale + a / (3 + a) * (std::abs(n) - s_.innovNoiseScale));
}

// Measures the subject's speed from accepted angles alone, as a second opinion beside the
// estimator. The divisor is the clock time between the two measurements, not dt, because ticks
// without a measurement may lie between them: 10 and 10.6 degrees taken 0.1 s apart give 6 degrees
// per second.
void SmoothTracker::updateMeasuredVelocity(double z, double dt)
{
    if (s_.prevAcceptedZ && s_.clock > s_.prevAcceptedClock + 1e-6) {
        const double v = (z - *s_.prevAcceptedZ) / (s_.clock - s_.prevAcceptedClock);
        if (std::isfinite(v)) {
            const double a = std::max(dt, 1.0 / 30);
            s_.measVelSmoothed += a / (0.12 + a) * (v - s_.measVelSmoothed);
        }
    }
    s_.prevAcceptedZ = z;
    s_.prevAcceptedClock = s_.clock;
}

void SmoothTracker::fireHoldYield()
{
    const SmoothTrackerConfig& c = config;
    s_.holdYieldLatched = true;
    s_.holdYieldFireCount += 1;
    // Must be read before the wait is raised below, since a wait of 0 marks the first firing. With
    // a maximum of 4 s, repeated firings wait 0.5, 1, 2, 4 and again 4 s, and only the first
    // releases fast.
    s_.holdYieldFastRelease = c.holdYieldRefireBackoffMaxSec <= 0 || s_.holdYieldRefractorySec == 0;
    if (c.holdYieldRefireBackoffMaxSec > 0)
        s_.holdYieldRefractorySec =
            std::min(std::max(2 * s_.holdYieldRefractorySec, 0.5), c.holdYieldRefireBackoffMaxSec);
}

void SmoothTracker::endIntentMove()
{
    s_.intentWakeActive = false;
    s_.intentMoveSign = 0;
    s_.intentRemainingTravelDeg = 0;
}

// The values one tick hands from phase to phase.
struct SmoothTracker::Tick {
    double dt = 0;
    double H = 0;  // half field of view
    // The last command, from which this tick's acceleration, jerk and speed limits are measured.
    double vPrev = 0;
    double cameraAngleDeg = 0;
    double cameraVelDegPerSec = 0;
    bool externalMotion = false;
    double targetOffsetNorm = 0;

    // Prediction and target error.
    bool wasSeeded = false;  // before this tick's estimation step
    double offsetNorm = 0;
    double camAhead = 0;  // where the camera will be looking
    double velHat = 0;
    double accelHat = 0;
    double P = 0;          // predicted subject angle
    double g = 0;          // gate smoothing factor
    double offsetDeg = 0;  // framing target with lead room
    double E = 0;          // target error

    // Decisions.
    double sigma = 0;  // noise scale
    // Set while an approach or a framing-intent move runs, or before any lock.
    bool exceptionalMode = false;
    bool Y = false;  // hold-yield
    double T = 1;    // trust in the estimated velocity
    bool steering = false;
    double gateSpeed = 0;
    double gateErr = 0;
    bool moving = false;
    // 1 lets the creep speed through, 0 the servo, and values between blend the two.
    double h = 0;  // hold factor
    double Q = 1;  // cruise position gain
    double V = 0;  // cruise velocity
    double C = 0;  // creep velocity
    double U = 0;  // closing envelope: the speed allowed up and down
    double D = 0;
};

// Runs one tick and returns the velocity command. Unusable timing or camera input repeats the last
// command and leaves all state as it was, including the clock.
double SmoothTracker::update(bool newMeasurement, bool externalMotion, bool outputSuppressed, double errorNorm,
                             double cameraAngleDeg, double cameraVelDegPerSec, double dt, double targetOffsetNorm)
{
    // 1. Input check.
    if (!(dt > 0) || !std::isfinite(dt) || !std::isfinite(cameraAngleDeg) || !std::isfinite(cameraVelDegPerSec))
        return s_.vCmdPrev;
    Tick t;
    t.dt = dt;
    t.H = config.halfFovDeg;
    t.vPrev = s_.vCmdPrev;
    t.cameraAngleDeg = cameraAngleDeg;
    t.cameraVelDegPerSec = cameraVelDegPerSec;
    t.externalMotion = externalMotion;
    t.targetOffsetNorm = targetOffsetNorm;

    // The clock and camera history come first because measurementAngle looks up the camera angle
    // by that clock. Target shifts are booked even when the output is suppressed, so none is
    // missed meanwhile.
    advanceClock(t);
    trackTargetShift(t);
    const std::optional<double> z = measurementAngle(newMeasurement, errorNorm, t);
    if (outputSuppressed) return keepEstimateOnly(z);
    const std::optional<double> fed = takeMeasurement(z, dt);
    // The prediction supplies the velocity that updateLeadRoom filters, and the lead offset in
    // turn enters the target error, so these steps cannot be swapped.
    predict(t, fed);
    updateLeadRoom(t);

    // 12. Target error.
    t.offsetDeg = (t.offsetNorm + s_.leadOffsetNormalized) * t.H;
    // A subject at 20 degrees, a framing offset of 5 and a camera heading for 10 leave an error of
    // 5. The bound caps far targets: with a half field of 30 an error of 50 becomes 36.
    t.E = limit(t.P - t.offsetDeg - t.camAhead, -1.2 * t.H, 1.2 * t.H);

    updateApproach(t);
    updateGateErrors(t);
    // Stored before updateManeuverAndTrust runs, because a manoeuvre kick may still turn t.Y on
    // for this tick.
    t.Y = holdYield(t);
    updateManeuverAndTrust(t);
    // Has to precede updateHold: a finished intent move closes the hold, and an unfinished one
    // changes the band in which the hold may close.
    t.steering = intentProgress(t);
    updateHold(t);
    updateCruise(t);
    t.C = creepVelocity(t);
    return shapeOutput(t);
}

// 2. Clock and camera history; 3. camera acceleration.
void SmoothTracker::advanceClock(const Tick& t)
{
    State& s = s_;
    const double dt = t.dt;
    s.clock += dt;
    cameraAngleHistory_.push(t.cameraAngleDeg, s.clock);
    // The smoothed camera acceleration serves later as an allowance: measured subject speeds must
    // exceed it times a delay before they count as evidence.
    s.camAccelSmoothed += dt / (0.12 + dt) * ((t.cameraVelDegPerSec - s.prevCamVel) / dt - s.camAccelSmoothed);
    s.prevCamVel = t.cameraVelDegPerSec;
}

// 4. Framing-intent bookkeeping: a target shift while holding wakes the tracker to follow it.
void SmoothTracker::trackTargetShift(const Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    if (!(c.intentWakeDeltaDeg > 0)) return;
    const double cameraAngleDeg = t.cameraAngleDeg;
    const bool externalMotion = t.externalMotion;
    const double offset = t.targetOffsetNorm * t.H;
    double d = 0;
    if (std::isfinite(offset)) {
        // The first offset seen after a reset is where the target starts, not a shift.
        d = s.lastExternalTargetOffsetDeg ? offset - *s.lastExternalTargetOffsetDeg : 0.0;
        // Also kept as the fallback that predict uses when a later target offset is not finite.
        s.lastExternalTargetOffsetDeg = offset;
        if (d != 0) {
            // The raw error will jump by the same amount this tick, so moving the smoothed errors
            // along spares them the lag.
            s.gatePosErrSmoothed -= d;
            s.gatePosErrSlowSmoothed -= d;
        }
    }
    if (s.intentWakeActive) {
        // The tracker's own camera travel uses up the distance still to go. During external motion
        // just the reference angle is refreshed, so that travel is not counted now or on the next
        // tick.
        if (!externalMotion) s.intentRemainingTravelDeg -= cameraAngleDeg - s.intentLastCamDeg;
        s.intentRemainingTravelDeg -= d;
        s.intentLastCamDeg = cameraAngleDeg;
    } else {
        // Shifts add up only while the hold is in force; a tracker that is already moving follows
        // them through the target error.
        if (s.holding || s.holdFactor > 0.5) {
            s.intentAccumAbsDeg += std::abs(d);
            s.intentAccumNetDeg += d;
        } else {
            s.intentAccumAbsDeg = 0;
            s.intentAccumNetDeg = 0;
        }
        // The absolute sum decides the wake and the net sum the travel: shifts of +2, -2 and +2
        // against a threshold of 5 add up to 6 and wake the tracker with a travel of -2.
        if (s.intentAccumAbsDeg >= c.intentWakeDeltaDeg) {
            s.intentWakeActive = true;
            s.intentMoveSign = sign(-s.intentAccumNetDeg);
            s.intentRemainingTravelDeg = -s.intentAccumNetDeg;
            s.intentLastCamDeg = cameraAngleDeg;
            s.intentSettleDebounce = 0;
            s.intentAccumAbsDeg = 0;
            s.intentAccumNetDeg = 0;
        }
    }
}

// 5. Measurement angle: image error plus the camera angle when the frame was captured.
std::optional<double> SmoothTracker::measurementAngle(bool newMeasurement, double errorNorm, const Tick& t) const
{
    if (!newMeasurement || !std::isfinite(errorNorm)) return std::nullopt;
    // The image is older than the current camera angle by the vision delay. Pairing it with the
    // present angle would make the camera's own motion look like subject motion. An image error of
    // 0.2 with a half field of 30 and a camera at 12 degrees at capture gives 18.
    const double cameraAtCapture =
        cameraAngleHistory_.sampleInterpolated(s_.clock, config.visionDelaySec).value_or(t.cameraAngleDeg);
    return errorNorm * t.H + cameraAtCapture;
}

// 6. Another controller drives the axis: keep the estimate on the subject, command nothing.
double SmoothTracker::keepEstimateOnly(std::optional<double> z)
{
    // Reseeding on every measurement, instead of filtering, leaves the estimator at the newest
    // subject angle when this tracker takes the axis back. The command is zeroed so that the next
    // servo tick ramps up from rest.
    if (z) {
        seedActive(*z);
        s_.hasLock = true;
        clearRejectRecord();
        s_.timeSinceAcceptedMeasurement = 0;
    }
    s_.vCmdPrev = 0;
    return 0;
}

// 7. Noise settings follow the configuration; 8. measurement handling. Returns the
// measurement the estimator takes this tick.
std::optional<double> SmoothTracker::takeMeasurement(std::optional<double> z, double dt)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    s.subjectEstimator.measurementNoiseVar = c.measurementNoiseVar;
    s.subjectEstimatorCA.measurementNoiseVar = c.measurementNoiseVar;
    s.subjectEstimator.processAccelStd = c.processAccelStd;
    s.subjectEstimatorCA.processJerkStd = c.caProcessJerkStd;
    // Advanced before the gate runs, so that the gate's growing allowance already includes this
    // tick.
    s.timeSinceAcceptedMeasurement += dt;

    if (!z) return std::nullopt;
    s.hasLock = true;
    // During an approach the estimator gets no measurements; the approach target is refined
    // instead and stays fixed once the aim period is over.
    if (s.approachActive) {
        // The aim period averages measurements near the aim point into the approach target.
        if (s.approachAimRemainingSec > 0) {
            const double e = *z - s.approachTargetWorldDeg;
            if (std::abs(e) <= c.measurementGateBoundDeg || (c.measurementGateBoundDeg <= 0 && e == 0)) {
                s.approachSampleCount += 1;
                // This is a running mean in which the count starts at 1 for the initial target:
                // 20, then a sample of 23, gives 21.5, and a further 20 gives 21.
                s.approachTargetWorldDeg += e / s.approachSampleCount;
            }
        }
        return std::nullopt;
    }
    // The estimator has run without measurements through the approach, so the next one restarts it
    // rather than being judged against an outdated prediction.
    if (s.approachReseedPending) {
        seedActive(*z);
        s.approachReseedPending = false;
        clearRejectRecord();
        s.timeSinceAcceptedMeasurement = 0;
        return std::nullopt;
    }
    // With the gate off, or with no estimate to compare against, the measurement is taken as it
    // is. Innovation statistics need a prediction, so they wait for a seed.
    if (!c.measurementGateEnabled || !activeSeeded()) {
        s.timeSinceAcceptedMeasurement = 0;
        if (activeSeeded()) updateInnovationStats(*z, activePredictedPosition(dt), dt);
        updateMeasuredVelocity(*z, dt);
        return z;
    }
    return gateMeasurement(*z, dt);
}

// The measurement gate: a measurement too far from the prediction is rejected, unless the
// same jump keeps being seen.
std::optional<double> SmoothTracker::gateMeasurement(double z, double dt)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double predicted = activePredictedPosition(dt);
    const double innovation = std::abs(z - predicted);
    const double margin = std::max(0.0, c.measurementGateVelocityMarginDegPerSec);
    const double bound = std::max(0.0, c.measurementGateBoundDeg);
    // The allowance grows with the time since the last acceptance, as the subject may have moved
    // meanwhile: a bound of 3 degrees with a margin of 20 degrees per second accepts up to 5
    // degrees after 0.1 s.
    if (!std::isfinite(innovation) || innovation > s.timeSinceAcceptedMeasurement * margin + bound) {
        s.measurementRejectCount += 1;
        // Compares with the previous reject, not with the prediction, so a streak can follow a
        // subject that keeps moving at its new place. Scattered outliers restart the count at 1.
        const bool consistent = s.lastRejectedMeasurement &&
                                std::abs(z - *s.lastRejectedMeasurement) <=
                                    margin * std::max(0.0, s.clock - s.lastRejectClock.value_or(s.clock)) +
                                        std::max(0.0, c.measurementGateReacceptToleranceDeg);
        s.consecutiveConsistentRejects = consistent ? s.consecutiveConsistentRejects + 1 : 1;
        s.lastRejectedMeasurement = z;
        s.lastRejectClock = s.clock;
        // A jump that keeps being seen is the subject's new position.
        if (s.consecutiveConsistentRejects >= std::max<int64_t>(1, c.measurementGateReacceptCount)) {
            // The measurement is used up as the seed. Nothing is returned for the estimator to
            // take, or the same value would count twice.
            seedActive(z);
            clearRejectRecord();
            s.timeSinceAcceptedMeasurement = 0;
        }
        return std::nullopt;
    }
    clearRejectRecord();
    s.timeSinceAcceptedMeasurement = 0;
    updateInnovationStats(z, predicted, dt);
    updateMeasuredVelocity(z, dt);
    return z;
}

// 9. Estimation, and where the target error starts from: the framing offset, where the camera
// will be looking and where the subject will be.
void SmoothTracker::predict(Tick& t, std::optional<double> fed)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double H = t.H;
    // Read before the step, because the step can seed the estimator and updateApproach recognises
    // a new acquisition by that change.
    t.wasSeeded = activeSeeded();
    if (c.useConstantAccel) s.subjectEstimatorCA.step(fed, t.dt);
    else s.subjectEstimator.step(fed, t.dt);
    // The estimate lags by the vision delay and the command acts after the actuator delay. With
    // 0.1 s, 0.05 s and a scale of 1, a subject at 10 degrees per second is predicted 1.5 degrees
    // ahead.
    const double horizon = (c.visionDelaySec + c.actuatorDelaySec) * c.predictHorizonScale;

    t.offsetNorm = t.targetOffsetNorm;
    if (!std::isfinite(t.offsetNorm))  // no usable target: keep the last one
        t.offsetNorm = s.lastExternalTargetOffsetDeg && H != 0 ? *s.lastExternalTargetOffsetDeg / H : 0.0;
    // The camera angle is current, so it is carried forward by the actuator delay alone.
    t.camAhead = t.cameraAngleDeg + c.actuatorDelaySec * t.cameraVelDegPerSec;

    if (s.approachActive) {
        // Velocity and acceleration keep their zero defaults here, so an approach steers on
        // position without any feedforward from the unfed estimator.
        t.P = s.approachTargetWorldDeg;
    } else if (!activeSeeded()) {
        // Nothing measured yet: aim where the camera already looks rather than at angle 0.
        t.P = t.offsetNorm * H + t.camAhead;
    } else if (!c.useConstantAccel) {
        t.velHat = s.subjectEstimator.velocityUnitsPerSec;
        t.P = s.subjectEstimator.positionUnits + t.velHat * horizon;
    } else {
        std::tie(t.P, t.velHat) = s.subjectEstimatorCA.predictedState(horizon);
        t.accelHat = s.subjectEstimatorCA.accelUnitsPerSec2;
    }
}

// 10. Gate velocity; 11. lead room: once a move is sustained, the frame leads the subject.
void SmoothTracker::updateLeadRoom(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    t.g = follow(dt, c.gateVelSmoothTauSec);
    s.gateVelSmoothed += t.g * (t.velHat - s.gateVelSmoothed);

    // The cap of 0.45 keeps the lead below half of the half field, whatever the configuration asks
    // for.
    const double L = std::min(c.leadRoomMaxNormalized, 0.45);
    const double speed = std::abs(s.gateVelSmoothed);
    double target = 0;
    double tau = c.leadReleaseTauSec;
    if (L <= 0) {
        s.leadEngageTimer = 0;
        s.leadEngaged = false;
        s.leadLatchedSign = 0;
    } else if (speed > c.velMoveThreshDegPerSec) {
        s.leadEngageTimer += dt;
        if (!s.leadEngaged && (c.leadEngageTimeSec <= 0 || s.leadEngageTimer >= c.leadEngageTimeSec)) {
            s.leadEngaged = true;
            // The direction is latched on engagement and kept until the lead is released, so a
            // brief sign change in the gate velocity does not throw the frame to the other side.
            s.leadLatchedSign = sign(s.gateVelSmoothed);
        }
        if (s.leadEngaged) {
            // The offset is opposite to the motion, which leaves the open space ahead: a subject
            // moving in the positive direction with a lead of 0.2 is framed at -0.2.
            target = -s.leadLatchedSign * L;
            tau = c.leadSmoothingTauSec;
        }
    } else if (speed < c.velHoldThreshDegPerSec) {
        s.leadEngageTimer = 0;
        s.leadEngaged = false;
    } else if (s.leadEngaged) {
        // Between the two speed thresholds an engaged lead persists and the timer stands still, so
        // a speed hovering around one threshold does not toggle the lead.
        target = -s.leadLatchedSign * L;
        tau = c.leadSmoothingTauSec;
    }
    s.leadOffsetNormalized += follow(dt, tau) * (target - s.leadOffsetNormalized);
}

// 13. Re-acquire approach: aim first, then move only toward the target until close.
void SmoothTracker::updateApproach(const Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double H = t.H;
    const double E = t.E;
    const double P = t.P;
    const bool wasSeeded = t.wasSeeded;
    if (s.approachActive) {
        // The finishing band is at most half of the starting one. With an enter band of 2, an exit
        // band of 4 and a half field of 30, an approach starts at 6 degrees and ends at 3.
        const double doneBand =
            std::min(std::max(2 * c.deadbandEnterDeg, 0.2 * H) * 0.5, std::max(c.deadbandExitDeg, 0.05 * H));
        if (!c.reacquireApproachEnabled || std::abs(E) <= doneBand) {
            s.approachActive = false;
            s.approachSign = 0;
            // The end of an approach closes the hold and asks for a fresh seed, so tracking
            // resumes from a new measurement and not from the estimate left over.
            s.approachReseedPending = true;
            s.approachAimRemainingSec = 0;
            s.holding = true;
            s.exitDebounce = 0;
        } else {
            s.approachAimRemainingSec = std::max(0.0, s.approachAimRemainingSec - dt);
        }
    } else if (c.reacquireApproachEnabled && !wasSeeded && activeSeeded() &&
               std::abs(E) >= std::max(2 * c.deadbandEnterDeg, 0.2 * H)) {
        // Starts only in the tick in which the estimator gains its seed through its step and the
        // error is large. The prediction is frozen as the target, and the camera then waits 0.18 s
        // while samples refine it.
        s.approachActive = true;
        s.approachSign = sign(E);
        s.approachTargetWorldDeg = P;
        s.approachAimRemainingSec = 0.18;
        s.approachSampleCount = 1;
    }
}

// 14. Gate error signals; 15. the noise scale for the decisions.
void SmoothTracker::updateGateErrors(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double E = t.E;
    // Read after trackTargetShift has moved the smoothed error, so a shift of the framing target
    // does not show up as drift in the error rate below.
    const double old = s.gatePosErrSmoothed;
    s.gatePosErrSmoothed += t.g * (E - old);
    s.gateErrRateSmoothed += dt / (0.15 + dt) * ((s.gatePosErrSmoothed - old) / dt - s.gateErrRateSmoothed);
    s.gatePosErrSlowSmoothed += dt / (1.5 + dt) * (E - s.gatePosErrSlowSmoothed);

    // Takes the larger of the configured noise and the observed one, so the decisions grow more
    // cautious when measurements are worse than configured. Dividing by 0.8 turns the mean
    // deviation back into a standard deviation.
    t.sigma = std::max(std::sqrt(std::max(c.measurementNoiseVar, 1e-9)), s.innovNoiseScale / 0.8);
    // During an approach, a framing-intent move or before any lock, hold-yield and manoeuvre
    // detection stand aside.
    t.exceptionalMode = s.approachActive || s.intentWakeActive || !s.hasLock;
}

// 16. Hold-yield: a closed hold gives way to a subject drifting steadily out of it. True while
// it is latched.
bool SmoothTracker::holdYield(const Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    // Everything is cleared, including the refire wait, so the first yield after such a phase
    // counts as a new one and releases fast.
    if (!c.holdYieldEnabled || t.exceptionalMode) {
        s.holdYieldTimer = 0;
        s.holdYieldSign = 0;
        s.holdYieldLatched = false;
        s.holdYieldRefractorySec = 0;
        s.holdYieldRefractoryRemaining = 0;
        s.holdYieldQuietTimer = 0;
        s.holdYieldFastRelease = true;
        return false;
    }
    const double dt = t.dt;
    const double H = t.H;
    const double sigma = t.sigma;
    const double sg = sign(s.gatePosErrSmoothed);
    // The measured velocity has to point the same way as the error and exceed both a configured
    // floor and what camera acceleration could fake through a timing error: 20 degrees per second
    // squared over 0.05 s asks for at least 1 degree per second.
    const bool velocityOk =
        c.holdYieldMeasVelFloorFraction <= 0 ||
        s.measVelSmoothed * sg >= std::max(std::max(0.0, c.holdYieldMeasVelFloorFraction) * c.velMoveThreshDegPerSec,
                                           std::abs(s.camAccelSmoothed) * std::max(0.0, c.closingDelayGuardSec));
    // The error must be large, well above the noise and still growing on its own side. An error
    // that is merely large but shrinking does not qualify.
    const bool condition = sg != 0 &&
                           std::abs(s.gatePosErrSmoothed) >= std::max(c.holdYieldErrFraction * H, 3.5 * sigma) &&
                           s.gateErrRateSmoothed * sg >= c.holdYieldErrRateFractionPerSec * H && velocityOk;
    if (condition) {
        // A change of side starts the confirmation anew, with this tick as its first share.
        if (sg != s.holdYieldSign) {
            s.holdYieldTimer = dt;
            s.holdYieldSign = sg;
        } else {
            s.holdYieldTimer += dt;
        }
    } else {
        s.holdYieldTimer = 0;
        s.holdYieldSign = 0;
    }
    s.holdYieldRefractoryRemaining = std::max(0.0, s.holdYieldRefractoryRemaining - dt);
    if (condition || s.holdYieldLatched) {
        s.holdYieldQuietTimer = 0;
    } else {
        s.holdYieldQuietTimer += dt;
        // Two seconds without condition or latch forget the backoff, so the next firing is again a
        // first one.
        if (s.holdYieldQuietTimer >= 2) s.holdYieldRefractorySec = 0;
    }
    // The test for a timer above 0 keeps a confirmation time of 0 from firing without the
    // condition.
    if (!s.holdYieldLatched && s.holdYieldTimer > 0 && s.holdYieldTimer >= std::max(0.0, c.holdYieldConfirmSec) &&
        s.holdYieldRefractoryRemaining <= 0)
        fireHoldYield();
    // When the condition lapses, holdYieldSign has just been cleared, so the sign comparison ends
    // the latch as well. The refire wait starts at this release and not at the firing.
    if (s.holdYieldLatched &&
        (s.moveLatched || std::abs(s.gatePosErrSmoothed) <= c.deadbandExitDeg || sg != s.holdYieldSign)) {
        s.holdYieldLatched = false;
        s.holdYieldTimer = 0;
        s.holdYieldSign = 0;
        if (c.holdYieldRefireBackoffMaxSec > 0) s.holdYieldRefractoryRemaining = s.holdYieldRefractorySec;
    }
    return s.holdYieldLatched;
}

// 17. Manoeuvre boost and velocity trust (constant-velocity estimator only).
void SmoothTracker::updateManeuverAndTrust(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const bool runs = !c.useConstantAccel && c.maneuverBoostEnabled && !t.exceptionalMode && s.subjectEstimator.hasSeed;
    if (!runs) {
        s.maneuverTimer = 0;
        // With the boost off no cooldown is carried over, and full trust is restored so that the
        // servo uses the estimated velocity undiminished.
        s.maneuverKickCooldown = 0;
        s.maneuverKickCooldownCurrentSec = std::max(0.0, c.maneuverKickCooldownSec);
        s.maneuverKickBiasAtFire.reset();
        s.maneuverBoostActive = false;
        s.maneuverQuietTimer = 0;
        s.servoVelTrustSlewed = 1;
        s.evidGapSmoothed = 0;
        return;
    }
    const bool big = stepManeuverBoost(t);
    const double dt = t.dt;
    const double sigma = t.sigma;
    const double velHat = t.velHat;
    const double b = s.innovBiasSmoothed;
    // Trust in the estimated velocity drops when the innovations contradict it.
    double trustTarget = 1;
    const double sv = sign(velHat), se = sign(s.gatePosErrSmoothed);
    // Trust is questioned only when the estimated velocity runs against a large error. With sigma
    // 0.2 and a velocity of 10, a contrary bias of 0.245 lies halfway through the fade, (0.245 -
    // 0.07) / 0.35 = 0.5, and the trust target becomes 0.5.
    if (big && std::abs(velHat) >= c.velHoldThreshDegPerSec && sv != 0 && se != 0 && sv == -se) {
        const double x = std::max(-sv * b, 0.0);
        const double m = 0.35 * sigma;
        const double d = std::max(0.7 * std::abs(velHat) * 0.05, m);
        trustTarget = 1 - smoothstep((x - m) / d);
    }
    // Trust scales the servo's velocity term, so it is eased over about 0.15 s to avoid a jump in
    // the command.
    s.servoVelTrustSlewed += dt / (0.15 + dt) * (trustTarget - s.servoVelTrustSlewed);
    t.T = s.servoVelTrustSlewed;
}

// A kick to the estimator's velocity when the innovations keep leaning one way; it may also
// open the hold (hold-yield). True when the error is big enough to be evidence.
bool SmoothTracker::stepManeuverBoost(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double H = t.H;
    const double sigma = t.sigma;
    const double offsetDeg = t.offsetDeg;
    const double camAhead = t.camAhead;
    // Uses the estimated position without extrapolation, so a wrong velocity cannot hide the gap
    // as it can in the predicted error.
    s.evidGapSmoothed += dt / (0.12 + dt) *
                         ((s.subjectEstimator.positionUnits - offsetDeg - camAhead) - s.evidGapSmoothed);
    const double need = std::max(c.maneuverBoostErrFraction * H, 3 * sigma);
    const bool big = need <= std::max(std::abs(s.gatePosErrSmoothed), std::abs(s.evidGapSmoothed));
    const double b = s.innovBiasSmoothed;
    // The lean must stand out from the noise and come with a large error. One tick without both
    // restarts the confirmation timer.
    const bool evidence = std::abs(b) >= 0.4 * sigma && big && b != 0;
    s.maneuverTimer = evidence ? s.maneuverTimer + dt : 0;
    s.maneuverKickCooldown = std::max(0.0, s.maneuverKickCooldown - dt);
    s.maneuverBoostActive = false;
    const double base = std::max(0.0, c.maneuverKickCooldownSec);
    const double top = std::max(c.maneuverKickBackoffMaxSec, base);
    if (!evidence) {
        s.maneuverQuietTimer += dt;
        // A quiet spell, long compared with the cooldown, returns the backoff to its base and
        // forgets the last kick.
        if (s.maneuverQuietTimer >= std::max(2 * base, 0.5 * top)) {
            s.maneuverKickCooldownCurrentSec = base;
            s.maneuverKickBiasAtFire.reset();
        }
    } else {
        s.maneuverQuietTimer = 0;
        const double velMove = c.velMoveThreshDegPerSec;
        // Besides the confirmation and the cooldown, the measured velocity must be fast enough to
        // count and must not clearly contradict the lean.
        if (s.maneuverTimer >= std::max(0.0, c.maneuverBoostConfirmSec) && s.maneuverKickCooldown <= 0 &&
            sign(b) * s.measVelSmoothed >= -0.5 * velMove &&
            std::abs(s.measVelSmoothed) >
                0.25 * velMove + std::max(0.0, c.closingDelayGuardSec) * std::abs(s.camAccelSmoothed)) {
            double next = base;
            // A lean still above 70 percent of that at the last kick means the kick changed
            // little, so the wait doubles. With a base of 0.5 s and a top of 3 s the waits run
            // 0.5, 1, 2, 3; otherwise the base applies again.
            if (s.maneuverKickBiasAtFire && std::abs(b) > 0.7 * *s.maneuverKickBiasAtFire)
                next = std::min(2 * std::max(s.maneuverKickCooldownCurrentSec, base), top);
            s.maneuverKickCooldownCurrentSec = next;
            s.maneuverKickCooldown = next;
            s.maneuverKickBiasAtFire = std::abs(b);
            s.subjectEstimator.raiseVelocityVariance(1.0);
            s.maneuverBoostActive = true;
            s.maneuverBoostFireCount += 1;
            // A kick can open a closed hold without the hold-yield's own confirmation time,
            // provided no refire wait is left and the lean agrees with the error. Setting t.Y lets
            // updateHold act on it in this same tick.
            if (c.holdYieldEnabled && !s.holdYieldLatched && s.holdYieldRefractoryRemaining == 0 &&
                (s.holding || s.holdFactor > 0.5) && sign(b) != 0 && sign(b) == sign(s.gatePosErrSmoothed)) {
                s.holdYieldSign = sign(b);
                fireHoldYield();
                t.Y = true;
            }
        }
    }
    return big;
}

// 18. Framing-intent progress. True while a framing-intent move steers the axis.
bool SmoothTracker::intentProgress(const Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    bool steering = false;
    if (s.intentWakeActive) {
        // While something else moves the camera, the move is neither finished nor judged settled;
        // it simply stays in charge.
        if (t.externalMotion) {
            s.intentSettleDebounce = 0;
            steering = true;
        } else {
            s.intentSettleDebounce =
                std::abs(s.gatePosErrSlowSmoothed) <= c.intentWakeDeltaDeg ? s.intentSettleDebounce + dt : 0;
            // A latched move takes over the axis, so the intent move ends without closing the
            // hold.
            if (s.moveLatched) {
                endIntentMove();
            } else if (s.intentMoveSign == 0 || s.intentMoveSign * s.intentRemainingTravelDeg <= c.intentWakeDeltaDeg ||
                       s.intentSettleDebounce >= 0.3) {
                // Remaining travel is counted along the original direction, so overshooting gives
                // a negative value and ends the move too. A travel of -6 has sign -1 and counts as
                // 6; with a threshold of 2 the move is done at -2. An error kept small for 0.3 s
                // ends it as well.
                endIntentMove();
                s.holding = true;
                s.exitDebounce = 0;
            } else {
                steering = true;
            }
        }
    }
    return steering;
}

// 19. Hold gate; 20. hold factor.
void SmoothTracker::updateHold(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    t.gateSpeed = std::abs(s.gateVelSmoothed);
    t.gateErr = std::abs(s.gatePosErrSmoothed);
    HoldTarget target;
    if (s.approachActive) {
        // An approach sets its own pace, so the hold and the move latch are kept open and their
        // timers at 0 until it ends.
        s.holding = false;
        s.moveLatched = false;
        s.exitDebounce = 0;
        s.sustainedMoveTimer = 0;
    } else {
        // Runs first because holdTarget reads t.moving to decide whether a closed hold may take
        // effect.
        updateMoveLatch(t);
        t.moving = s.moveLatched;
        target = holdTarget(t);
    }
    const double normalTau = std::max(0.0, c.gateTransitionTauSec);
    // A fast release shortens the transition to 0.05 s at most, and leaves a shorter configured
    // time alone.
    const double tau = target.fast ? std::min(normalTau, 0.05) : normalTau;
    s.holdFactor = limit(s.holdFactor + (target.value - s.holdFactor) * follow(t.dt, tau), 0.0, 1.0);
    t.h = s.holdFactor;
}

// A move latches once the gate speed stays up, and lets go once speed and error are both small.
void SmoothTracker::updateMoveLatch(const Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double gateSpeed = t.gateSpeed;
    const double gateErr = t.gateErr;
    if (s.moveLatched) {
        if (gateSpeed < c.velHoldThreshDegPerSec && gateErr < c.deadbandEnterDeg) {
            s.moveLatched = false;
            s.sustainedMoveTimer = 0;
        }
    } else if (gateSpeed > c.velMoveThreshDegPerSec) {
        s.sustainedMoveTimer += dt;
        // The timer needs an unbroken stretch above the move threshold. Once latched, a move
        // survives speeds between the two thresholds.
        if (s.sustainedMoveTimer >= std::max(0.0, c.sustainedMoveTimeSec)) s.moveLatched = true;
    } else {
        s.sustainedMoveTimer = 0;
    }
}

// Where the hold factor heads this tick: a latched hold-yield releases the hold (fast unless it
// keeps refiring), a closed hold debounces its exit, an open one closes on a small, slow error.
SmoothTracker::HoldTarget SmoothTracker::holdTarget(const Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    if (t.Y) {
        if (s.holding) {
            s.holding = false;
            s.exitDebounce = 0;
        }
        // The hold opens without a debounce here, because the yield has been confirmed already.
        return {0, s.holdYieldFastRelease};
    }
    if (s.holding) {
        const bool speedCause = t.gateSpeed > c.velMoveThreshDegPerSec;
        const bool positionCause = t.gateErr > c.deadbandExitDeg;
        if (speedCause || positionCause) {
            s.exitDebounce += t.dt;
            // Speed opens the hold after 0.1 s; a position error alone may be made to wait longer
            // but not shorter. Both causes share one timer, so a change of cause keeps the time
            // gathered.
            const double needed = speedCause ? 0.1 : std::max(c.positionExitDebounceSec, 0.1);
            if (s.exitDebounce >= needed) {
                s.holding = false;
                s.exitDebounce = 0;
            }
        } else {
            s.exitDebounce = 0;
        }
        // A latched move drives the factor to 0 even while the hold itself is still closed.
        return {s.holding && !t.moving ? 1.0 : 0.0, false};
    }
    // During an intent move the hold closes at that move's own threshold, the same one that ends
    // the move.
    const double entryBand = t.steering ? c.intentWakeDeltaDeg : c.deadbandEnterDeg;
    if (t.gateErr < entryBand && t.gateSpeed < c.velHoldThreshDegPerSec) {
        s.holding = true;
        s.exitDebounce = 0;
        return {t.moving ? 0.0 : 1.0, false};
    }
    return {0, false};
}

// 21. Cruise: a steady pan is smoothed and small position errors absorbed.
void SmoothTracker::updateCruise(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double velHat = t.velHat;
    const double E = t.E;
    const bool moving = t.moving;
    const bool active = moving && c.cruiseModeEnabled;
    const double fadeTau = std::max(0.0, c.cruiseFadeSpeedTauSec);
    if (active && fadeTau > 0)
        s.cruiseFadeSpeedSmoothed += dt / (fadeTau + dt) * (s.gateVelSmoothed - s.cruiseFadeSpeedSmoothed);
    else
        s.cruiseFadeSpeedSmoothed = s.gateVelSmoothed;
    // While cruise is off its velocity filter copies the input, so engaging it later starts from
    // the present velocity without a step.
    if (!active) {
        s.cruiseEffectSmoothed = 0;
        s.cruiseVelHat = velHat;
    } else {
        const double full = std::max(0.0, c.cruiseFullEffectSpeedDegPerSec);
        const double zero = std::max(c.cruiseZeroEffectSpeedDegPerSec, full + 1e-6);
        // Full smoothing applies at low speed and none at high speed: with limits of 5 and 15, a
        // speed of 10 gives an effect of 0.5.
        const double effectTarget = 1 - smoothstep((std::abs(s.cruiseFadeSpeedSmoothed) - full) / (zero - full));
        s.cruiseEffectSmoothed +=
            (effectTarget - s.cruiseEffectSmoothed) * follow(dt, std::max(0.0, c.cruiseEffectSlewTauSec));
        const double e = s.cruiseEffectSmoothed;
        if (e <= 0) {
            s.cruiseVelHat = velHat;
        } else {
            const bool departed = std::abs(velHat - s.cruiseVelHat) > std::max(0.0, c.cruiseDepartureDegPerSec);
            const double b = follow(dt, std::max(0.0, departed ? c.cruiseFastTauSec : c.cruiseVelTauSec));
            // With no effect the factor is 1 and the velocity is followed at once; with full
            // effect it is b. An effect of 0.5 with b at 0.1 gives 0.9 * 0.5 + 0.1 = 0.55.
            s.cruiseVelHat += (velHat - s.cruiseVelHat) * ((1 - b) * (1 - e) + b);
            if (!departed) {
                const double absorb = std::max(0.0, c.cruiseErrorAbsorbDeg);
                const double fullGain = std::max(c.cruiseErrorFullGainDeg, absorb + 1e-6);
                const double y = (std::abs(E) - absorb) / (fullGain - absorb);
                // Lowers the position gain for small errors: a scale of 0.3 at full effect gives
                // 0.3 inside the absorb band and rises to 1 at the full-gain error. A departed
                // velocity skips this and keeps the gain at 1.
                t.Q = 1 - (1 - clamp01(c.cruisePositionGainScale)) * e * (1 - smoothstep(y));
            }
        }
    }
    t.V = s.cruiseVelHat;
}

// 22. Creep: a slow approach toward a subject drifting while the hold is closed.
double SmoothTracker::creepVelocity(const Tick& t) const
{
    const SmoothTrackerConfig& c = config;
    const State& s = s_;
    const bool steering = t.steering;
    const double gateErr = t.gateErr;
    double engage = std::max(0.0, c.creepEngageErrorDeg);
    // An intent move ends at its own threshold, so creep has to engage no later than that for the
    // move to get there.
    if (steering) engage = std::min(engage, std::max(0.0, c.intentWakeDeltaDeg));
    const double full = std::max(c.creepFullRampErrorDeg, engage + 1e-6);
    const double ramp = smoothstep((gateErr - engage) / (full - engage));
    // Below the engage error there is no creep at all; above it the speed is at least the minimum
    // move and at most the maximum. With bands of 1 and 3, an error of 2 and a maximum of 2, the
    // ramp is 0.5 and the speed 1.
    const double creepSpeed =
        ramp == 0 ? 0.0 : std::min(std::max(c.creepMinMoveDegPerSec, ramp * c.creepVMaxDegPerSec), c.creepVMaxDegPerSec);
    double C = creepSpeed * sign(s.gatePosErrSmoothed);
    // An intent move creeps only in the direction it woke for, so an error of the other sign
    // yields no speed.
    if (steering && s.intentMoveSign != sign(s.gatePosErrSmoothed)) C = 0;
    return C;
}

// 23. Servo, then its limits. Returns the command.
double SmoothTracker::shapeOutput(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    const double dt = t.dt;
    const double vPrev = t.vPrev;
    const double w = 2 * std::numbers::pi * c.naturalFreqHz;
    // A spring and damper in acceleration form: 0.5 Hz gives w = 3.14, so each degree of error
    // asks for 9.87 degrees per second squared. Damping acts on the speed difference to the
    // subject, so a matched pan is not braked.
    const double A = t.Q * w * w * t.E + c.accelFeedforwardGain * t.accelHat +
                     2 * c.dampingZeta * w * (t.T * t.V - t.cameraVelDegPerSec);
    // With h at 1 this reduces to the creep speed t.C, and with h at 0 to the last command plus
    // one servo step.
    const double vDes = vPrev + dt * ((1 - t.h) * A + t.h * (t.C - vPrev) / dt);
    updateClosingEnvelope(t);
    return limitOutput(t, vDes);
}

// 24. Closing envelope: without corroborating measurements, the speed toward the target is
// limited to what can still brake in time.
void SmoothTracker::updateClosingEnvelope(Tick& t)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double H = t.H;
    const double vPrev = t.vPrev;
    const double E = t.E;
    const double velHat = t.velHat;
    const double V = t.V;
    const double offsetDeg = t.offsetDeg;
    const double camAhead = t.camAhead;
    const bool steering = t.steering;
    t.U = c.vMaxDegPerSec;
    t.D = -c.vMaxDegPerSec;
    // Approaches and intent moves are exempt, and so is a camera already faster than 60 percent of
    // its maximum. The excess is cleared so that an old value does not carry into the next use.
    if (s.approachActive || steering || !c.closingEnvelopeEnabled || !activeSeeded() ||
        !(std::abs(vPrev) <= 0.6 * c.vMaxDegPerSec)) {
        s.envExcessSmoothed = 0;
    } else {
        // Everything below is measured along the direction of travel, or toward the error when the
        // camera stands still.
        const double r = std::abs(vPrev) > 1e-6 ? sign(vPrev) : sign(E);
        if (r == 0) {
            s.envExcessSmoothed = 0;
        } else {
            const double W = std::max({velHat * r, V * r, 0.0});
            const double m = 0.35 * std::sqrt(std::max(c.measurementNoiseVar, 1e-6));
            const double o = std::max(-s.innovBiasSmoothed * r, 0.0);
            // Innovations against the direction of travel reduce the belief in the subject's
            // speed; without any, k is 1, the weight below is 0 and no limit applies.
            const double u = clamp01((o - m) / std::max(0.7 * W * 0.05, m));
            const double k = 1 - smoothstep(u);
            const double trusted = W * k;
            const double x = std::max(std::abs(vPrev) - trusted, 0.0);
            // The excess over the believed subject speed builds up quickly and fades slowly, so
            // the limit does not flicker on a single calm tick.
            const double tau = x > s.envExcessSmoothed ? 0.12 : 0.4;
            s.envExcessSmoothed += dt / (tau + dt) * (x - s.envExcessSmoothed);
            const double zWeight =
                (1 - k) * smoothstep(s.envExcessSmoothed / std::max(c.velHoldThreshDegPerSec, 0.25 * W));
            if (zWeight > 0) {
                const double d =
                    limit(c.visionDelaySec * trusted + (activePosition() - offsetDeg - camAhead) * r, 0.0, 1.2 * H);
                const double brake = std::max(0.0, c.settleBrakeAccelDegPerSec2);
                const double guard = std::max(0.0, c.closingDelayGuardSec) * brake;
                // The speed at which the guard time plus braking just uses up the distance:
                // braking at 40 over 5 degrees allows 20 degrees per second, and a guard time of
                // 0.25 s lowers that to 12.4. The believed subject speed is added because the
                // target moves on.
                const double vEnv =
                    std::min(std::max(std::sqrt(2 * brake * d + guard * guard) - guard, 0.0) + trusted, c.vMaxDegPerSec);
                const double lim = (1 - zWeight) * c.vMaxDegPerSec + zWeight * vEnv;
                // Just the side being travelled is limited, which leaves reversing unrestricted.
                if (r > 0) t.U = lim;
                else t.D = -lim;
            }
        }
    }
}

// 25. Output limits: acceleration, a jerk-feasible stop, over-limit recovery, jerk, speed.
double SmoothTracker::limitOutput(const Tick& t, double vDes)
{
    const SmoothTrackerConfig& c = config;
    State& s = s_;
    const double dt = t.dt;
    const double vPrev = t.vPrev;
    const double U = t.U;
    const double D = t.D;
    double aDes = limit((vDes - vPrev) / dt, -c.aMaxDegPerSec2, c.aMaxDegPerSec2);
    // Leaves room to wind the acceleration down before the speed limit. With a jerk limit of 100
    // and a gap of 4 the cap is 20; bringing that to 0 takes 0.2 s and adds 2, half of the gap.
    if (aDes > 0) aDes = std::min(aDes, std::sqrt(c.jerkMaxDegPerSec3 * std::max(U - vPrev, 0.0)));
    else if (aDes < 0) aDes = std::max(aDes, -std::sqrt(c.jerkMaxDegPerSec3 * std::max(vPrev - D, 0.0)));
    const double recovery = std::min(4 * std::max(c.settleBrakeAccelDegPerSec2, 1.0), c.aMaxDegPerSec2);
    // A limit that drops below the present speed demands braking even if the servo wants
    // otherwise, at a bounded rate: a brake setting of 10 gives up to 40, if the acceleration
    // limit allows it.
    if (vPrev > U) aDes = std::min(aDes, std::max((U - vPrev) / dt, -recovery));
    if (vPrev < D) aDes = std::max(aDes, std::min((D - vPrev) / dt, recovery));
    // The acceleration may change only by the jerk limit times dt, for example by 4 at a limit of
    // 200 and a tick of 0.02 s.
    double a = s.aCmdPrev + dt * limit((aDes - s.aCmdPrev) / dt, -c.jerkMaxDegPerSec3, c.jerkMaxDegPerSec3);
    a = limit(a, -c.aMaxDegPerSec2, c.aMaxDegPerSec2);
    double v = limit(vPrev + a * dt, -c.vMaxDegPerSec, c.vMaxDegPerSec);
    // Applied after the other limits so that it has the last word: no motion while aiming, and
    // afterwards none away from the target.
    if (s.approachActive) {
        if (s.approachAimRemainingSec > 0) v = 0;
        else if (v * s.approachSign < 0) v = 0;
    }
    if (!std::isfinite(v)) {
        // Both memories are cleared, so that a non-finite value does not feed into the next tick,
        // which then starts from rest.
        s.vCmdPrev = 0;
        s.aCmdPrev = 0;
        return 0;
    }
    // Taken from the speed that is really commanded, after all clamps, so the next jerk limit
    // starts from the acceleration that took place.
    s.aCmdPrev = (v - vPrev) / dt;
    s.vCmdPrev = v;
    return v;
}

}  // namespace varn
