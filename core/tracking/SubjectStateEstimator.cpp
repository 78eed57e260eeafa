/*
 * Estimates position and its derivatives from noisy, possibly missing measurements. Each step
 * first moves the state forward by dt, which widens the covariance, and then pulls it towards the
 * measurement by a gain taken from that covariance; without a measurement the state just coasts.
 * The first finite measurement seeds the state instead of correcting it, and step does not predict
 * before that.
 */
#include "core/tracking/SubjectStateEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

// MARK: constant velocity

void SubjectStateEstimator::predict(double dt)
{
    if (!(dt > 0)) return;
    const double q2 = processAccelStd * processAccelStd;
    const double dt2 = dt * dt;
    const double dt3 = dt2 * dt;
    positionUnits += velocityUnitsPerSec * dt;
    // The old covariance is copied first because each new element is built from several old ones.
    const double o00 = p00, o01 = p01, o10 = p10, o11 = p11;
    p00 = o00 + dt * (o01 + o10) + dt2 * o11 + q2 * dt3 / 3.0;
    p01 = o01 + dt * o11 + q2 * dt2 / 2.0;
    p10 = o10 + dt * o11 + q2 * dt2 / 2.0;
    p11 = o11 + q2 * dt;
}

void SubjectStateEstimator::update(double z)
{
    if (!std::isfinite(z)) return;
    if (!hasSeed) {
        positionUnits = z;
        velocityUnitsPerSec = 0;
        p00 = measurementNoiseVar;
        p01 = p10 = 0;
        // A large variance marks the velocity as unknown, so the next measurement largely decides
        // it. With R = 0.01, dt = 0.1 and no process noise, p00 becomes 10.01 and p10 becomes 100,
        // so k1 is about 9.98, close to 1 / dt.
        p11 = 1000;
        hasSeed = true;
        return;
    }
    // The floor keeps the divisor above zero when both the noise and p00 are 0.
    const double s = std::max(1e-9, measurementNoiseVar) + p00;
    const double k0 = p00 / s;
    const double k1 = p10 / s;
    const double y = z - positionUnits;
    positionUnits += k0 * y;
    velocityUnitsPerSec += k1 * y;
    const double o00 = p00, o01 = p01, o10 = p10, o11 = p11;
    p00 = (1 - k0) * o00;
    p01 = (1 - k0) * o01;
    p10 = o10 - k1 * o00;
    p11 = o11 - k1 * o01;
}

void SubjectStateEstimator::step(std::optional<double> measurement, double dt)
{
    if (hasSeed && dt > 0) predict(dt);
    if (measurement) update(*measurement);
}

void SubjectStateEstimator::reset(double position)
{
    positionUnits = position;
    velocityUnitsPerSec = 0;
    p00 = measurementNoiseVar;
    p01 = p10 = 0;
    p11 = 1;
    hasSeed = true;
}

void SubjectStateEstimator::seed(double position, double velocity)
{
    if (!std::isfinite(position) || !std::isfinite(velocity)) return;
    reset(position);
    // Must follow reset, which sets the velocity to 0.
    velocityUnitsPerSec = velocity;
}

void SubjectStateEstimator::raiseVelocityVariance(double atLeast)
{
    // Only ever raises the variance; the state and the other covariance elements stay as they are.
    if (hasSeed && std::isfinite(atLeast) && atLeast > 0 && atLeast > p11) p11 = atLeast;
}

// MARK: constant acceleration

void SubjectStateEstimatorCA::predict(double dt)
{
    if (!(dt > 0)) return;
    const double dt2 = dt * dt;
    const double dt3 = dt2 * dt;
    const double dt4 = dt3 * dt;
    const double dt5 = dt4 * dt;
    const double j2 = processJerkStd * processJerkStd;

    // The position has to move first, since it needs the velocity from the start of the interval.
    positionUnits += velocityUnitsPerSec * dt + 0.5 * accelUnitsPerSec2 * dt2;
    velocityUnitsPerSec += accelUnitsPerSec2 * dt;

    const double f[3][3] = {{1, dt, dt2 / 2}, {0, 1, dt}, {0, 0, 1}};
    // White jerk noise integrated over dt; it is scaled by j2 when added below.
    const double q[3][3] = {{dt5 / 20, dt4 / 8, dt3 / 6}, {dt4 / 8, dt3 / 3, dt2 / 2}, {dt3 / 6, dt2 / 2, dt}};
    const double p[3][3] = {{p00, p01, p02}, {p10, p11, p12}, {p20, p21, p22}};
    double fp[3][3];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) fp[i][k] = f[i][0] * p[0][k] + f[i][1] * p[1][k] + f[i][2] * p[2][k];
    double out[3][3];
    // (F P) Fᵀ: element (i, k) = sum over m of FP(i, m) F(k, m).
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            out[i][k] = fp[i][0] * f[k][0] + fp[i][1] * f[k][1] + fp[i][2] * f[k][2] + j2 * q[i][k];
    p00 = out[0][0], p01 = out[0][1], p02 = out[0][2];
    p10 = out[1][0], p11 = out[1][1], p12 = out[1][2];
    p20 = out[2][0], p21 = out[2][1], p22 = out[2][2];
}

void SubjectStateEstimatorCA::update(double z)
{
    if (!std::isfinite(z)) return;
    if (!hasSeed) {
        positionUnits = z;
        velocityUnitsPerSec = 0;
        accelUnitsPerSec2 = 0;
        p00 = measurementNoiseVar;
        p01 = p02 = p10 = p12 = p20 = p21 = 0;
        p11 = 1000;
        p22 = 1000;
        hasSeed = true;
        return;
    }
    const double s = std::max(1e-9, measurementNoiseVar) + p00;
    const double k0 = p00 / s, k1 = p10 / s, k2 = p20 / s;
    const double y = z - positionUnits;
    positionUnits += k0 * y;
    velocityUnitsPerSec += k1 * y;
    accelUnitsPerSec2 += k2 * y;
    // The first row is overwritten by the next line, yet the other two rows still need its old
    // values.
    const double r0 = p00, r1 = p01, r2 = p02;  // first row, before the update
    p00 -= k0 * r0, p01 -= k0 * r1, p02 -= k0 * r2;
    p10 -= k1 * r0, p11 -= k1 * r1, p12 -= k1 * r2;
    p20 -= k2 * r0, p21 -= k2 * r1, p22 -= k2 * r2;
}

void SubjectStateEstimatorCA::step(std::optional<double> measurement, double dt)
{
    if (hasSeed) predict(dt);
    if (measurement) update(*measurement);
}

void SubjectStateEstimatorCA::reset(double position)
{
    positionUnits = position;
    velocityUnitsPerSec = 0;
    accelUnitsPerSec2 = 0;
    p00 = measurementNoiseVar;
    p01 = p02 = p10 = p12 = p20 = p21 = 0;
    p11 = 1;
    p22 = 1;
    hasSeed = true;
}

}  // namespace varn
