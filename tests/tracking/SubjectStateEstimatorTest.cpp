/*
 * Checks a position/velocity Kalman filter and a position/velocity/acceleration one against
 * hand-worked numbers, an explicit matrix product and noisy synthetic tracks. In both, step()
 * predicts over dt and then corrects with the optional measurement, but while hasSeed is false it
 * skips the prediction and a finite measurement becomes the state. The first constructor argument
 * is the measurement variance, which seeding copies into p00, and the second scales the process
 * noise. State and covariance entries are public fields, so the tests read them directly and
 * sometimes overwrite them to set up a case.
 */
#include "core/tracking/SubjectStateEstimator.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace varn {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SubjectStateEstimatorTest, StepSeedsWithoutPredictingAndIgnoresMissingMeasurement)
{
    SubjectStateEstimator cv(0.25, 6);
    cv.step(std::nullopt, 0.5);
    EXPECT_FALSE(cv.hasSeed);
    EXPECT_EQ(cv.p00, 0);
    // The 10 s step must not be applied to a state that was only just seeded. A prediction here
    // would give p01 = 10 * 1000 = 10000 instead of 0.
    cv.step(3.0, 10.0);
    EXPECT_TRUE(cv.hasSeed);
    EXPECT_EQ(cv.positionUnits, 3.0);
    EXPECT_EQ(cv.velocityUnitsPerSec, 0);
    EXPECT_EQ(cv.p00, 0.25);
    EXPECT_EQ(cv.p11, 1000);
    EXPECT_EQ(cv.p01, 0);

    SubjectStateEstimatorCA ca(0.25, 60);
    ca.step(std::nullopt, 0.5);
    EXPECT_FALSE(ca.hasSeed);
    ca.step(-2.0, 10.0);
    EXPECT_TRUE(ca.hasSeed);
    EXPECT_EQ(ca.positionUnits, -2.0);
    EXPECT_EQ(ca.p00, 0.25);
    EXPECT_EQ(ca.p11, 1000);
    EXPECT_EQ(ca.p22, 1000);
    EXPECT_EQ(ca.p12, 0);
}

TEST(SubjectStateEstimatorTest, NonFiniteMeasurementsChangeNothing)
{
    for (double bad : {kNaN, kInf, -kInf}) {
        SubjectStateEstimator cv(1, 1);
        cv.update(bad);
        EXPECT_FALSE(cv.hasSeed);
        cv.update(2);
        const SubjectStateEstimator before = cv;
        cv.update(bad);
        EXPECT_EQ(cv.positionUnits, before.positionUnits);
        EXPECT_EQ(cv.p00, before.p00);

        SubjectStateEstimatorCA ca(1, 1);
        ca.update(bad);
        EXPECT_FALSE(ca.hasSeed);
    }
}

TEST(SubjectStateEstimatorTest, WorkedConstantVelocityExample)
{
    // Zero process noise keeps the arithmetic exact. The predicted position is 0 and the
    // measurement 1, so the residual is 1 and the new position and velocity equal the two gains.
    SubjectStateEstimator cv(1, 0);
    cv.update(0);
    cv.step(1.0, 1.0);
    // Prediction: P = [[1001, 1000], [1000, 1000]], S = 1002.
    EXPECT_DOUBLE_EQ(cv.positionUnits, 1001.0 / 1002.0);
    EXPECT_DOUBLE_EQ(cv.velocityUnitsPerSec, 1000.0 / 1002.0);
    // These subtractions cancel nearly equal numbers, leaving about 0.999 and 0.998. An
    // algebraically equal rewrite of the update can round differently by more than the 4 ULPs
    // allowed here.
    EXPECT_DOUBLE_EQ(cv.p00, (1 - 1001.0 / 1002.0) * 1001.0);
    EXPECT_DOUBLE_EQ(cv.p10, 1000.0 - 1000.0 / 1002.0 * 1001.0);
}

