// The feel mapping as a pure function: the slider curves, the rig-dependent part and the
// speed limit against the rig's slew.
#include "Varn/operator/FeelMapping.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

// The default slew of 25 lies above the middle slider's 23.6, so tests that leave it alone see the
// speed curve itself and not the cap.
FeelResult virtualRig(double s, double r, double lead, double slew = 25)
{
    FeelInputs in;
    in.smoothness = s;
    in.responsiveness = r;
    in.leadRoom = lead;
    in.usingPhysicalRig = false;
    in.panMaxSlewDegPerSec = slew;
    return FeelMapping::map(in, ControlParams::defaults());
}

TEST(FeelMappingTest, MiddleSlidersOnTheVirtualRig)
{
    const FeelResult f = virtualRig(0.5, 0.5, 0);
    const ControlParams& p = f.params;
    EXPECT_DOUBLE_EQ(p.deadbandEnter, 0.086);
    EXPECT_DOUBLE_EQ(p.deadbandExit, 0.66 * 0.086);
    EXPECT_DOUBLE_EQ(p.filterTau, 0.168);
    EXPECT_DOUBLE_EQ(p.responseExponent, 1.86);
    EXPECT_DOUBLE_EQ(p.kD, 0.48);
    EXPECT_DOUBLE_EQ(p.softLandingError, 0.174);
    EXPECT_DOUBLE_EQ(p.softLandingDecelFloor, 0.192);
    EXPECT_FALSE(p.leadRoomEnabled);
    EXPECT_DOUBLE_EQ(p.leadRoomMax, 0);
    EXPECT_FALSE(p.feedForwardEnabled);
    EXPECT_DOUBLE_EQ(p.vMax, 23.6);
    EXPECT_DOUBLE_EQ(p.aMax, 65.88);
    EXPECT_EQ(f.smoother, (SmootherTunables{1.36, 0.064}));
    EXPECT_FALSE(f.smoothTracker.has_value());
    // Fields the mapping does not own keep their values.
    EXPECT_DOUBLE_EQ(p.kP, ControlParams::defaults().kP);
    EXPECT_EQ(p.nudgeEnabled, ControlParams::defaults().nudgeEnabled);
}

TEST(FeelMappingTest, LeadRoomSwitchesOnAboveAThousandth)
{
    // Exactly 0.001 is still off. Above it the maximum is 0.45 times the slider, so 0.002 gives
    // 0.0009, and 3 is treated as 1 and gives 0.45.
    EXPECT_FALSE(virtualRig(0.5, 0.5, 0.001).params.leadRoomEnabled);
    const ControlParams on = virtualRig(0.5, 0.5, 0.002).params;
    EXPECT_TRUE(on.leadRoomEnabled);
    EXPECT_DOUBLE_EQ(on.leadRoomMax, 0.0009);
    EXPECT_DOUBLE_EQ(virtualRig(0.5, 0.5, 3).params.leadRoomMax, 0.45);
}

TEST(FeelMappingTest, SpeedLimitNeverExceedsTheSlewLimit)
{
    struct Case {
        double responsiveness;
        double slew;
        double vMax;
    };
    // The speed curve passes through 8 at responsiveness 0 and 23.6 at 0.5, so 0.25 lies halfway,
    // at 15.8. The slew limit is applied to the curve's result: 7 caps even the slowest setting,
    // while 40 leaves 23.6 untouched.
    for (const Case& c : {Case{1, 7, 7}, Case{0.5, 7, 7}, Case{0, 7, 7}, Case{0, 25, 8}, Case{0.5, 40, 23.6},
                          Case{1, 40, 40}, Case{0.25, 25, 8 + 0.5 * (23.6 - 8)}}) {
        EXPECT_DOUBLE_EQ(virtualRig(0.5, c.responsiveness, 0, c.slew).params.vMax, c.vMax)
            << "r " << c.responsiveness << " slew " << c.slew;
    }
}

