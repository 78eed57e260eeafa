/*
 * Feeds hand-made observations, mostly one 60 Hz tick apart, through the observation smoother and
 * compares the returned box and head, and often the stored state, with worked values. A smoother
 * carries state from call to call: the first locked observation seeds it, later ones are blended
 * in and step-limited, and an unlocked one clears it. Order therefore matters inside a test, and
 * copies taken before a call serve as the reference for what must not change. The last test covers
 * the stillness setting's curve and its effect on a tracker configuration.
 */
#include "core/tracking/ObservationSmoother.hpp"
#include "core/tracking/StillnessZone.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

// Observations are locked unless a test clears the flag afterwards, and carry no head unless one
// is passed. A smoother treats an absent head differently from a NaN one, so the two must stay
// distinct.
SubjectObservation obs(double x, double y, double w = 0.2, double h = 0.5, std::optional<double> headX = std::nullopt,
                       std::optional<double> headY = std::nullopt, std::optional<double> headH = std::nullopt)
{
    return SubjectObservation{x, y, w, h, 0.9, true, 1.5, headX, headY, headH};
}

// Four arguments select adaptive mode, two select fixed mode. The 0.06 is the largest move of the
// centre per update.
ObservationSmoother engineSmoother()
{
    return ObservationSmoother(1.4, 7, 1, 0.06);
}

TEST(ObservationSmootherTest, ConstructionLimitsParameters)
{
    const ObservationSmoother fixed(0.1, 0.06);
    EXPECT_EQ(fixed.mode(), ObservationSmoother::Mode::fixed);
    EXPECT_EQ(fixed.tau(), 0.1);
    EXPECT_EQ(fixed.minCutoff(), 1.2);
    EXPECT_EQ(fixed.beta(), 1.5);
    EXPECT_EQ(fixed.derivativeCutoff(), 1.0);
    // A zero time constant is raised to 0.001 and a negative step limit becomes 0, which switches
    // limiting off instead of freezing the output.
    EXPECT_EQ(ObservationSmoother(0, -1).tau(), 0.001);
    EXPECT_EQ(ObservationSmoother(0, -1).maxStepPerFrame(), 0);

    ObservationSmoother adaptive(0, -2, -1, kNaN);
    EXPECT_EQ(adaptive.mode(), ObservationSmoother::Mode::adaptive);
    EXPECT_EQ(adaptive.tau(), 0.18);
    EXPECT_EQ(adaptive.minCutoff(), 0.001);
    EXPECT_EQ(adaptive.beta(), 0);
    EXPECT_EQ(adaptive.derivativeCutoff(), 0.001);
    EXPECT_EQ(adaptive.maxStepPerFrame(), 0);
    // The setters apply the same lower limits as the constructor, so later tuning cannot bring in
    // a zero or negative cutoff or time constant.
    adaptive.setMinCutoff(-5);
    adaptive.setMaxStepPerFrame(0.1);
    adaptive.setTau(0);
    EXPECT_EQ(adaptive.minCutoff(), ObservationSmoother::minimumCutoffHz);
    EXPECT_EQ(adaptive.maxStepPerFrame(), 0.1);
    EXPECT_EQ(adaptive.tau(), ObservationSmoother::minimumTau);
}

TEST(ObservationSmootherTest, SmoothingFactors)
{
    // The factor is 1 - exp(-dt / tau), so a step as long as the time constant covers 63.2% of the
    // gap. A zero tau gives 1, taking the input whole, and a zero dt gives 0, keeping the old
    // value.
    EXPECT_NEAR(ObservationSmoother::exponentialAlpha(0.1, 0.1), 1 - std::exp(-1.0), 1e-15);
    EXPECT_NEAR(ObservationSmoother::exponentialAlpha(0.1, 0.1), 0.632, 1e-3);
    EXPECT_EQ(ObservationSmoother::exponentialAlpha(0.1, 0), 1);
    EXPECT_EQ(ObservationSmoother::exponentialAlpha(0, 0.1), 0);
    // For a 1 Hz cutoff tau is 1 / (2 pi), and the factor 1 / (1 + tau / dt) comes to 1 / (1 +
    // 9.549) = 0.0948 at one tick.
    EXPECT_NEAR(ObservationSmoother::oneEuroAlpha(1, kTick), 1 / (1 + 60 / (2 * M_PI)), 1e-15);
    EXPECT_NEAR(ObservationSmoother::oneEuroAlpha(1, kTick), 0.0948, 1e-4);
    EXPECT_EQ(ObservationSmoother::oneEuroAlpha(1, 0), 0);
    EXPECT_EQ(ObservationSmoother::oneEuroAlpha(1, -1), 0);
}

