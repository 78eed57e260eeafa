/*
 * Checks how a gate with memory limits one axis: enabled calls pass a finite request through,
 * disabled calls bring the last emitted speed down by decel times dt, and an unusable ramp stops
 * it at once. Each result depends on the calls before it, so their order matters.
 */
#include "core/control/AxisMotionGate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(AxisMotionGateTest, RampsDownWhileDisabled)
{
    AxisMotionGate g;
    EXPECT_EQ(g.gate(true, 10, 40, 0.1), 10);
    EXPECT_FALSE(g.didJustReenable);
    // Each disabled call takes off 40 * 0.1 = 4, whatever is requested: 10 goes to 6, then 2, then
    // stops at 0 instead of crossing to -2.
    EXPECT_DOUBLE_EQ(g.gate(false, 10, 40, 0.1), 6);
    EXPECT_DOUBLE_EQ(g.gate(false, 99, 40, 0.1), 2);
    EXPECT_EQ(g.gate(false, -99, 40, 0.1), 0);
    EXPECT_EQ(g.gate(false, 5, 40, 0.1), 0);

    EXPECT_EQ(g.gate(true, 3, 40, 0.1), 3);
    EXPECT_TRUE(g.didJustReenable);
    g.gate(true, 3, 40, 0.1);
    EXPECT_FALSE(g.didJustReenable);

    AxisMotionGate negative;
    negative.gate(true, -10, 40, 0.1);
    EXPECT_DOUBLE_EQ(negative.gate(false, -10, 40, 0.1), -6);
}

TEST(AxisMotionGateTest, NoUsableRampStopsAtOnce)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double decel;
        double dt;
    };
    const Case cases[] = {{"dt 0", 40, 0}, {"NaN decel", nan, 0.1}, {"infinite decel", inf, 0.1}, {"no decel", 0, 0.1}};
    for (const auto& c : cases) {
        AxisMotionGate g;
        g.gate(true, 10, 40, 0.1);
        EXPECT_EQ(g.gate(false, 10, c.decel, c.dt), 0) << c.name;
        EXPECT_EQ(g.lastEmittedDegPerSec, 0) << c.name;
    }

    AxisMotionGate g;
    EXPECT_EQ(g.gate(true, nan, 40, 0.1), 0);
    // The stored speed must be 0 too, or NaN would carry into later ramps.
    EXPECT_EQ(g.lastEmittedDegPerSec, 0);
    EXPECT_EQ(g.gate(true, inf, 40, 0.1), 0);
    g.gate(true, 10, 40, 0.1);
    EXPECT_EQ(g.gate(false, nan, 40, 0.1), 0);  // a NaN on the disabling call ramps from a stop
}

}  // namespace
}  // namespace varn