TEST(SubjectStateEstimatorTest, ZeroMeasurementNoiseStillUpdates)
{
    SubjectStateEstimator cv(0, 1);
    cv.update(1);
    EXPECT_EQ(cv.p00, 0);
    // Prediction lifts p00 from 0 to at least 0.1² * 1000 = 10, so the innovation variance is not
    // zero and the gain is close to 1.
    cv.step(2.0, 0.1);
    EXPECT_TRUE(std::isfinite(cv.positionUnits));
    EXPECT_NEAR(cv.positionUnits, 2.0, 1e-3);
}

TEST(SubjectStateEstimatorTest, NonPositiveTimeStepsDoNotPredict)
{
    // NaN fails every ordered comparison, so a guard written as dt <= 0 would let it through. With
    // velocity 5, applying -0.5 would move the position from 1 to -1.5.
    for (double dt : {0.0, -0.5, kNaN}) {
        SubjectStateEstimator cv(1, 2);
        cv.seed(1, 5);
        cv.predict(dt);
        EXPECT_EQ(cv.positionUnits, 1);
        EXPECT_EQ(cv.p00, 1);
        cv.step(std::nullopt, dt);
        EXPECT_EQ(cv.positionUnits, 1);

        SubjectStateEstimatorCA ca(1, 2);
        ca.reset(1);
        ca.velocityUnitsPerSec = 3;
        ca.step(std::nullopt, dt);
        EXPECT_EQ(ca.positionUnits, 1);
        EXPECT_EQ(ca.p11, 1);
    }
}

TEST(SubjectStateEstimatorTest, ResetSeedAndRaiseVelocityVariance)
{
    SubjectStateEstimator cv(0.5, 1);
    cv.raiseVelocityVariance(5);  // unseeded
    EXPECT_EQ(cv.p11, 0);
    cv.seed(kNaN, 1);
    EXPECT_FALSE(cv.hasSeed);
    // An explicit seed supplies a velocity, so p11 starts at 1, not at the 1000 used when only a
    // position was measured.
    cv.seed(2, 3);
    EXPECT_TRUE(cv.hasSeed);
    EXPECT_EQ(cv.positionUnits, 2);
    EXPECT_EQ(cv.velocityUnitsPerSec, 3);
    EXPECT_EQ(cv.p00, 0.5);
    EXPECT_EQ(cv.p11, 1);
    EXPECT_DOUBLE_EQ(cv.predictedPosition(0.5), 3.5);

    cv.p11 = 2;
    // The call can only raise p11: 1.0 is a valid variance but lies below the current 2, so it is
    // ignored too.
    for (double ignored : {0.0, -1.0, kNaN, 1.0}) {
        cv.raiseVelocityVariance(ignored);
        EXPECT_EQ(cv.p11, 2);
    }
    cv.raiseVelocityVariance(5);
    EXPECT_EQ(cv.p11, 5);

    cv.reset(-4);
    EXPECT_EQ(cv.positionUnits, -4);
    EXPECT_EQ(cv.velocityUnitsPerSec, 0);
    EXPECT_EQ(cv.p11, 1);

    SubjectStateEstimatorCA ca(0.5, 60);
    ca.reset(7);
    ca.velocityUnitsPerSec = 2;
    ca.accelUnitsPerSec2 = 4;
    EXPECT_EQ(ca.predictedState(0), std::make_pair(7.0, 2.0));
    EXPECT_DOUBLE_EQ(ca.predictedPosition(0.5), 7 + 1 + 0.5);
    EXPECT_DOUBLE_EQ(ca.predictedVelocity(0.5), 4);
    EXPECT_EQ(ca.p22, 1);
    EXPECT_EQ(ca.p00, 0.5);
}