TEST(ObservationSmootherTest, FirstObservationPassesThroughExceptBadHeadValues)
{
    for (ObservationSmoother s : {engineSmoother(), ObservationSmoother(0.1, 0.06)}) {
        const SubjectObservation in = obs(0.3, 0.6, 0.2, 0.5, 0.31, 0.4, 0.08);
        EXPECT_EQ(s.update(in, kTick), in);

        // The copy is already seeded by the update above, so it needs the reset to make its next
        // observation a first one again.
        ObservationSmoother badHeight = s;
        badHeight.reset();
        SubjectObservation withNaNHeight = obs(0.3, 0.6, 0.2, 0.5, 0.31, 0.4, kNaN);
        SubjectObservation want = withNaNHeight;
        // A bad height costs only the height; the head point stays usable. The expected value must
        // drop it as well, since NaN never compares equal to itself.
        want.headHeight.reset();
        EXPECT_EQ(badHeight.update(withNaNHeight, kTick), want);

        ObservationSmoother badPoint = s;
        badPoint.reset();
        SubjectObservation withNaNPoint = obs(0.3, 0.6, 0.2, 0.5, kNaN, 0.4, 0.08);
        want = withNaNPoint;
        // One bad coordinate discards the whole head, including the finite y and height.
        want.headX.reset();
        want.headY.reset();
        want.headHeight.reset();
        EXPECT_EQ(badPoint.update(withNaNPoint, kTick), want);
    }
}

TEST(ObservationSmootherTest, UnlockedPassesThroughAndResets)
{
    ObservationSmoother s = engineSmoother();
    s.update(obs(0.3, 0.6), kTick);
    s.update(obs(0.35, 0.6), kTick);
    SubjectObservation lost = obs(0.9, 0.1);
    lost.locked = false;
    EXPECT_EQ(s.update(lost, kTick), lost);
    EXPECT_FALSE(s.state().seeded);
    // Had the old state survived, this jump from about 0.35 to 0.7 would be cut to 0.06. Getting
    // the input back exactly shows that it seeded afresh.
    const SubjectObservation again = obs(0.7, 0.2);
    EXPECT_EQ(s.update(again, kTick), again);  // seeds again
}

TEST(ObservationSmootherTest, JumpIsStepLimitedInBothModes)
{
    for (ObservationSmoother s : {engineSmoother(), ObservationSmoother(0.01, 0.06)}) {
        s.update(obs(0.2, 0.5, 0.2, 0.4, 0.2, 0.3, 0.1), kTick);
        double prevX = 0.2;
        for (int i = 0; i < 5; ++i) {
            const SubjectObservation out = s.update(obs(0.7, 0.5, 0.4, 0.4, 0.7, 0.3, 0.1), kTick);
            // With tau 0.01 the blend alone would cover about 81% of the 0.5 jump, some 0.41, so
            // it is the limit that decides the move. The tiny margin allows for rounding.
            EXPECT_LE(out.centerX - prevX, 0.06 + 1e-12);
            EXPECT_GT(out.centerX, prevX);
            EXPECT_NEAR(out.centerY, 0.5, 1e-12);
            EXPECT_LE(*out.headX - (i == 0 ? 0.2 : *out.headX), 0.06 + 1e-12);
            prevX = out.centerX;
        }
        // Five updates at most 0.06 each; the size is not step-limited and moves further.
        EXPECT_LE(prevX, 0.2 + 5 * 0.06 + 1e-9);
        EXPECT_GT(s.state().width, 0.2);
    }
    // The fixed smoother with a short time constant uses the whole step: exactly 0.06.
    ObservationSmoother fast(0.001, 0.06);
    // At tau 0.001 one tick leaves only exp(-16.7), about 6e-8, of the gap. The centre would jump
    // 0.5 and is cut to 0.06, giving 0.26, while the unlimited height reaches 0.9 within the
    // tolerance.
    fast.update(obs(0.2, 0.5), kTick);
    EXPECT_NEAR(fast.update(obs(0.7, 0.5, 0.2, 0.9), kTick).centerX, 0.26, 1e-12);
    EXPECT_NEAR(fast.state().height, 0.9, 1e-6);
}

