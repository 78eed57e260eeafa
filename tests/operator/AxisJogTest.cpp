// One axis's manual moves on their own: queued steps, the held jog's dead-man, recall
// targets, and the claim a jog holds on a tracked axis.
#include "Varn/operator/AxisJog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace varn {
namespace {

constexpr double kTick = 1.0 / 60.0;

// The jog is handed both cells and goes on reading them after construction, so they are declared
// before it: members are built in declaration order and destroyed in reverse.
struct Axis {
    explicit Axis(const AxisJog::Config& config) : jog(config, held, queued) {}
    HeldJogCell held;
    LockedCell<double> queued{0.0};
    AxisJog jog;
};

TEST(AxisJogTest, QueuedStepsAreKeptInRangeAndDrivenOutOnlyWhileTheRigIsEnabled)
{
    Axis pan(AxisJog::pan);
    pan.queued.set(12);
    // With the rig disabled no velocity comes back, yet the queued step is still taken in and
    // limited to 8. The limit applies before the next step is added, so -3 leaves 5; adding first
    // would give 12 - 3 = 9, limited to 8.
    EXPECT_FALSE(pan.jog.stepJog(true, false, kTick, 0));
    EXPECT_DOUBLE_EQ(pan.jog.remainingDeg(), 8);
    pan.queued.set(-3);
    pan.jog.stepJog(true, false, kTick, 0);
    EXPECT_DOUBLE_EQ(pan.jog.remainingDeg(), 5);

    double t = 0;
    // stepJog only proposes a velocity; countDriven takes the distance driven off the remainder.
    // Without that call the loop would run to its 10 second bound. The remainder has to land on
    // exactly 0, not merely near it.
    while (pan.jog.remainingDeg() != 0 && t < 10) {
        const auto v = pan.jog.stepJog(true, true, kTick, t);
        ASSERT_TRUE(v);
        pan.jog.countDriven(*v, kTick);
        t += kTick;
    }
    EXPECT_LT(t, 10);

    // Not allowed (a measurement runs, the virtual rig): what is queued is dropped.
    pan.queued.set(2);
    EXPECT_FALSE(pan.jog.stepJog(false, true, kTick, t));
    EXPECT_DOUBLE_EQ(pan.jog.remainingDeg(), 0);
}

TEST(AxisJogTest, AHeldJogReplacesAQueuedStepAndExpiresWithoutRefresh)
{
    Axis tilt(AxisJog::tilt);
    tilt.queued.set(1);
    tilt.held.set(-2);
    EXPECT_EQ(tilt.jog.stepJog(true, true, kTick, 0), -2.0);
    EXPECT_DOUBLE_EQ(tilt.jog.remainingDeg(), 0);
    // Age is measured from the step at time 0. A jog exactly at the expiry age still drives; just
    // past it the jog stops and the cell itself is set back to 0.
    EXPECT_EQ(tilt.jog.stepJog(true, true, kTick, AxisJog::heldExpirySec), -2.0);
    EXPECT_FALSE(tilt.jog.stepJog(true, true, kTick, AxisJog::heldExpirySec + 0.01));
    EXPECT_EQ(tilt.held.get(), 0);
}

TEST(AxisJogTest, RecallTargetsAndRatesAreNormalisedPerAxis)
{
    struct Case {
        const char* name;
        const AxisJog::Config* config;
        double target, rate;
        double expectedTarget, expectedRate;
    };
    // Pan wraps into a range that includes 180 but not -180, so 270 becomes 270 - 360 = -90. Tilt
    // is clamped instead of wrapped, 35 to the limit of 20 passed below. Rates are held to 0.4 to
    // 25 for pan and 0.2 to 7 for tilt.
    const Case cases[] = {
        {"pan wraps", &AxisJog::pan, 270, 12, -90, 12},   {"pan 180 stays", &AxisJog::pan, 180, 12, 180, 12},
        {"pan -180 is 180", &AxisJog::pan, -180, 12, 180, 12}, {"pan slow", &AxisJog::pan, 10, 0.1, 10, 0.4},
        {"pan fast", &AxisJog::pan, 10, 100, 10, 25},     {"tilt clamped", &AxisJog::tilt, 35, 4, 20, 4},
        {"tilt slow", &AxisJog::tilt, 5, 0.05, 5, 0.2},   {"tilt fast", &AxisJog::tilt, 5, 50, 5, 7},
    };
    for (const Case& c : cases) {
        Axis axis(*c.config);
        axis.jog.moveTo(c.target, c.rate, 0, 20, 0);
        ASSERT_TRUE(axis.jog.targetDeg()) << c.name;
        EXPECT_DOUBLE_EQ(*axis.jog.targetDeg(), c.expectedTarget) << c.name;
        EXPECT_DOUBLE_EQ(axis.jog.rateDegPerSec(), c.expectedRate) << c.name;
    }
    Axis ignored(AxisJog::pan);
    // A target that is not a number is ignored, leaving no recall active.
    ignored.jog.moveTo(std::nan(""), 12, 0, 20, 0);
    EXPECT_FALSE(ignored.jog.targetDeg());
}

TEST(AxisJogTest, ARecallGoesTheShortWayAndEndsWithItsLine)
{
    Axis pan(AxisJog::pan);
    pan.jog.moveTo(-170, 12, 170, 0, 0);
    const AxisJog::RecallStep first = pan.jog.stepRecall(true, true, 170, 0);
    ASSERT_TRUE(first.velocity);
    EXPECT_GT(*first.velocity, 0);  // +20 degrees through 180, not -340

    // 0.04 degrees short of the target counts as arrived. The result is an explicit velocity of 0,
    // whereas a cancelled recall returns no velocity at all.
    const AxisJog::RecallStep done = pan.jog.stepRecall(true, true, -170.04, 1);
    EXPECT_EQ(done.velocity, 0.0);
    EXPECT_EQ(done.message.value_or(""), "Framing recall complete — rig at -170.0°");
    EXPECT_FALSE(pan.jog.targetDeg());

    // Tracking, the virtual rig, a measurement or a jog cancel a recall without a word.
    pan.jog.moveTo(10, 12, 0, 0, 2);
    const AxisJog::RecallStep cancelled = pan.jog.stepRecall(false, true, 0, 2);
    EXPECT_FALSE(cancelled.velocity);
    EXPECT_FALSE(cancelled.message);
    EXPECT_FALSE(pan.jog.targetDeg());
}

TEST(AxisJogTest, AJogClaimsATrackedAxisUntilShortlyAfterItEnds)
{
    Axis pan(AxisJog::pan);
    EXPECT_FALSE(pan.jog.updateClaim(true, false, 0));  // not tracked: no claim
    EXPECT_FALSE(pan.jog.claimed());
    EXPECT_FALSE(pan.jog.updateClaim(true, true, 1));
    EXPECT_TRUE(pan.jog.claimed());
    // The grace period runs from the last update with the jog active, at time 1. The update that
    // reaches its end returns true once, and later ones return false again.
    EXPECT_FALSE(pan.jog.updateClaim(false, true, 1 + AxisJog::claimGraceSec - 0.01));
    EXPECT_TRUE(pan.jog.claimed());
    EXPECT_TRUE(pan.jog.updateClaim(false, true, 1 + AxisJog::claimGraceSec));  // ends: the axis resets
    EXPECT_FALSE(pan.jog.updateClaim(false, true, 2));
}

}  // namespace
}  // namespace varn
