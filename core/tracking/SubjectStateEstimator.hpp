// Small Kalman filters for one coordinate of the tracked subject: a constant-velocity model
// (position, velocity) and a constant-acceleration model (position, velocity, acceleration).
// Unit-agnostic: the caller decides what a position is (degrees of world angle for the smooth
// tracker, normalised image coordinates for the identity tracker). Plain values: copying an
// estimator copies its state. Both keep the full covariance matrix, not a symmetric half.
#pragma once

#include <optional>
#include <utility>

namespace varn {

class SubjectStateEstimator {
public:
    double positionUnits = 0;
    double velocityUnitsPerSec = 0;
    double p00 = 0, p01 = 0, p10 = 0, p11 = 0;
    bool hasSeed = false;
    double measurementNoiseVar = 0;  // R
    double processAccelStd = 0;      // q, white acceleration noise

    SubjectStateEstimator(double measurementNoiseVar, double processAccelStd)
        : measurementNoiseVar(measurementNoiseVar), processAccelStd(processAccelStd)
    {
    }

    // Time update; a dt at or below 0 (or NaN) does nothing. Does not look at hasSeed.
    void predict(double dt);
    // Measurement update, or the first seeding; a non-finite measurement is ignored.
    void update(double measurement);
    // Predicts (only when seeded and dt > 0), then updates with the measurement when given.
    void step(std::optional<double> measurement, double dt);
    // Position, zero velocity, covariance diag(R, 1).
    void reset(double position);
    // Position and velocity, covariance diag(R, 1); nothing happens when either is not finite.
    void seed(double position, double velocity);
    double predictedPosition(double dt) const { return positionUnits + velocityUnitsPerSec * dt; }
    // Lets the velocity estimate move quickly again.
    void raiseVelocityVariance(double atLeast);
};

class SubjectStateEstimatorCA {
public:
    double positionUnits = 0;
    double velocityUnitsPerSec = 0;
    double accelUnitsPerSec2 = 0;
    double p00 = 0, p01 = 0, p02 = 0;
    double p10 = 0, p11 = 0, p12 = 0;
    double p20 = 0, p21 = 0, p22 = 0;
    bool hasSeed = false;
    double measurementNoiseVar = 0;  // R
    double processJerkStd = 0;       // j, white jerk noise

    SubjectStateEstimatorCA(double measurementNoiseVar, double processJerkStd)
        : measurementNoiseVar(measurementNoiseVar), processJerkStd(processJerkStd)
    {
    }

    void predict(double dt);
    void update(double measurement);
    void step(std::optional<double> measurement, double dt);
    // Position, zero velocity and acceleration, covariance diag(R, 1, 1).
    void reset(double position);

    double predictedPosition(double dt) const
    {
        return positionUnits + velocityUnitsPerSec * dt + 0.5 * accelUnitsPerSec2 * dt * dt;
    }
    double predictedVelocity(double dt) const { return velocityUnitsPerSec + accelUnitsPerSec2 * dt; }
    // (position, velocity) after dt.
    std::pair<double, double> predictedState(double dt) const { return {predictedPosition(dt), predictedVelocity(dt)}; }
};

}  // namespace varn