TEST(SubjectStateEstimatorTest, ConstantAccelerationPredictMatchesMatrixForm)
{
    // The second argument is j = 2, hence the factor 4 on q below.
    SubjectStateEstimatorCA ca(0.1, 2);
    ca.reset(0);
    // A non-symmetric covariance must go through F P Fᵀ + j² Q entry by entry.
    ca.p01 = 0.3, ca.p10 = 0.1, ca.p12 = -0.2, ca.p21 = 0.4, ca.p02 = 0.05, ca.p20 = -0.05;
    const SubjectStateEstimatorCA before = ca;
    const double dt = 0.5;
    ca.predict(dt);
    const double f[3][3] = {{1, dt, dt * dt / 2}, {0, 1, dt}, {0, 0, 1}};
    const double p[3][3] = {{before.p00, before.p01, before.p02},
                            {before.p10, before.p11, before.p12},
                            {before.p20, before.p21, before.p22}};
    const double q[3][3] = {{std::pow(dt, 5) / 20, std::pow(dt, 4) / 8, std::pow(dt, 3) / 6},
                            {std::pow(dt, 4) / 8, std::pow(dt, 3) / 3, dt * dt / 2},
                            {std::pow(dt, 3) / 6, dt * dt / 2, dt}};
    double want[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            // Indexing f[k][b] applies the transpose. Entry [1][2] is -0.2 + 0.5 * 1 + 4 * 0.125 =
            // 0.8, while [2][1] is 0.4 + 0.5 + 0.5 = 1.4, so swapped indices in predict() would
            // show up.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) want[i][k] += f[i][a] * p[a][b] * f[k][b];
            want[i][k] += 4 * q[i][k];
        }
    const double got[3][3] = {{ca.p00, ca.p01, ca.p02}, {ca.p10, ca.p11, ca.p12}, {ca.p20, ca.p21, ca.p22}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i][k], want[i][k], 1e-12) << i << "," << k;
}

// Noisy synthetic tracks sampled at 30 Hz: the estimates settle on the true motion.
TEST(SubjectStateEstimatorTest, ConvergesOnConstantVelocityTrack)
{
    // The fixed seed makes runs repeatable, but normal_distribution may yield different values in
    // another standard library, so the tolerances need slack.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.3);
    // 0.09 is 0.3², the variance of the generated noise.
    SubjectStateEstimator cv(0.09, 2);
    SubjectStateEstimatorCA ca(0.09, 5);
    const double dt = 1.0 / 30;
    const double x0 = -10, v = 4.0;
    for (int i = 0; i <= 300; ++i) {
        const double z = x0 + v * i * dt + noise(rng);
        cv.step(z, dt);
        ca.step(z, dt);
    }
    // Sample 0 only seeds and the other 300 advance the filters, so both estimates refer to t = 10
    // s, where the position is -10 + 40 = 30.
    const double truth = x0 + v * 300 * dt;
    EXPECT_NEAR(cv.positionUnits, truth, 0.3);
    EXPECT_NEAR(cv.velocityUnitsPerSec, v, 0.6);
    EXPECT_NEAR(ca.positionUnits, truth, 0.4);
    EXPECT_NEAR(ca.velocityUnitsPerSec, v, 1.0);
    EXPECT_NEAR(ca.accelUnitsPerSec2, 0, 3.0);
}

TEST(SubjectStateEstimatorTest, ConvergesOnConstantAccelerationTrack)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 0.05);
    SubjectStateEstimatorCA ca(0.0025, 1);
    SubjectStateEstimator cv(0.0025, 0.3);
    const double dt = 1.0 / 60;
    const double a = 3.0, v0 = -2.0;
    const int n = 240;
    for (int i = 0; i <= n; ++i) {
        const double t = i * dt;
        const double z = v0 * t + 0.5 * a * t * t + noise(rng);
        ca.step(z, dt);
        cv.step(z, dt);
    }
    // The last sample is at t = 4 s, where the true position is -8 + 24 = 16 and the velocity -2 +
    // 12 = 10.
    const double t = n * dt;
    EXPECT_NEAR(ca.positionUnits, v0 * t + 0.5 * a * t * t, 0.05);
    EXPECT_NEAR(ca.velocityUnitsPerSec, v0 + a * t, 0.3);
    EXPECT_NEAR(ca.accelUnitsPerSec2, a, 1.0);
    // The constant-velocity model lags an accelerating subject more than the matched model.
    EXPECT_GT(std::abs(cv.velocityUnitsPerSec - (v0 + a * t)), std::abs(ca.velocityUnitsPerSec - (v0 + a * t)));
}

}  // namespace
}  // namespace varn
