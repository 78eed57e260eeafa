// Predictive single-axis camera tracker. Once per control tick it takes where the subject is in
// the picture, the camera's own angle and speed and the framing target, and returns a smooth
// velocity command in degrees per second for its axis. It estimates the subject's world angle
// (camera angle at capture time plus image error), predicts it over the vision and actuator
// delays, gates outlying measurements, holds still for small errors, gives lead room to a moving
// subject, re-acquires a lost subject with an aimed approach, and shapes its output with a
// second-order servo and speed, acceleration and jerk limits.
//
// The control engine owns one for pan and one for tilt and uses them only on its control queue;
// a value type without locks. The engine may replace `config` between ticks without a reset.
#pragma once

#include "core/control/DelayLine.hpp"
#include "core/tracking/SmoothTrackerConfig.hpp"
#include "core/tracking/SubjectStateEstimator.hpp"

#include <cstdint>
#include <optional>

namespace varn {

class SmoothTracker {
public:
    static constexpr long cameraHistoryCapacity = 4096;

    struct DiagState {
        double subjectVelHatDegPerSec = 0;  // velocity of the active estimator
        double holdFactor = 0;
        bool moveLatched = false;
        double cruiseVelHatDegPerSec = 0;
        double cruiseEffect = 0;
        double leadOffsetNormalized = 0;
        int64_t measurementRejectCount = 0;
    };

    // Everything but the configuration and the camera history; the values are those after
    // construction and reset (the estimators and the noise scale are filled from the config).
    struct State {
        SubjectStateEstimator subjectEstimator{0, 0};
        SubjectStateEstimatorCA subjectEstimatorCA{0, 0};
        double clock = 0;
        double vCmdPrev = 0;
        double aCmdPrev = 0;
        bool holding = false;
        double exitDebounce = 0;
        bool hasLock = false;
        double leadOffsetNormalized = 0;
        double holdFactor = 0;
        double sustainedMoveTimer = 0;
        bool moveLatched = false;
        double leadEngageTimer = 0;
        bool leadEngaged = false;
        double leadLatchedSign = 0;
        double gateVelSmoothed = 0;
        double gatePosErrSmoothed = 0;
        double cruiseVelHat = 0;
        double cruiseFadeSpeedSmoothed = 0;
        double cruiseEffectSmoothed = 0;
        std::optional<double> lastRejectedMeasurement;
        std::optional<double> lastRejectClock;
        int64_t consecutiveConsistentRejects = 0;
        int64_t measurementRejectCount = 0;
        double timeSinceAcceptedMeasurement = 0;
        std::optional<double> lastExternalTargetOffsetDeg;
        double intentAccumAbsDeg = 0;
        double intentAccumNetDeg = 0;
        bool intentWakeActive = false;
        double intentMoveSign = 0;
        double intentRemainingTravelDeg = 0;
        double intentLastCamDeg = 0;
        double intentSettleDebounce = 0;
        bool approachActive = false;
        double approachTargetWorldDeg = 0;
        double approachSign = 0;
        bool approachReseedPending = false;
        double approachAimRemainingSec = 0;
        double approachSampleCount = 0;
        double envExcessSmoothed = 0;
        double innovBiasSmoothed = 0;
        double gateErrRateSmoothed = 0;
        double holdYieldTimer = 0;
        double holdYieldSign = 0;
        bool holdYieldLatched = false;
        int64_t holdYieldFireCount = 0;
        double holdYieldRefractorySec = 0;
        double holdYieldRefractoryRemaining = 0;
        double holdYieldQuietTimer = 0;
        bool holdYieldFastRelease = true;
        double maneuverTimer = 0;
        bool maneuverBoostActive = false;
        double maneuverKickCooldown = 0;
        double maneuverKickCooldownCurrentSec = 0;
        std::optional<double> maneuverKickBiasAtFire;
        double maneuverQuietTimer = 0;
        double servoVelTrustSlewed = 1;
        std::optional<double> prevAcceptedZ;
        double prevAcceptedClock = 0;
        double prevCamVel = 0;
        double camAccelSmoothed = 0;
        double innovNoiseScale = 0;
        double measVelSmoothed = 0;
        double evidGapSmoothed = 0;
        int64_t maneuverBoostFireCount = 0;
        double gatePosErrSlowSmoothed = 0;
    };

    explicit SmoothTracker(const SmoothTrackerConfig& config);

    // Back to the initial state under the current configuration; the history keeps its storage.
    void reset();

    // The framing target moved by `d` degrees for a reason outside the subject (framing-bias
    // changes the engine applies while the close-range guard held authority, or while lost).
    void shiftTarget(double d);

    // One tick; returns the velocity command in degrees per second.
    //  newMeasurement: a fresh vision measurement is present this tick
    //  externalMotion: something else moves the camera (its travel is no framing-intent progress)
    //  outputSuppressed: another controller drives the axis; only the estimate is kept
    //  errorNorm: subject position in the frame, -1...1 (0 = centre)
    //  cameraAngleDeg, cameraVelDegPerSec: the axis angle and its current velocity
    //  targetOffsetNorm: framing-target offset, normalised
    double update(bool newMeasurement, bool externalMotion, bool outputSuppressed, double errorNorm,
                  double cameraAngleDeg, double cameraVelDegPerSec, double dt, double targetOffsetNorm);

    DiagState diagState() const;
    double pendingIntentDeg() const;
    const State& state() const { return s_; }
    const DelayLine<double>& cameraAngleHistory() const { return cameraAngleHistory_; }

    SmoothTrackerConfig config;

private:
    // One tick's values, handed from phase to phase.
    struct Tick;
    struct HoldTarget {
        double value = 0;
        bool fast = false;  // a hold-yield release
    };

    // The phases of one tick, in order.
    void advanceClock(const Tick& t);
    void trackTargetShift(const Tick& t);
    std::optional<double> measurementAngle(bool newMeasurement, double errorNorm, const Tick& t) const;
    double keepEstimateOnly(std::optional<double> z);
    std::optional<double> takeMeasurement(std::optional<double> z, double dt);
    std::optional<double> gateMeasurement(double z, double dt);
    void predict(Tick& t, std::optional<double> fed);
    void updateLeadRoom(Tick& t);
    void updateApproach(const Tick& t);
    void updateGateErrors(Tick& t);
    bool holdYield(const Tick& t);
    void updateManeuverAndTrust(Tick& t);
    bool stepManeuverBoost(Tick& t);
    bool intentProgress(const Tick& t);
    void updateHold(Tick& t);
    void updateMoveLatch(const Tick& t);
    HoldTarget holdTarget(const Tick& t);
    void updateCruise(Tick& t);
    double creepVelocity(const Tick& t) const;
    double shapeOutput(Tick& t);
    void updateClosingEnvelope(Tick& t);
    double limitOutput(const Tick& t, double vDes);

    State initialState() const;
    bool activeSeeded() const;
    double activePosition() const;
    double activePredictedPosition(double dt) const;
    void seedActive(double z);
    void clearRejectRecord();
    void updateInnovationStats(double z, double predicted, double dt);
    void updateMeasuredVelocity(double z, double dt);
    void fireHoldYield();
    void endIntentMove();

    DelayLine<double> cameraAngleHistory_{cameraHistoryCapacity};
    State s_;
};

}  // namespace varn