TEST(ObservationSmootherTest, AdaptiveWithZeroTimeStepHoldsState)
{
    ObservationSmoother s = engineSmoother();
    s.update(obs(0.3, 0.6), kTick);
    s.update(obs(0.32, 0.6), kTick);
    const ObservationSmoother before = s;
    // A head that arrives now seeds; nothing else changes.
    const SubjectObservation out = s.update(obs(0.5, 0.5, 0.3, 0.3, 0.45, 0.2, 0.07), 0);
    EXPECT_EQ(out.centerX, before.state().centerX);
    EXPECT_EQ(out.width, before.state().width);
    EXPECT_EQ(out.headX, 0.45);
    EXPECT_EQ(out.headHeight, 0.07);
    // Seeding writes both the smoothed and the previous raw head values, so the next update
    // measures head speed from this point. The comparison covers the whole state, so a box field
    // touched at dt 0 fails too.
    ObservationSmoother::State want = before.state();
    want.headSeeded = true;
    want.headSmX = want.prevRawHeadX = 0.45;
    want.headSmY = want.prevRawHeadY = 0.2;
    want.headSmH = want.prevRawHeadH = 0.07;
    EXPECT_EQ(s.state(), want);
    // A seeded head with dt 0 comes back as last smoothed.
    const SubjectObservation again = s.update(obs(0.5, 0.5, 0.3, 0.3, 0.6, 0.6, 0.2), 0);
    EXPECT_EQ(again.headX, 0.45);
    EXPECT_EQ(again.headHeight, 0.07);
    EXPECT_EQ(s.state(), want);
}

TEST(ObservationSmootherTest, NonFiniteBoxReturnsPreviousSmoothedBox)
{
    ObservationSmoother s = engineSmoother();
    s.update(obs(0.3, 0.6, 0.2, 0.5, 0.3, 0.3, 0.1), kTick);
    s.update(obs(0.34, 0.6, 0.2, 0.5, 0.3, 0.3, 0.1), kTick);
    const ObservationSmoother before = s;
    // Only the width is NaN, yet the finite centre is discarded with it: a box is taken whole or
    // not at all. Confidence and timestamp still come from the new observation.
    SubjectObservation bad = obs(0.9, 0.1, kNaN, 0.5);
    bad.confidence = 0.4;
    bad.timestamp = 9;
    const SubjectObservation out = s.update(bad, kTick);
    EXPECT_EQ(s, before);
    EXPECT_EQ(out.centerX, before.state().centerX);
    EXPECT_EQ(out.width, before.state().width);
    EXPECT_EQ(out.confidence, 0.4);
    EXPECT_EQ(out.timestamp, 9);
    // The bad observation carries no head, but the last smoothed head is returned and stays
    // seeded, because the call leaves the smoother untouched.
    EXPECT_EQ(out.headX, before.state().headSmX);
    EXPECT_EQ(out.headHeight, before.state().headSmH);
}

TEST(ObservationSmootherTest, StillSubjectIsHeldSteadyMovingOneFollowed)
{
    // Adaptive smoothing: a jittering still subject moves the output far less than the input,
    // a walking subject is followed with a small lag.
    ObservationSmoother s = engineSmoother();
    double maxDev = 0;
    for (int i = 0; i < 120; ++i) {
        const double jitter = (i % 2 ? 1 : -1) * 0.01;
        const SubjectObservation out = s.update(obs(0.5 + jitter, 0.5), kTick);
        // The first observation passes through at 0.49, a deviation of the full 0.01, so the early
        // updates are left out until the filter has settled.
        if (i > 30) maxDev = std::max(maxDev, std::abs(out.centerX - 0.5));
    }
    EXPECT_LT(maxDev, 0.004);

    ObservationSmoother walk = engineSmoother();
    double out = 0;
    // The input moves 0.0033 per tick, far below the step limit, so only filter lag is measured.
    // At 0.2 per second the 0.02 tolerance allows 0.1 s of it.
    for (int i = 0; i < 120; ++i) out = walk.update(obs(0.2 + 0.2 * i * kTick, 0.5), kTick).centerX;
    EXPECT_NEAR(out, 0.2 + 0.2 * 119 * kTick, 0.02);
}

