#include "core/tracking/CrownTargetTracker.hpp"
#include "core/tracking/TiltClippedRecovery.hpp"
#include "core/tracking/TiltFraming.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace varn {
namespace {

TEST(TiltFramingTest, HeadroomAndHeadAnchoredTargets)
{
    using namespace TiltFraming;
    EXPECT_DOUBLE_EQ(headroomTargetY(true, 0.5, 0.6, engineHeadroom, minHeadroomBoxHeight), 0.56);
    EXPECT_EQ(headroomTargetY(true, 0.5, 0.04, engineHeadroom, minHeadroomBoxHeight), 0.5);  // too small
    EXPECT_EQ(headroomTargetY(false, 0.4, 0.6, engineHeadroom, minHeadroomBoxHeight), 0.4);
    EXPECT_TRUE(std::isnan(headroomTargetY(true, kNaN, 0.6, 0.14, 0.05)));
    // The top is clamped at the frame edge before the headroom is taken off.
    EXPECT_DOUBLE_EQ(headroomTargetY(true, 0.3, 0.8, 0.14, 0.05), 0.36);

    EXPECT_DOUBLE_EQ(headAnchoredTargetY(true, 0.3, 0.9, 0.2), 0.6);
    EXPECT_DOUBLE_EQ(headAnchoredTargetY(true, -0.1, 0.9, 0.2), 0.3);
    EXPECT_EQ(headAnchoredTargetY(true, kNaN, 0.9, 0.2), 0.9);
    EXPECT_EQ(headAnchoredTargetY(false, 0.3, 0.9, 0.2), 0.9);
    EXPECT_EQ(headAnchoredTargetY(true, 0.1, 0.9, 0.7), 0.0);
}

TEST(TiltFramingTest, CapOnlyWhenTopClippedWithFreeBottomAndNoHead)
{
    using TiltFraming::capTargetWhenTopClipped;
    // Box 0.0 ... 0.6: top clipped, bottom free.
    EXPECT_EQ(capTargetWhenTopClipped(false, 0.7, 0.3, 0.6, 0.5, 0.005, 0.995), 0.5);
    EXPECT_EQ(capTargetWhenTopClipped(false, 0.4, 0.3, 0.6, 0.5, 0.005, 0.995), 0.4);
    EXPECT_EQ(capTargetWhenTopClipped(true, 0.7, 0.3, 0.6, 0.5, 0.005, 0.995), 0.7);   // head present
    EXPECT_EQ(capTargetWhenTopClipped(false, 0.7, 0.5, 1.0, 0.5, 0.005, 0.995), 0.7);  // spans the frame
    EXPECT_EQ(capTargetWhenTopClipped(false, 0.7, 0.5, 0.6, 0.5, 0.005, 0.995), 0.7);  // top free
    EXPECT_EQ(capTargetWhenTopClipped(false, 0.7, kNaN, 0.6, 0.5, 0.005, 0.995), 0.7);
}

TEST(TiltFramingTest, CrownTargetAndLine)
{
    using TiltFraming::crownTargetY;
    EXPECT_DOUBLE_EQ(crownTargetY(0.5, 0.06, 0.2), 0.335);
    EXPECT_EQ(crownTargetY(0.1, 0.06, 0.2), 0.2);
    EXPECT_EQ(crownTargetY(0.9, 0.06, 0.2), 0.45);
    EXPECT_EQ(crownTargetY(std::nullopt, 0.06, 0.2), 0.2);
    EXPECT_EQ(crownTargetY(-0.3, 0.06, 0.25), 0.25);
    EXPECT_EQ(crownTargetY(kNaN, 0.06, 0.2), 0.2);
    const auto [line, offset] = TiltFraming::crownLineY(0.3, 0.2);
    EXPECT_DOUBLE_EQ(line, 0.19);
    EXPECT_DOUBLE_EQ(offset, -0.11);
}

TEST(TiltFramingTest, CrownTrackerSeedsRisesFastFallsSlow)
{
    CrownTargetTracker crown;
    EXPECT_EQ(crown.update(std::nullopt, kTick), 0.2);  // never seeded: unchanged
    EXPECT_FALSE(crown.sizeSeeded);
    EXPECT_DOUBLE_EQ(crown.update(0.5, kTick), 0.335);
    EXPECT_TRUE(crown.sizeSeeded);

    // Smaller head: toward 0.2 with the slow time constant.
    const double after = crown.update(0.1, 0.1);
    EXPECT_NEAR(after, 0.335 + (0.2 - 0.335) * (1 - std::exp(-0.1 / 2.0)), 1e-12);
    // A change under the dead band leaves the target alone.
    CrownTargetTracker still;
    still.update(0.5, kTick);
    EXPECT_EQ(still.update(0.507, 0.5), 0.335);  // desired 0.33885
    // Rising uses the fast time constant.
    EXPECT_NEAR(still.update(0.7, 0.1), 0.335 + (0.445 - 0.335) * (1 - std::exp(-0.1 / 0.4)), 1e-12);
    // Without a head size once seeded, the target falls back toward 0.2.
    EXPECT_LT(still.update(std::nullopt, 0.5), 0.37);
    EXPECT_EQ(still.update(std::nullopt, 0), still.current);  // dt 0 moves nothing

    still.reset();
    EXPECT_EQ(still, CrownTargetTracker{});
}

// Box top at the very top of the frame, no head, guard released: the recovery tilts up until the
// box top is back inside the frame. The simulated camera reacts after the recovery's dead time.
TEST(TiltFramingTest, ClippedSubjectIsRecovered)
{
    TiltClippedRecovery recovery;
    const double height = 0.5;
    const double halfVfov = 5.7;
    double top = -0.1;  // head cut off by the frame
    std::deque<double> pipeline(size_t(0.3 / kTick), 0.0);
    int startedAt = -1, endedAt = -1;
    double lastCommand = 0, strongest = 0;
    for (int i = 0; i < 600; ++i) {
        const auto cmd = recovery.update(true, false, std::nullopt, std::nullopt, top + height / 2, height, kTick);
        if (cmd && startedAt < 0) startedAt = i;
        if (!cmd && startedAt >= 0 && endedAt < 0) endedAt = i;
        const double command = cmd.value_or(0);
        if (cmd) {
            EXPECT_LE(std::abs(command - lastCommand), 12 * kTick + 1e-9) << i;  // ramped
            EXPECT_LE(command, 0);                                               // only upward
            EXPECT_GE(command, -3 - 1e-12);
        }
        strongest = std::min(strongest, command);
        lastCommand = command;
        // Tilting up (negative) moves the picture content down.
        pipeline.push_back(command);
        top += -pipeline.front() * kTick / (2 * halfVfov);
        pipeline.pop_front();
    }
    // The enter condition is confirmed for 0.2 s before the first command.
    EXPECT_NEAR(startedAt * kTick, 0.2, kTick + 1e-9);
    ASSERT_GT(endedAt, startedAt);
    EXPECT_LT(strongest, -2.9);
    EXPECT_FALSE(recovery.active());
    EXPECT_GT(top, 0.02);  // the head is back inside the frame
    EXPECT_LT(top, 0.2);   // without a large overshoot
}

TEST(TiltFramingTest, ClippedRecoveryRampTaperAndExit)
{
    TiltClippedRecovery recovery;
    // Top at 0.0, height 0.5: after 0.2 s it starts and ramps at 12 deg/s² toward -3 deg/s; the
    // top predicted over the dead time tapers the speed as the command grows.
    std::optional<double> cmd;
    int ticks = 0;
    while (!cmd && ticks < 100) {
        cmd = recovery.update(true, false, std::nullopt, std::nullopt, 0.25, 0.5, kTick);
        ++ticks;
    }
    ASSERT_TRUE(cmd);
    EXPECT_DOUBLE_EQ(*cmd, -12 * kTick);
    // The taper balances where the fraction (0.06 - 0.3 |c| / 11.4) / 0.05 equals |c| / 3, about
    // 1.4 deg/s; the ramp limit keeps the command within one step of either side of it.
    for (int i = 0; i < 60; ++i) {
        cmd = recovery.update(true, false, std::nullopt, std::nullopt, 0.25, 0.5, kTick);
        if (i >= 30) {
            EXPECT_NEAR(*cmd, -1.4, 0.2) << i;
        }
    }
    // Top well above the frame: full speed.
    for (int i = 0; i < 30; ++i) cmd = recovery.update(true, false, std::nullopt, std::nullopt, 0.05, 0.5, kTick);
    EXPECT_NEAR(*cmd, -3, 1e-9);

    // Predicted top 0.04 (top 0.04 is above the enter line, so not extrapolated): fraction 0.4.
    for (int i = 0; i < 60; ++i) cmd = recovery.update(true, false, std::nullopt, std::nullopt, 0.29, 0.5, kTick);
    EXPECT_NEAR(*cmd, -1.2, 1e-9);
    // Close to the exit line the fraction stays at its 0.3 floor.
    for (int i = 0; i < 60; ++i) cmd = recovery.update(true, false, std::nullopt, std::nullopt, 0.3095, 0.5, kTick);
    EXPECT_NEAR(*cmd, -0.9, 1e-9);
    // At the exit line it stops and records the exit time.
    EXPECT_FALSE(recovery.update(true, false, std::nullopt, std::nullopt, 0.31, 0.5, kTick));
    EXPECT_FALSE(recovery.active());
    EXPECT_EQ(recovery.command(), 0);
    EXPECT_EQ(recovery.lastExitTime(), recovery.clock());

    // It cannot restart within 0.75 s of the exit even though the enter condition holds.
    const double exitTime = recovery.clock();
    while (!recovery.update(true, false, std::nullopt, std::nullopt, 0.25, 0.5, kTick)) ASSERT_LT(recovery.clock(), 5);
    EXPECT_GE(recovery.clock() - exitTime, 0.75 - 1e-9);
    EXPECT_LT(recovery.clock() - exitTime, 0.75 + 2 * kTick);
}

TEST(TiltFramingTest, ClippedRecoveryStandsDown)
{
    struct Case {
        const char* name;
        bool locked, guard;
        std::optional<double> headY, headHeight;
        double centerY, height;
        bool starts;
    };
    const Case cases[] = {
        {"clipped, no head", true, false, std::nullopt, std::nullopt, 0.3, 0.6, true},
        {"head clear (crown 0.05)", true, false, 0.105, 0.1, 0.3, 0.6, false},
        {"head low, size unknown", true, false, 0.1, std::nullopt, 0.3, 0.6, false},
        {"head high, crown clipped", true, false, 0.05, 0.1, 0.3, 0.6, true},
        {"head low, crown clipped", true, false, 0.09, 0.2, 0.3, 0.6, true},
        {"guard engaged", true, true, std::nullopt, std::nullopt, 0.3, 0.6, false},
        {"not locked", false, false, std::nullopt, std::nullopt, 0.3, 0.6, false},
        {"box too small", true, false, std::nullopt, std::nullopt, 0.1, 0.2, false},
        {"top inside", true, false, std::nullopt, std::nullopt, 0.35, 0.6, false},
        {"non-finite box", true, false, std::nullopt, std::nullopt, kNaN, 0.6, false},
    };
    for (const Case& c : cases) {
        TiltClippedRecovery recovery;
        bool started = false;
        for (int i = 0; i < 60; ++i)
            started |= recovery.update(c.locked, c.guard, c.headY, c.headHeight, c.centerY, c.height, kTick).has_value();
        EXPECT_EQ(started, c.starts) << c.name;
    }

    // An active recovery exits when the guard engages, and a lost lock resets without an exit time.
    TiltClippedRecovery recovery;
    for (int i = 0; i < 30; ++i) recovery.update(true, false, std::nullopt, std::nullopt, 0.3, 0.6, kTick);
    ASSERT_TRUE(recovery.active());
    EXPECT_FALSE(recovery.update(true, true, std::nullopt, std::nullopt, 0.3, 0.6, kTick));
    EXPECT_EQ(recovery.lastExitTime(), recovery.clock());
    TiltClippedRecovery lost;
    for (int i = 0; i < 30; ++i) lost.update(true, false, std::nullopt, std::nullopt, 0.3, 0.6, kTick);
    ASSERT_TRUE(lost.active());
    EXPECT_FALSE(lost.update(false, false, std::nullopt, std::nullopt, 0.3, 0.6, kTick));
    EXPECT_FALSE(lost.active());
    EXPECT_EQ(lost.lastExitTime(), -std::numeric_limits<double>::infinity());
}

TEST(TiltFramingTest, ClippedRecoveryClampsItsTunables)
{
    const TiltClippedRecovery r({.enterBoxTop = 0.1, .exitBoxTop = 0.05, .deadTimeSec = -1, .halfVerticalFovDeg = 0,
                                 .enterConfirmSec = -2, .relatchCooldownSec = kNaN, .taperBand = 0, .taperFloor = 2,
                                 .poseHeadClearMinY = 0.0, .poseCrownClearMinY = 0.0});
    const auto& t = r.tunables();
    EXPECT_EQ(t.exitBoxTop, 0.1);
    EXPECT_EQ(t.deadTimeSec, 0);
    EXPECT_EQ(t.halfVerticalFovDeg, 0.1);
    EXPECT_EQ(t.enterConfirmSec, 0);
    EXPECT_EQ(t.relatchCooldownSec, 0);
    EXPECT_EQ(t.taperBand, 1e-6);
    EXPECT_EQ(t.taperFloor, 1);
    EXPECT_EQ(t.poseHeadClearMinY, 0.1);
    EXPECT_EQ(t.poseCrownClearMinY, 0.1);
    EXPECT_EQ(TiltClippedRecovery({.taperFloor = 0.01}).tunables().taperFloor, 0.05);
    EXPECT_EQ(TiltClippedRecovery().tunables(), TiltClippedRecovery::Tunables{});
}

}  // namespace
}  // namespace varn
