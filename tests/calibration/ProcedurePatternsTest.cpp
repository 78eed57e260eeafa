// The velocity scripts of the field-of-view calibration gesture and the latency step test.
#include "core/calibration/FovCalibrationGesture.hpp"
#include "core/calibration/LatencyStepPattern.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn {
namespace {

// An empty velocity means the script is over, which differs from a velocity of zero, where the rig
// rests but the script goes on.
struct Point {
    double elapsed;
    std::optional<double> velocity;
};

TEST(ProcedurePatternsTest, FovGestureSwingsOneAndAHalfDegreesEachWayAndBack)
{
    // The ramps change by 8 per second up to a speed of 2: 0.25 s after the start at 0.3 gives
    // 2.0. Around the reversal at 1.3, 1.175 gives 1.0 and 1.425 gives -1.0; at 1.675 the ramp
    // would be at -3, but the speed is held at -2.
    for (const Point p : {Point{0.0, 0.0}, Point{0.29, 0.0}, Point{0.3, 0.0}, Point{0.55, 2.0}, Point{1.175, 1.0}, Point{1.425, -1.0},
                          Point{1.675, -2.0}, Point{3.5, 2.0}, Point{4.0499, 8 * (4.05 - 4.0499)},
                          Point{4.05, std::nullopt}, Point{9.0, std::nullopt}}) {
        const auto v = FovCalibrationGesture::velocityAt(p.elapsed);
        ASSERT_EQ(v.has_value(), p.velocity.has_value()) << p.elapsed;
        if (v) {
            EXPECT_NEAR(*v, *p.velocity, 1e-9) << p.elapsed;
        }
    }
    // Integrated: +1.5, then -1.5, then back to the start.
    double angle = 0, minAngle = 0, maxAngle = 0;
    constexpr double dt = 1e-4;
    // The condition tests whether a velocity exists, not its value, so the resting phase at the
    // start does not end the loop.
    for (double t = 0; auto v = FovCalibrationGesture::velocityAt(t); t += dt) {
        angle += *v * dt;
        minAngle = std::min(minAngle, angle);
        maxAngle = std::max(maxAngle, angle);
    }
    EXPECT_NEAR(maxAngle, 1.5, 1e-3);
    EXPECT_NEAR(minAngle, -1.5, 1e-3);
    EXPECT_NEAR(angle, 0, 1e-3);
}

TEST(ProcedurePatternsTest, LatencyPatternStepsFromRestTwice)
{
    // Two moves of 0.8 s at 3 and -3 cancel out, and there are no ramps, so the values can be
    // compared exactly.
    for (const Point p : {Point{0.0, 0.0}, Point{0.49, 0.0}, Point{0.5, 3.0}, Point{1.29, 3.0}, Point{1.3, 0.0},
                          Point{2.79, 0.0}, Point{2.8, -3.0}, Point{3.59, -3.0}, Point{3.6, 0.0},
                          Point{3.9, std::nullopt}}) {
        const auto v = LatencyStepPattern::velocityAt(p.elapsed);
        ASSERT_EQ(v.has_value(), p.velocity.has_value()) << p.elapsed;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *p.velocity) << p.elapsed;
        }
    }
}

}  // namespace
}  // namespace varn
