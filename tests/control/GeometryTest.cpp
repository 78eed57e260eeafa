/*
 * Checks the geometry that turns image positions into angles and angles into a crop window inside
 * a wider frame. Conversions between error, degrees and steps stand alone. The rig tests build on
 * one rule: a pan or tilt offset is first clamped to the travel the window has inside the frame,
 * and rectangles and subject positions then follow from the clamped offset. The integrator tests
 * turn velocity and time into a heading bounded by a symmetric limit, and each builds its own
 * integrators, so no state passes between tests.
 */
#include "core/control/HeadingIntegrator.hpp"
#include "core/control/Kinematics.hpp"
#include "core/control/VirtualRig.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace varn {
namespace {

TEST(KinematicsTest, Conversions)
{
    // An error of 1 is half the field of view, so 50 degrees gives 25. The pan axis runs at 800
    // steps per degree: 1600 steps are 2 degrees.
    const Kinematics k = Kinematics::defaults();
    EXPECT_EQ(k.hfovDegrees, 50);
    EXPECT_EQ(k.tiltStepsPerDegree, 1564.44);
    EXPECT_EQ(k.errorToDegrees(1), 25);
    EXPECT_EQ(k.degreesToError(25), 1);
    EXPECT_EQ(k.stepsToDegrees(1600), 2);
    EXPECT_EQ(k.degreesToSteps(2), 1600);
    // With every scale at zero the divisions have no divisor; the result must be 0, not infinity
    // or NaN.
    Kinematics zero{0, 0, 0};
    EXPECT_EQ(zero.degreesToError(10), 0);
    EXPECT_EQ(zero.stepsToDegrees(10), 0);
}

TEST(VirtualRigTest, TravelAndClamps)
{
    const VirtualRig rig = VirtualRig::defaults();
    // Travel is half of what the frame has over the window: (60 - 28) / 2 = 16 across and (34 -
    // 17) / 2 = 8.5 down.
    EXPECT_EQ(rig.panTravelDeg(), 16);
    EXPECT_EQ(rig.tiltTravelDeg(), 8.5);
    EXPECT_EQ(rig.clampPanOffset(20), 16);
    EXPECT_EQ(rig.clampTiltOffset(-9), -8.5);

    // A window larger than the frame, 70 by 40 in 60 by 34, has no room to move: travel stops at 0
    // instead of going negative, and the crop is the whole frame.
    const VirtualRig wide{60, 34, 70, 40};
    EXPECT_EQ(wide.panTravelDeg(), 0);
    EXPECT_EQ(wide.clampPanOffset(5), 0);
    const auto r = wide.cropRect(5, -5);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
}

TEST(VirtualRigTest, CropObservation)
{
    const VirtualRig rig = VirtualRig::defaults();
    SubjectObservation obs = SubjectObservation::centered();
    obs.width = 0.2;
    obs.confidence = 0.7;
    // The head fields are set here so that the checks below prove they are dropped by the crop,
    // while width and confidence pass through unchanged.
    obs.headX = 0.5;
    obs.headY = 0.3;
    obs.headHeight = 0.1;

    auto c = rig.cropObservation(obs, 0, 0);
    EXPECT_EQ(c.centerX, 0.5);
    EXPECT_EQ(c.centerY, 0.5);
    EXPECT_EQ(c.width, 0.2);
    EXPECT_EQ(c.confidence, 0.7);
    EXPECT_FALSE(c.headX);
    EXPECT_FALSE(c.headHeight);

    struct Case {
        const char* name;
        double centerX;
        double panOffset;
        double expectedX;
    };
    // Inside the window, x is the angle from its centre over the half width of 14 degrees, halved
    // and shifted by 0.5. At 1.0 that gives 30 / 14 * 0.5 + 0.5 = 1.57, cut to 1.1.
    const Case cases[] = {
        // Window at its right end, subject further right: nothing left to follow.
        {"at right end, subject right", 0.9, 16, 0.5},
        // Same window, subject left of the window centre: (0.5-0.5)*60-16 = -16 deg, /14.
        {"at right end, subject left", 0.5, 16, -16.0 / 14.0 * 0.5 + 0.5},
        {"offset beyond travel clamps", 0.9, 100, 0.5},
        {"far right clamps at 1.1", 1.0, 0, 1.1},
        {"far left clamps at -0.1", 0.0, 0, -0.1},
        {"inside window", 0.6, 0, (6.0 / 14.0) * 0.5 + 0.5},
    };
    for (const auto& cs : cases) {
        obs.centerX = cs.centerX;
        EXPECT_NEAR(rig.cropObservation(obs, cs.panOffset, 0).centerX, cs.expectedX, 1e-12) << cs.name;
    }
}

TEST(VirtualRigTest, CropRectAndPoints)
{
    const VirtualRig rig = VirtualRig::defaults();
    auto r = rig.cropRect(0, 0);
    EXPECT_NEAR(r.width, 28.0 / 60.0, 1e-12);
    EXPECT_EQ(r.height, 0.5);
    EXPECT_NEAR(r.x, 16.0 / 60.0, 1e-12);
    EXPECT_EQ(r.y, 0.25);
    r = rig.cropRect(100, 0);
    // The offset of 100 is held at 16, which puts the right edge of the window exactly on the
    // right edge of the frame.
    EXPECT_NEAR(r.x, 1 - 28.0 / 60.0, 1e-12);

    const auto p = rig.frameToCropPoint({0.5, 0.25}, 0, 0);
    EXPECT_NEAR(p.x, 0.5, 1e-12);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(rig.panAngleForImageX(1), 30);
    EXPECT_EQ(rig.tiltAngleForImageY(0), -17);
}

TEST(HeadingIntegratorTest, IntegratesWithinLimit)
{
    // Starts at 9 with a limit of 10. A step of zero or negative time must leave the heading
    // alone.
    HeadingIntegrator h(9, 10);
    EXPECT_EQ(h.integrate(20, 0), 9);
    EXPECT_EQ(h.integrate(20, -1), 9);
    EXPECT_FALSE(h.atLimit());

    // 9 + 20 * 0.1 would be 11, so the heading stops at 10 and the flag goes up; the next step
    // back to 8 clears it.
    EXPECT_EQ(h.integrate(20, 0.1), 10);
    EXPECT_TRUE(h.atLimit());
    EXPECT_NEAR(h.integrate(-20, 0.1), 8, 1e-12);
    EXPECT_FALSE(h.atLimit());

    h.integrate(100, 1);
    ASSERT_TRUE(h.atLimit());
    h.setLimitDeg(4);  // pulls the heading in, leaves the flag
    EXPECT_EQ(h.headingDeg(), 4);
    EXPECT_TRUE(h.atLimit());
    h.setLimitDeg(-5);
    EXPECT_EQ(h.limitDeg(), 0);
    EXPECT_EQ(h.headingDeg(), 0);

    HeadingIntegrator clamped(50, -3);
    EXPECT_EQ(clamped.limitDeg(), 0);
    EXPECT_EQ(clamped.headingDeg(), 0);
    HeadingIntegrator r(0, 10);
    // Drives the heading to its limit first, so that the reset is seen to clear the flag even
    // though -30 is itself clamped to -10.
    r.integrate(1000, 1);
    r.reset(-30);
    EXPECT_EQ(r.headingDeg(), -10);
    EXPECT_FALSE(r.atLimit());
}

// A velocity or time step that is not a finite number would leave the heading (the crop
// window) NaN for good or slam it to the limit: such a step changes nothing.
TEST(HeadingIntegratorTest, NonFiniteStepIsIgnored)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double velocity;
        double dt;
    };
    // {0, inf} matters because both a zero velocity and its product with infinite time, NaN, slip
    // past a check of the velocity alone.
    const Case cases[] = {{nan, 0.1}, {inf, 0.1}, {-inf, 0.1}, {20, inf}, {0, inf}, {nan, inf}};
    for (const Case& c : cases) {
        HeadingIntegrator h(5, 10);
        EXPECT_EQ(h.integrate(c.velocity, c.dt), 5) << c.velocity << " deg/s for " << c.dt << " s";
        EXPECT_EQ(h.headingDeg(), 5);
        EXPECT_FALSE(h.atLimit());
        EXPECT_NEAR(h.integrate(-20, 0.1), 3, 1e-12);  // the next finite step works as usual
    }
}

}  // namespace
}  // namespace varn