TEST(ObservationSmootherTest, HeadFilterSeedsAndResetsWithHeadPresence)
{
    ObservationSmoother s(0.1, 0);
    s.update(obs(0.5, 0.5, 0.2, 0.5, 0.5, 0.3, 0.1), kTick);
    EXPECT_TRUE(s.state().headSeeded);
    // The step equals tau, so the head moves 63.2% of the way from 0.5 to 0.6, to 0.5632. That a
    // limit of 0 lets this through shows that 0 means no limit.
    SubjectObservation out = s.update(obs(0.5, 0.5, 0.2, 0.5, 0.6, 0.3, std::nullopt), 0.1);
    const double a = 1 - std::exp(-1.0);
    EXPECT_NEAR(*out.headX, 0.5 + a * 0.1, 1e-12);
    EXPECT_EQ(out.headHeight, 0.1);  // kept smoothed height
    out = s.update(obs(0.5, 0.5), 0.1);
    EXPECT_FALSE(out.headX);
    EXPECT_FALSE(s.state().headSeeded);
    // Losing the head puts this field back to 0.5 instead of leaving the 0.5632 it had reached.
    EXPECT_EQ(s.state().headSmX, 0.5);
}

TEST(StillnessZoneTest, CurvesAndApply)
{
    struct Case {
        double setting, multiplier;
    };
    // Two straight lines meet at setting 0.5: 0.5 + s below it and 1 + 4 (s - 0.5) above, so 0.75
    // gives 2. Settings outside 0 to 1 are clamped, and NaN counts as the middle.
    for (const Case c : {Case{0, 0.5}, {0.25, 0.75}, {0.5, 1}, {0.75, 2}, {1, 3}, {2, 3}, {-1, 0.5}, {kNaN, 1}})
        EXPECT_DOUBLE_EQ(StillnessZone::multiplier(c.setting), c.multiplier) << c.setting;
    // The inverse takes the multiplier as input: 2 gives 0.5 + (2 - 1) / 4 = 0.75. Multipliers
    // outside 0.5 to 3 return the nearest end, so those do not survive a round trip.
    for (const Case c : {Case{0.75, 2}, {0, 0.2}, {0, 0.5}, {0.5, 1}, {0.25, 0.75}, {1, 3}, {1, 7}, {0.5, kNaN}})
        EXPECT_DOUBLE_EQ(StillnessZone::setting(c.multiplier), c.setting) << c.multiplier;
    EXPECT_EQ(StillnessZone::clampMultiplier(kNaN), 1);
    EXPECT_EQ(StillnessZone::clampMultiplier(0.1), 0.5);
    EXPECT_EQ(StillnessZone::clampMultiplier(9), 3);

    const SmoothTrackerConfig config = SmoothTrackerConfig::panPreset(2000);
    EXPECT_EQ(StillnessZone::apply(1, config), config);
    EXPECT_EQ(StillnessZone::apply(kNaN, config), config);
    SmoothTrackerConfig wide = config;
    // The multiplier 5 is clamped to 3 and only the two deadbands change. They stay written as
    // products because the comparison is exact and 0.6 * 3 need not round to the literal 1.8.
    wide.deadbandEnterDeg = 0.9 * 3;
    wide.deadbandExitDeg = 0.6 * 3;
    EXPECT_EQ(StillnessZone::apply(5, config), wide);
    EXPECT_EQ(StillnessZone::scaledDeadbands(1, 0.5, 0.5), std::make_pair(0.5, 0.25));
}

}  // namespace
}  // namespace varn
