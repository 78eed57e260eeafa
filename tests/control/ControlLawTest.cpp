#include "core/control/ControlLaw.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {
namespace {

constexpr double kHalfFov = 30.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

ControlLaw::StepResult stepPan(const ControlAxisState& s, double error, bool locked = true,
                               const ControlParams& p = ControlParams::defaults(),
                               std::optional<double> subjectVelocity = std::nullopt, double dt = kTick)
{
    return ControlLaw::step(s, error, locked, p, subjectVelocity, dt, kHalfFov);
}

TEST(ControlLawTest, NoTimeStepChangesNothing)
{
    ControlAxisState s;
    s.commandedVelocity = 3.5;
    s.filteredError = 0.2;
    for (double dt : {0.0, -0.1, kNaN}) {
        const auto r = stepPan(s, 0.5, true, ControlParams::defaults(), std::nullopt, dt);
        EXPECT_EQ(r.state, s);
        EXPECT_EQ(r.command, 3.5);
    }
}

TEST(ControlLawTest, FirstLockedTickSeedsAndRateLimits)
{
    const auto r = stepPan(ControlAxisState::zero(), 0.5);
    EXPECT_TRUE(r.state.moving);
    EXPECT_TRUE(r.state.hasFilterSeed);
    EXPECT_EQ(r.state.filteredError, 0.5);
    EXPECT_EQ(r.state.previousFilteredError, 0.5);
    EXPECT_NEAR(r.command, 40.0 / 60.0, 1e-12);
    EXPECT_EQ(r.command, r.state.commandedVelocity);

    // Without the acceleration limit the same tick shows the response-curve target.
    ControlParams fast = ControlParams::defaults();
    fast.aMax = 1e9;
    EXPECT_NEAR(stepPan(ControlAxisState::zero(), 0.5, true, fast).command, 24 * std::pow(0.44 / 0.94, 1.5), 1e-9);
    EXPECT_NEAR(stepPan(ControlAxisState::zero(), 0.5, true, fast).command, 7.686, 1e-3);
}

// Targets of the response curve from rest, with acceleration unlimited and the subject
// path off, so the command equals the formula.
TEST(ControlLawTest, ResponseCurveTable)
{
    ControlParams p = ControlParams::defaults();
    p.aMax = 1e9;
    p.leadRoomEnabled = false;
    struct Case {
        const char* name;
        double error;
        double exponent;
        double softLandingError;
        double expected;
    };
    const double x05 = 0.44 / 0.94;
    const Case cases[] = {
        {"inside deadband", 0.05, 1.5, 0.12, 0.0},
        {"exactly at enter stays", 0.06, 1.5, 0.12, 0.0},
        {"mid error", 0.5, 1.5, 0.12, 24 * std::pow(x05, 1.5)},
        {"negative mirrors", -0.5, 1.5, 0.12, -24 * std::pow(x05, 1.5)},
        {"linear curve", 0.5, 1.0, 0.12, 24 * x05},
        {"full error saturates", 1.0, 1.5, 0.12, 24.0},
        {"beyond the edge limited", 1.6, 1.5, 0.12, 24.0},
        // Just outside the deadband the least speed wins, faded by the landing curve.
        {"least speed faded", 0.1, 1.5, 0.12, 24 * 0.12 * (0.1 / 0.12) * (0.1 / 0.12) * (3 - 2 * 0.1 / 0.12)},
        {"least speed full", 0.13, 1.5, 0.12, std::max(24 * std::pow(0.07 / 0.94, 1.5), 24 * 0.12)},
        {"landing off", 0.1, 1.5, 0.0, 24 * 0.12},
    };
    for (const auto& c : cases) {
        p.responseExponent = c.exponent;
        p.softLandingError = c.softLandingError;
        EXPECT_NEAR(stepPan(ControlAxisState::zero(), c.error, true, p).command, c.expected, 1e-9) << c.name;
    }
}

TEST(ControlLawTest, DeadbandHysteresis)
{
    ControlParams p = ControlParams::defaults();
    p.leadRoomEnabled = false;
    p.filterTau = 0;  // the filtered error follows at once
    p.aMax = 1e9;
    p.kD = 0;

    // A resting axis between exit and enter stays at rest.
    auto r = stepPan(ControlAxisState::zero(), 0.05, true, p);
    EXPECT_FALSE(r.state.moving);
    EXPECT_EQ(r.command, 0);

    // Once moving, the same error keeps it moving at the faded least speed.
    r = stepPan(r.state, 0.2, true, p);
    EXPECT_TRUE(r.state.moving);
    r = stepPan(r.state, 0.05, true, p);
    EXPECT_TRUE(r.state.moving);
    const double landing = (0.05 / 0.12) * (0.05 / 0.12) * (3 - 2 * 0.05 / 0.12);
    EXPECT_NEAR(r.command, 24 * 0.12 * landing, 1e-9);

    // Below exit it stops; exactly at exit it would not have (strict comparison).
    auto atExit = stepPan(r.state, 0.04, true, p);
    EXPECT_TRUE(atExit.state.moving);
    r = stepPan(r.state, 0.039, true, p);
    EXPECT_FALSE(r.state.moving);
    EXPECT_EQ(r.command, 0);
}

TEST(ControlLawTest, SoftLandingDeceleration)
{
    ControlParams p = ControlParams::defaults();
    p.leadRoomEnabled = false;
    struct Case {
        const char* name;
        double v;
        double target;  // sign of the error that sets the target: 0 = inside deadband
        double expected;
    };
    const double full = 40 * kTick;
    const Case cases[] = {
        {"from 6 deg/s full decel", 6.0, 0.0, 6.0 - full},
        {"from 10 deg/s full decel", 10.0, 0.0, 10.0 - full},
        {"from 3 deg/s softened", 3.0, 0.0, 3.0 - full * (0.18 + 0.82 * 0.5)},
        {"from -3 deg/s softened", -3.0, 0.0, -3.0 + full * (0.18 + 0.82 * 0.5)},
        {"near standstill floor", 0.1, 0.0, 0.1 - full * (0.18 + 0.82 * 0.1 / 6) > 0 ? 0.1 - full * (0.18 + 0.82 * 0.1 / 6) : 0.0},
        {"reversal uses full", 3.0, -1.0, 3.0 - full},
    };
    for (const auto& c : cases) {
        ControlAxisState s;
        s.commandedVelocity = c.v;
        s.moving = c.target != 0;
        s.hasFilterSeed = true;
        s.hasRawSeed = true;
        s.filteredError = c.target * 0.8;
        s.previousFilteredError = s.filteredError;
        s.previousRawError = s.filteredError;
        EXPECT_NEAR(stepPan(s, s.filteredError, true, p).command, c.expected, 1e-9) << c.name;
    }
}

TEST(ControlLawTest, LostSubjectNudgesThenWindsDown)
{
    // Lock with a positive error, then lose the subject. A binary-exact step of 1/16 s
    // keeps lostElapsed exact: 12 ticks reach 0.75 s, the 13th passes 0.8 s.
    const double dt = 0.0625;
    const ControlParams p = ControlParams::defaults();
    auto r = stepPan(ControlAxisState::zero(), 0.5, true, p, std::nullopt, dt);
    r.state.commandedVelocity = 0;
    ASSERT_EQ(r.state.lastErrorSign, 1);

    r = stepPan(r.state, 0.5, false, p, std::nullopt, dt);
    EXPECT_DOUBLE_EQ(r.command, 40 * dt);  // accelerating toward the nudge
    r = stepPan(r.state, kNaN, true, p, std::nullopt, dt);  // a NaN error is a loss too
    EXPECT_DOUBLE_EQ(r.command, 2.88);     // 24 x 0.12
    EXPECT_FALSE(r.state.hasFilterSeed);
    EXPECT_FALSE(r.state.hasRawSeed);
    EXPECT_EQ(r.state.filteredError, 0.5);  // kept across the loss
    for (int i = 0; i < 10; ++i) r = stepPan(r.state, 0.5, false, p, std::nullopt, dt);
    EXPECT_EQ(r.state.lostElapsed, 0.75);
    EXPECT_DOUBLE_EQ(r.command, 2.88);
    EXPECT_TRUE(r.state.moving);

    // After the nudge: a ramp down at the plain aMax, no soft landing.
    r = stepPan(r.state, 0.5, false, p, std::nullopt, dt);
    EXPECT_NEAR(r.command, 2.88 - 40 * dt, 1e-12);
    r = stepPan(r.state, 0.5, false, p, std::nullopt, dt);
    EXPECT_EQ(r.command, 0);
    EXPECT_FALSE(r.state.moving);

    // The tilt set has no nudge.
    auto tilt = stepPan(ControlAxisState::zero(), 0.5, true, ControlParams::tiltDefault());
    tilt.state.commandedVelocity = 0;
    EXPECT_EQ(stepPan(tilt.state, 0.5, false, ControlParams::tiltDefault()).command, 0);
}

TEST(ControlLawTest, LeadRoomOpensAheadAndFeedsForward)
{
    ControlParams p = ControlParams::defaults();
    p.aMax = 1e9;
    // A subject moving right at 10 deg/s (1/3 normalised per second) with the error centred.
    ControlAxisState s;
    for (int i = 0; i < 600; ++i) s = stepPan(s, 0.0, true, p, 10.0).state;
    EXPECT_DOUBLE_EQ(s.filteredSubjectNormVel, 10.0 / kHalfFov);
    const double j10 = 10.0 / kHalfFov - 0.05;
    EXPECT_NEAR(s.leadOffset, -0.8 * j10, 1e-6);  // behind the centre: room opens ahead
    EXPECT_TRUE(s.moving);  // the lead offset is an error the axis works off
    const double j = 0.5 - 0.05;

    // Inside the deadband the command is the feed-forward alone.
    ControlParams ff = p;
    ff.leadRoomEnabled = false;
    ff.feedForwardEnabled = true;
    ff.feedForwardGain = 0.5;
    const auto inside = stepPan(ControlAxisState::zero(), 0.01, true, ff, 15.0);
    EXPECT_FALSE(inside.state.moving);
    EXPECT_NEAR(inside.command, j * kHalfFov * 0.5, 1e-9);

    // The lead offset is capped at leadRoomMax.
    ControlAxisState fast;
    for (int i = 0; i < 600; ++i) fast = stepPan(fast, 0.0, true, p, 60.0).state;
    EXPECT_NEAR(fast.leadOffset, -0.33, 1e-6);

    // With the subject path off there is no estimate at all.
    ControlParams off = p;
    off.leadRoomEnabled = false;
    const auto r2 = stepPan(ControlAxisState::zero(), 0.01, true, off, 15.0);
    EXPECT_EQ(r2.state.filteredSubjectNormVel, 0);
    EXPECT_EQ(r2.command, 0);
}

TEST(ControlLawTest, SubjectVelocityFromErrorRate)
{
    ControlParams p = ControlParams::defaults();
    // First locked tick after a loss: the raw-error difference is 0, so the measurement is
    // the camera's own velocity V / H.
    ControlAxisState s;
    s.commandedVelocity = 6.0;
    auto r = stepPan(s, 0.3, true, p);
    const double a = kTick / (0.4 + kTick);
    EXPECT_NEAR(r.state.filteredSubjectNormVel, a * (6.0 / kHalfFov), 1e-12);
    EXPECT_EQ(r.state.previousRawError, 0.3);

    // A release time constant applies only while the estimate falls.
    ControlParams release = p;
    release.feedForwardReleaseTau = 2.0;
    ControlAxisState falling;
    falling.hasRawSeed = true;
    falling.previousRawError = 0.0;
    falling.filteredSubjectNormVel = 1.0;
    r = stepPan(falling, 0.0, true, release);
    const double ar = kTick / (2.0 + kTick);
    EXPECT_NEAR(r.state.filteredSubjectNormVel, 1.0 - ar, 1e-12);
}

TEST(ControlLawTest, TrimShiftsTheTargetAndIsLimited)
{
    ControlParams p = ControlParams::defaults();
    p.leadRoomEnabled = false;
    p.panTrim = 0.9;  // read as 0.4
    const auto r = stepPan(ControlAxisState::zero(), 0.4, true, p);
    EXPECT_EQ(r.state.filteredError, 0.0);
    EXPECT_EQ(r.command, 0);
}

// An acceleration limit of 0 or less (or not a number) would keep the axis at its speed
// forever, or push it away from its target past vMax: the law reads it with a small
// positive floor, so the rig still comes to rest within bounds.
TEST(ControlLawTest, AccelerationLimitWithoutAPositiveValueStillStopsTheRig)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double aMax : {0.0, -40.0, -inf, kNaN}) {
        for (bool locked : {true, false}) {
            ControlParams p = ControlParams::tiltDefault();  // no nudge: a lost subject means stop
            p.aMax = aMax;
            ControlAxisState s;
            s.commandedVelocity = 10;
            s.moving = true;
            double peak = 0;
            // 0.01 is inside the deadband: the locked target is 0 as well.
            for (int i = 0; i < 60 * 60; ++i) {
                s = stepPan(s, 0.01, locked, p).state;
                peak = std::max(peak, std::abs(s.commandedVelocity));
            }
            EXPECT_EQ(s.commandedVelocity, 0) << "aMax " << aMax << (locked ? " locked" : " lost");
            EXPECT_LE(peak, 10) << "aMax " << aMax << (locked ? " locked" : " lost");
        }
    }
}

