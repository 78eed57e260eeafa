/*
 * Checks the speeds of manual moves and the state machine that ends a recall. The speed functions
 * are pure: distance in, signed velocity out. RecallProgress keeps state between steps, so its
 * calls must come in time order, and each scenario begins with a fresh start.
 */
#include "core/control/ManualMoves.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

using ManualMoves::RecallProgress;

TEST(ManualMovesTest, JogStepAndRecallSpeeds)
{
    struct Case {
        const char* name;
        double got;
        double expected;
    };
    constexpr double dt = 1.0 / 60;
    for (const Case c : {
             // 0.01 in one tick would allow 0.6, so the floor of 0.15 applies. For 0.002 even the
             // floor would overshoot, so the speed falls to 0.002 * 60 = 0.12.
             Case{"tiny pan step: the floor", ManualMoves::jogStepVelocity(0.01, dt, ManualMoves::panJog), 0.15},
             Case{"pan step ends within the tick", ManualMoves::jogStepVelocity(0.002, dt, ManualMoves::panJog), 0.12},
             Case{"long pan step: the maximum", ManualMoves::jogStepVelocity(-8, dt, ManualMoves::panJog), -25},
             Case{"tilt step by distance", ManualMoves::jogStepVelocity(0.5, dt, ManualMoves::tiltJog), 3.5},
             Case{"recall far: the rate", ManualMoves::recallVelocity(-40, 12, 4, 0.4), -12},
             Case{"recall near: tapered", ManualMoves::recallVelocity(1.5, 12, 4, 0.4), 6},
             Case{"recall nearly there: the floor", ManualMoves::recallVelocity(0.05, 12, 4, 0.4), 0.4},
         }) {
        EXPECT_NEAR(c.got, c.expected, 1e-9) << c.name;
    }
}

TEST(ManualMovesTest, RecallFinishesStallsOrTimesOut)
{
    using Step = RecallProgress::Step;
    RecallProgress p = RecallProgress::start(0, 10, 5);  // deadline 3 + 2 x 2 s
    EXPECT_DOUBLE_EQ(p.deadline, 7);
    EXPECT_EQ(p.step(10, true, 0.0), Step::drive);
    EXPECT_EQ(p.step(9, true, 1.0), Step::drive);
    EXPECT_EQ(p.step(8.98, true, 2.4), Step::drive);  // less than 0.05 closer: no progress
    // The last real progress was at 1.0, so 1.5 s have now passed without any.
    EXPECT_EQ(p.step(8.97, true, 2.5), Step::stalled);

    p = RecallProgress::start(0, 10, 5);
    EXPECT_EQ(p.step(10, false, 5.0), Step::waiting);  // a rig that is off does not stall
    EXPECT_EQ(p.step(10, true, 6.0), Step::drive);
    // Time spent waiting does not extend the deadline of 7, and moving closer does not override
    // it.
    EXPECT_EQ(p.step(0.5, true, 7.0), Step::timedOut);

    p = RecallProgress::start(0, 10, 5);
    EXPECT_EQ(p.step(0.1, true, 1.0), Step::done);
    EXPECT_EQ(p.step(0.05, false, 1.0), Step::waiting);  // done only on a powered rig
}

}  // namespace
}  // namespace varn
