// Behaviour every MotorBackend shares, then the two models' own rules.
#include "core/rig/SerialMotorBackend.hpp"
#include "core/rig/SimulatedMotorBackend.hpp"
#include "core/rig/StepperMotorBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace varn {
namespace {

// The backend is built inside each test, so no state passes from one test to another; the name
// becomes the suffix of the test's name.
struct BackendFactory {
    std::string name;
    std::function<std::shared_ptr<MotorBackend>()> make;
};

class EveryBackend : public ::testing::TestWithParam<BackendFactory> {};

TEST_P(EveryBackend, NonPositiveOrNaNStepChangesNothing)
{
    auto backend = GetParam().make();
    backend->setVelocity(10, -5);
    backend->step(0.05);
    const double pan = backend->panAngleDeg();
    const double tilt = backend->tiltAngleDeg();
    const double panV = backend->panVelocity();
    const double tiltV = backend->tiltVelocity();
    // NaN needs its own case because every ordered comparison with it is false: a guard written as
    // dt <= 0 would let it through and spoil the angles. The backend is in motion here, so a step
    // wrongly taken would show.
    for (double dt : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
        backend->step(dt);
        EXPECT_EQ(backend->panAngleDeg(), pan);
        EXPECT_EQ(backend->tiltAngleDeg(), tilt);
        EXPECT_EQ(backend->panVelocity(), panV);
        EXPECT_EQ(backend->tiltVelocity(), tiltV);
    }
}

TEST_P(EveryBackend, PanStaysWrapped)
{
    auto backend = GetParam().make();
    for (int i = 0; i < 100; ++i) {
        // Repeated on every step because the mock rig's watchdog would stop the axis after 0.2 s
        // without a velocity line.
        backend->setVelocity(-60, 0);
        backend->step(1.0 / 60);
        ASSERT_GE(backend->panAngleDeg(), 0);
        ASSERT_LT(backend->panAngleDeg(), 360);
    }
    // 100 steps of 1/60 s at 60 deg/s turn at most 100 degrees, so pan ends no lower than 260 even
    // before allowing for ramp and delay.
    EXPECT_GT(backend->panAngleDeg(), 180);  // turned backwards through 0
}

INSTANTIATE_TEST_SUITE_P(
    Backends, EveryBackend,
    ::testing::Values(
        BackendFactory{"Simulated", [] { return std::make_shared<SimulatedMotorBackend>(0, 0, 30); }},
        BackendFactory{"Stepper", [] { return std::make_shared<StepperMotorBackend>(0, 0, 100, 100, 20000, 400, 30); }},
        BackendFactory{"MockRig",
                       [] {
                           auto rig = SerialMotorBackend::makeMockRig(1, 100, 100, 0, 0.2, 400, 30, 50);
                           // The enable command and its confirmation travel over the emulated link
                           // first; until the firmware is enabled it would not follow a velocity.
                           for (int i = 0; i < 3; ++i) rig->step(1.0 / 60);
                           return rig;
                       }}),
    [](const auto& info) { return info.param.name; });

TEST(SimulatedMotorBackendTest, IntegratesWrapsAndStopsAtTiltLimit)
{
    SimulatedMotorBackend sim(5, 45, 30);
    EXPECT_DOUBLE_EQ(sim.tiltAngleDeg(), 30);  // built beyond the limit
    sim.setVelocity(-10, 0);
    for (int i = 0; i < 4; ++i) sim.step(0.25);
    // 5 degrees minus 10 deg/s for 1 s is -5, wrapped to 355.
    EXPECT_DOUBLE_EQ(sim.panAngleDeg(), 355);

    sim.setVelocity(0, -40);
    // The first step goes from 30 to -10; the second would reach -50 and is cut to -30, where the
    // tilt velocity drops to 0.
    sim.step(1);
    sim.step(1);
    EXPECT_DOUBLE_EQ(sim.tiltAngleDeg(), -30);
    EXPECT_EQ(sim.tiltVelocity(), 0);
    sim.step(1);
    EXPECT_DOUBLE_EQ(sim.tiltAngleDeg(), -30);

    sim.setVelocity(20, 0);
    sim.rezeroPan(-10);
    EXPECT_DOUBLE_EQ(sim.panAngleDeg(), 350);
    EXPECT_EQ(sim.panVelocity(), 0);

    // Non-finite setpoints must not reach the angles: a NaN once added to a position would stay
    // there.
    sim.setVelocity(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    sim.step(0.1);
    EXPECT_DOUBLE_EQ(sim.panAngleDeg(), 350);
    EXPECT_DOUBLE_EQ(sim.tiltAngleDeg(), -30);
}

TEST(StepperMotorBackendTest, RateAndAccelerationLimits)
{
    // 20000 steps per second at 100 steps per degree allow 200 deg/s. The acceleration permits a
    // change of 1000 deg/s per integration, so the rate limit alone is at work.
    StepperMotorBackend m(0, 0, 100, 100, 20000, 100000, 30);
    m.setVelocity(250, 0);
    m.integrate(0.01);
    EXPECT_DOUBLE_EQ(m.panFollowedVelocity(), 200);  // cut to the step-rate limit
    EXPECT_TRUE(m.overDemand());
    m.setVelocity(150, 0);
    m.integrate(0.01);
    EXPECT_DOUBLE_EQ(m.panFollowedVelocity(), 150);
    EXPECT_FALSE(m.overDemand());

    // Here the ramp decides: 100 deg/s^2 over 0.01 s adds 1 deg/s each time, so the demand of 10
    // is met at the tenth integration and counts as over-demand until then.
    StepperMotorBackend ramp(0, 0, 100, 100, 20000, 100, 30);
    ramp.setVelocity(10, 0);
    for (int i = 1; i <= 9; ++i) {
        ramp.integrate(0.01);
        EXPECT_NEAR(ramp.panFollowedVelocity(), i, 1e-9);
        EXPECT_TRUE(ramp.overDemand());
    }
    ramp.integrate(0.01);
    EXPECT_DOUBLE_EQ(ramp.panFollowedVelocity(), 10);
    EXPECT_FALSE(ramp.overDemand());
    ramp.integrate(0);
    EXPECT_FALSE(ramp.overDemand());
}

TEST(StepperMotorBackendTest, FractionalStepsCarryOver)
{
    // 0.3 steps' worth per integration: 100 steps per degree, 30 deg/s, dt 1e-4.
    for (double v : {30.0, -30.0}) {
        // Starting at 180 degrees keeps both directions clear of the wrap at 0, and the huge
        // acceleration gives full speed from the first integration.
        StepperMotorBackend m(180, 0, 100, 100, 20000, 1e9, 30);
        const std::int64_t start = m.panSteps();
        m.setVelocity(v, 0);
        int moves = 0;
        std::int64_t last = start;
        // 31 rounds rather than 30, because thirty times 0.3 lies right at 9, where rounding error
        // could decide whether the ninth step has come.
        for (int i = 0; i < 31; ++i) {
            m.integrate(1e-4);
            if (m.panSteps() != last) {
                EXPECT_EQ(std::llabs(m.panSteps() - last), 1);
                ++moves;
                last = m.panSteps();
            }
        }
        EXPECT_EQ(moves, 9);  // 9.3 steps' worth in 31 integrations
        // The carried fraction behaves the same both ways; rounding down instead would give -10
        // for the negative run.
        EXPECT_EQ(m.panSteps() - start, v > 0 ? 9 : -9);
    }
}

TEST(StepperMotorBackendTest, TiltSoftLimitSetPositionAndRezero)
{
    StepperMotorBackend m(0, 0, 100, 100, 20000, 1000, 30);
    m.setVelocity(0, 50);
    for (int i = 0; i < 100; ++i) m.integrate(0.01);
    EXPECT_EQ(m.tiltSteps(), 3000);
    // The axis stands still although 50 deg/s is still commanded, so the reversal below starts
    // from rest and leaves the limit at once.
    EXPECT_EQ(m.tiltFollowedVelocity(), 0);
    EXPECT_TRUE(m.isTiltAtSoftLimit());
    m.setVelocity(0, -50);
    m.integrate(0.01);
    EXPECT_LT(m.tiltSteps(), 3000);

    m.setPosition(10, 5000);  // beyond the limit is taken...
    EXPECT_EQ(m.tiltSteps(), 5000);
    m.integrate(0.01);  // ...and pulled back at the next integration
    EXPECT_EQ(m.tiltSteps(), 3000);

    m.setVelocity(20, -10);
    m.integrate(0.01);
    m.rezeroPan(-90);
    // -90 wraps to 270 degrees, at 100 steps per degree.
    EXPECT_EQ(m.panSteps(), 27000);
    EXPECT_EQ(m.panFollowedVelocity(), 0);
    EXPECT_EQ(m.panCommandedVelocity(), 0);
    EXPECT_NE(m.tiltFollowedVelocity(), 0);  // tilt untouched

    // Counters at the ends of the range saturate instead of wrapping round.
    m.setPosition(INT64_MAX - 1, 0);
    m.setVelocity(100, 0);
    // Each integration at 100 deg/s asks for about 100 steps while one is left before the maximum.
    // Signed overflow is undefined behaviour, so the counter has to stop there.
    for (int i = 0; i < 10; ++i) m.integrate(0.01);
    EXPECT_EQ(m.panSteps(), INT64_MAX);
    // INT64_MIN has no positive counterpart, so a limit check that negated it or took its absolute
    // value would overflow. The flag is already set before the next integration pulls tilt back.
    m.setPosition(INT64_MIN, INT64_MIN);
    EXPECT_TRUE(m.isTiltAtSoftLimit());
    m.integrate(0.01);
    EXPECT_EQ(m.tiltSteps(), -3000);
}

}  // namespace
}  // namespace varn