TEST(FeelMappingTest, SlidersOutsideTheRangeTakeTheNearerEnd)
{
    EXPECT_EQ(virtualRig(1.7, 1.7, 0).params, virtualRig(1, 1, 0).params);
    EXPECT_EQ(virtualRig(-0.2, -0.2, 0).params, virtualRig(0, 0, 0).params);
    // A slider value that is not a number takes the low end of the curve. 0.75 is halfway between
    // the middle value 2 and the high value 4, hence 3.
    EXPECT_DOUBLE_EQ(FeelMapping::curve(std::nan(""), 1, 2, 3), 1);
    EXPECT_DOUBLE_EQ(FeelMapping::curve(0.75, 0, 2, 4), 3);
}

TEST(FeelMappingTest, PhysicalRigUsesTheDirectControlsAndDrivesTheSmoothTracker)
{
    FeelInputs in;
    in.usingPhysicalRig = true;
    in.deadZone = 0.07;
    in.posSmooth = 1;
    in.ffGain = 1.5;
    const FeelResult middle = FeelMapping::map(in, ControlParams::defaults());
    // Only the smoothness changes between the two results, so any difference between them comes
    // from that slider.
    in.smoothness = 1;
    const FeelResult smooth = FeelMapping::map(in, ControlParams::defaults());

    // The dead zone control sets the dead band whatever the smoothness; the soft landing
    // still follows the slider's own dead band.
    EXPECT_DOUBLE_EQ(middle.params.deadbandEnter, 0.07);
    EXPECT_DOUBLE_EQ(smooth.params.deadbandEnter, 0.07);
    EXPECT_DOUBLE_EQ(middle.params.softLandingError, 0.174);
    EXPECT_DOUBLE_EQ(smooth.params.softLandingError, 0.24);
    EXPECT_TRUE(middle.params.feedForwardEnabled);
    // The requested gain of 1.5 is limited to 1.
    EXPECT_DOUBLE_EQ(middle.params.feedForwardGain, 1);
    EXPECT_DOUBLE_EQ(middle.smoother.minCutoff, 0.6);
    EXPECT_DOUBLE_EQ(middle.smoother.maxStepPerFrame, 0.04);

    ASSERT_TRUE(middle.smoothTracker && smooth.smoothTracker);
    EXPECT_DOUBLE_EQ(middle.smoothTracker->smQ, 6);
    EXPECT_DOUBLE_EQ(smooth.smoothTracker->smQ, 2);
    EXPECT_DOUBLE_EQ(smooth.smoothTracker->smDbEnterDeg, 1.4);
    // The exit threshold is two thirds of the enter threshold, 1.4 * 2 / 3 = 0.933, so the band is
    // left at a smaller error than the one that enters it.
    EXPECT_DOUBLE_EQ(smooth.smoothTracker->smDbExitDeg, 0.6 + 1.0 / 3.0);
}

TEST(FeelMappingTest, StillnessZoneWidensTheSmoothTrackerDeadBandOnlyOnThePhysicalRig)
{
    FeelInputs in;
    // The rig is left at its default, which has to be the physical one here, since the virtual rig
    // yields no smooth tracker settings. A full stillness zone triples both thresholds: 0.9 to 2.7
    // and 0.6 to 1.8.
    in.stillnessZone = 1;
    const FeelResult wide = FeelMapping::map(in, ControlParams::defaults());
    ASSERT_TRUE(wide.smoothTracker);
    EXPECT_DOUBLE_EQ(wide.smoothTracker->smDbEnterDeg, 3 * 0.9);
    EXPECT_DOUBLE_EQ(wide.smoothTracker->smDbExitDeg, 3 * 0.6);

    in.usingPhysicalRig = false;
    const FeelResult still = FeelMapping::map(in, ControlParams::defaults());
    in.stillnessZone = 0.5;
    // On the virtual rig, zones of 1 and 0.5 must give identical parameters.
    EXPECT_EQ(still.params, FeelMapping::map(in, ControlParams::defaults()).params);
}

}  // namespace
}  // namespace varn