// A subject velocity that is not finite carries no information: the step goes on as if
// none was given, instead of leaving the estimate NaN for good.
TEST(ControlLawTest, NonFiniteSubjectVelocityIsTreatedAsAbsent)
{
    const double inf = std::numeric_limits<double>::infinity();
    ControlParams p = ControlParams::defaults();
    p.feedForwardEnabled = true;
    ControlAxisState s;
    for (int i = 0; i < 30; ++i) s = stepPan(s, 0.2, true, p, 6.0).state;
    for (double v : {kNaN, inf, -inf}) {
        const auto given = stepPan(s, 0.25, true, p, v);
        const auto absent = stepPan(s, 0.25, true, p, std::nullopt);
        EXPECT_EQ(given.state, absent.state) << v;
        EXPECT_EQ(given.command, absent.command) << v;
        EXPECT_TRUE(std::isfinite(given.state.filteredSubjectNormVel)) << v;
    }
}

TEST(ControlLawTest, StepInPlaceMatchesStep)
{
    ControlAxisState a;
    ControlAxisState b;
    const double errors[] = {0.5, 0.45, 0.3, kNaN, 0.2, -0.4, -0.1, 0.0};
    for (double e : errors) {
        const auto r = stepPan(a, e);
        a = r.state;
        EXPECT_EQ(ControlLaw::stepInPlace(b, e, true, ControlParams::defaults(), std::nullopt, kTick, kHalfFov), r.command);
        EXPECT_EQ(a, b);
    }
}

}  // namespace
}  // namespace varn
