#include "core/tracking/TiltCloseRangeGuard.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

constexpr double kHalfVfov = 5.7;
using Reason = TiltCloseRangeGuard::ReframeArmReason;

// Runs the guard for `seconds` on one input; returns the ticks run.
int run(TiltCloseRangeGuard& guard, double seconds, std::optional<double> headY, std::optional<double> headHeight,
        double centerY, double height, double crown = 0.2)
{
    const int ticks = int(std::lround(seconds / kTick));
    for (int i = 0; i < ticks; ++i) guard.update(headY, headHeight, centerY, height, kTick, crown, kHalfVfov);
    return ticks;
}

TEST(TiltCloseRangeGuardTest, EngagesOnFullHeightBoxAndAuthorityFalls)
{
    TiltCloseRangeGuard guard;
    EXPECT_EQ(guard.update(0.3, 0.1, 0.5, 0.9, 0, 0.2, kHalfVfov), 1.0);  // dt 0: nothing
    run(guard, 0.1333, 0.3, 0.1, 0.5, 0.9);                               // 8 ticks
    EXPECT_FALSE(guard.isEngaged());
    guard.update(0.3, 0.1, 0.5, 0.9, kTick, 0.2, kHalfVfov);
    EXPECT_TRUE(guard.isEngaged());
    EXPECT_TRUE(guard.isEngagedCloseRange());
    const double a1 = guard.authority();
    EXPECT_NEAR(a1, std::exp(-kTick / 0.25), 1e-12);
    // It falls with the 0.25 s time constant and snaps to 0 within 1e-4.
    int ticks = 0;
    while (guard.authority() > 0) {
        guard.update(0.3, 0.1, 0.5, 0.9, kTick, 0.2, kHalfVfov);
        ASSERT_LT(++ticks, 1000);
    }
    EXPECT_NEAR(ticks * kTick, 0.25 * std::log(1e4), 2 * kTick);
}

TEST(TiltCloseRangeGuardTest, MisAimGeometryNeverEngagesAndReleasesFast)
{
    TiltCloseRangeGuard guard;
    // Top clipped, bottom free (box 0.0 ... 0.9): the camera is aimed too low, not close range.
    run(guard, 1.0, std::nullopt, std::nullopt, 0.45, 0.9);
    EXPECT_FALSE(guard.isEngaged());
    EXPECT_TRUE(guard.isMisAimGeometry());
    EXPECT_EQ(guard.authority(), 1.0);

    // Engaged while a reframe runs, then the box turns into mis-aim geometry: released after
    // the persistence time even though the reframe still moves.
    TiltCloseRangeGuard engaged;
    run(engaged, 0.2, 0.03, 0.1, 0.5, 1.0);
    ASSERT_TRUE(engaged.isEngaged());
    run(engaged, 0.6, 0.03, 0.1, 0.5, 1.0);
    ASSERT_TRUE(engaged.isReframing());
    int ticks = 0;
    while (engaged.isEngaged()) {
        engaged.update(0.03, 0.1, 0.45, 0.9, kTick, 0.2, kHalfVfov);
        ASSERT_LT(++ticks, 100);
    }
    EXPECT_NEAR(ticks * kTick, 0.15, kTick + 1e-9);
    EXPECT_FALSE(engaged.isEngagedCloseRange());
}

TEST(TiltCloseRangeGuardTest, HeadNearTopArmsUpwardReframeThatRampsAndTapers)
{
    TiltCloseRangeGuard guard;
    const double crown = 0.35;  // far below the head: the reframe runs at full speed
    while (!guard.isEngaged()) guard.update(0.03, 0.1, 0.5, 1.0, kTick, crown, kHalfVfov);
    // Stable head at 0.03 (above 0.06): the reframe arms 0.5 s after engaging.
    int ticks = 0;
    while (!guard.isReframing()) {
        guard.update(0.03, 0.1, 0.5, 1.0, kTick, crown, kHalfVfov);
        ASSERT_LT(++ticks, 100);
    }
    EXPECT_NEAR(ticks * kTick, 0.5, kTick + 1e-9);
    EXPECT_EQ(guard.lastArmReason(), Reason::anchorNearTop);
    EXPECT_FALSE(guard.reframeDrivesDown());
    EXPECT_NEAR(guard.reframeVelDegPerSec(), -3 * kTick, 1e-12);
    ASSERT_TRUE(guard.reframeVelocity());

    // Ramps at 3 deg/s² up to -1.2 deg/s.
    run(guard, 0.5, 0.03, 0.1, 0.5, 1.0, crown);
    EXPECT_NEAR(guard.reframeVelDegPerSec(), -1.2, 1e-9);

    // Within 0.08 of the crown target the speed tapers toward 0.25 deg/s: with 0.04 left (the
    // anchor predicted over the stop time and the filter look-ahead) the target is the midpoint.
    const double vel = guard.reframeVelDegPerSec();
    const double anchor = *guard.stabilizedHeadY();
    const double predicted = anchor - (std::abs(vel) / 3.0 + 0.5) * vel / (2 * kHalfVfov);
    TiltCloseRangeGuard half = guard;
    half.update(anchor, 0.1, 0.5, 1.0, kTick, predicted + 0.04, kHalfVfov);
    EXPECT_NEAR(half.reframeVelDegPerSec(), vel + 3 * kTick, 1e-9);  // ramping down toward -0.725
    EXPECT_TRUE(half.isReframing());
    // Once the predicted anchor reaches the crown target the reframe stops and ramps out.
    TiltCloseRangeGuard done = guard;
    done.update(anchor, 0.1, 0.5, 1.0, kTick, predicted - 0.001, kHalfVfov);
    EXPECT_FALSE(done.isReframing());
    ASSERT_TRUE(done.reframeVelocity());
    run(done, 0.45, anchor, 0.1, 0.5, 1.0, predicted - 0.001);  // before the still-high head re-arms it
    EXPECT_FALSE(done.reframeVelocity());
}

// A subject walks up to the camera, their head drifts to the top edge, the guard reframes upward
// until the head is back at the crown target, then the subject steps back and the guard releases.
TEST(TiltCloseRangeGuardTest, CloseSubjectScenarioEngagesHoldsHeadAndReleases)
{
    TiltCloseRangeGuard guard;
    double headY = 0.25;
    double height = 0.7;
    const double crown = 0.2;
    double lowestAuthority = 1;
    bool reframed = false;
    for (int i = 0; i < 60 * 12; ++i) {
        const double t = i * kTick;
        if (t < 2) {  // walking closer: box grows, head rises toward the top edge
            height = std::min(1.0, 0.7 + 0.3 * t);
            headY = std::max(0.02, 0.25 - 0.15 * t);
        } else if (t > 7) {  // stepping back
            height = std::max(0.6, 1.0 - 0.4 * (t - 7));
        }
        const double centerY = height >= 1.0 ? 0.5 : 1.0 - height / 2;  // bottom at the frame edge
        const double authority = guard.update(headY, 0.1, centerY, height, kTick, crown, kHalfVfov);
        lowestAuthority = std::min(lowestAuthority, authority);
        reframed |= guard.isReframing();
        // The engine drives tilt with the reframe velocity: tilting up moves the head down the frame.
        if (auto v = guard.reframeVelocity()) headY += -*v * kTick / (2 * kHalfVfov);
        if (t > 1.5) {
            EXPECT_GE(headY, 0.0) << t;  // the head never leaves the frame
        }
        if (guard.isReframing()) {
            EXPECT_GE(guard.reframeVelDegPerSec(), -1.2 - 1e-9) << t;
            EXPECT_LE(guard.reframeVelDegPerSec(), 0) << t;
        }
        if (t > 6 && t < 7) {  // settled: head back near the crown, guard holding authority at 0
            EXPECT_TRUE(guard.isEngaged()) << t;
            EXPECT_FALSE(guard.reframeVelocity()) << t;
            EXPECT_NEAR(headY, crown, 0.05) << t;
        }
    }
    EXPECT_TRUE(reframed);
    EXPECT_EQ(lowestAuthority, 0.0);
    ASSERT_TRUE(guard.lastArmReason());
    EXPECT_NE(guard.lastArmReason(), Reason::excessHeadroom);
    EXPECT_FALSE(guard.isEngaged());
    EXPECT_GT(guard.authority(), 0.9);
}

TEST(TiltCloseRangeGuardTest, PoseLostRightAfterTopClipArmsPoseDark)
{
    TiltCloseRangeGuard guard;
    run(guard, 0.3, 0.2, 0.1, 0.5, 1.0);  // engaged, head visible, top clipped throughout
    ASSERT_TRUE(guard.isEngaged());
    ASSERT_TRUE(guard.sinceTopClipTransitionSec());
    // The pose goes dark while the box is still clipped at the top; the clip is recent enough.
    int ticks = 0;
    while (!guard.isReframing()) {
        guard.update(std::nullopt, std::nullopt, 0.5, 1.0, kTick, 0.2, kHalfVfov);
        ASSERT_LT(++ticks, 200);
    }
    EXPECT_EQ(guard.lastArmReason(), Reason::poseDarkTopClipped);
    EXPECT_NEAR(ticks * kTick, 0.5, kTick + 1e-9);
    EXPECT_LT(guard.reframeVelDegPerSec(), 0);
}

TEST(TiltCloseRangeGuardTest, ExcessHeadroomArmsDownOnlyWithPose)
{
    // Head at 0.4, crown 0.2: 0.2 of headroom > 0.12 band. The box top (0.01) is not clipped, so
    // a lost pose is not read as a head gone dark above the frame.
    TiltCloseRangeGuard guard;
    const double c = 0.505, h = 0.99;
    run(guard, 0.2, 0.4, 0.1, c, h);
    ASSERT_TRUE(guard.isEngaged());
    run(guard, 0.3, 0.4, 0.1, c, h);
    EXPECT_FALSE(guard.isReframing());
    const double held = guard.excessHeadroomHeldSec();
    EXPECT_GT(held, 0.25);
    // The pose drops out briefly (anchor still usable): the timer keeps its value, nothing arms.
    run(guard, 0.3, std::nullopt, std::nullopt, c, h);
    EXPECT_FALSE(guard.isReframing());
    EXPECT_EQ(guard.excessHeadroomHeldSec(), held);
    // It resumes once the pose is back and the reframe drives down.
    int ticks = 0;
    while (!guard.isReframing()) {
        guard.update(0.4, 0.1, c, h, kTick, 0.2, kHalfVfov);
        ASSERT_LT(++ticks, 100);
    }
    EXPECT_NEAR(ticks * kTick, 0.5 - held, kTick + 1e-9);
    EXPECT_EQ(guard.lastArmReason(), Reason::excessHeadroom);
    EXPECT_TRUE(guard.reframeDrivesDown());
    EXPECT_GT(guard.reframeVelDegPerSec(), 0);
}

TEST(TiltCloseRangeGuardTest, CrownClippedArmsUpward)
{
    TiltCloseRangeGuard guard;
    // Head point at 0.1 (not near the top) but its crown line at 0.1 - 0.1 = 0.0 is clipped.
    run(guard, 0.2, 0.1, 0.2, 0.5, 1.0, 0.3);
    ASSERT_TRUE(guard.isEngaged());
    run(guard, 0.5, 0.1, 0.2, 0.5, 1.0, 0.3);
    EXPECT_TRUE(guard.isReframing());
    EXPECT_EQ(guard.lastArmReason(), Reason::crownClipped);
}

TEST(TiltCloseRangeGuardTest, NonFiniteBoxIsNeverCloseRangeAndResetRestores)
{
    TiltCloseRangeGuard guard;
    run(guard, 1.0, 0.3, 0.1, kNaN, 1.0);
    EXPECT_FALSE(guard.isEngaged());
    EXPECT_FALSE(guard.isMisAimGeometry());
    run(guard, 1.0, 0.3, 0.1, 0.5, 1.0);
    EXPECT_TRUE(guard.isEngaged());
    guard.reset();
    EXPECT_EQ(guard, TiltCloseRangeGuard());
}

TEST(TiltCloseRangeGuardTest, ConfigurationJsonRoundTripAndRequiredKeys)
{
    const TiltCloseRangeGuardConfig config;
    const json::Json j = config.toJson();
    EXPECT_EQ(j.size(), 21u);
    EXPECT_EQ(j["engageHeight"], 0.88);
    EXPECT_EQ(j["excessHeadroomConfirmSec"], 0.5);
    EXPECT_EQ(TiltCloseRangeGuardConfig::fromJson(j), config);

    for (const auto& [key, value] : j.items()) {
        json::Json missing = j;
        missing.erase(key);
        std::string error;
        EXPECT_FALSE(TiltCloseRangeGuardConfig::fromJson(missing, &error)) << key;
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
    json::Json wrongType = j;
    wrongType["releaseTau"] = "slow";
    EXPECT_FALSE(TiltCloseRangeGuardConfig::fromJson(wrongType));
    EXPECT_FALSE(TiltCloseRangeGuardConfig::fromJson(json::Json::array()));
}

// Decoded records get the same limits as initialised ones: a zero ramp would make the reframe's
// stop time 0/0 and poison the tilt command with NaN.
TEST(TiltCloseRangeGuardTest, DecodedConfigurationIsClamped)
{
    json::Json j = TiltCloseRangeGuardConfig{}.toJson();
    j["headReframeRampDegPerSec2"] = 0;
    j["engageTau"] = 0;
    j["releaseHeight"] = 0.95;
    j["reframeTaperBandY"] = -1;
    j["reframeTaperFloorDegPerSec"] = 5;
    j["persistenceConfirmSec"] = -2;
    const auto config = TiltCloseRangeGuardConfig::fromJson(j);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->headReframeRampDegPerSec2, 0.001);
    EXPECT_EQ(config->engageTau, 0.001);
    EXPECT_EQ(config->releaseHeight, 0.88);
    EXPECT_EQ(config->reframeTaperBandY, 1e-6);
    EXPECT_EQ(config->reframeTaperFloorDegPerSec, 1.2);
    EXPECT_EQ(config->persistenceConfirmSec, 0);
    EXPECT_EQ(config->clamped(), *config);

    TiltCloseRangeGuard guard(*config);
    for (int i = 0; i < 120; ++i) {
        guard.update(0.03, 0.1, 0.5, 1.0, kTick, 0.2, kHalfVfov);
        ASSERT_TRUE(std::isfinite(guard.reframeVelDegPerSec())) << i;
        ASSERT_TRUE(std::isfinite(guard.authority())) << i;
    }
}

// A confirmation time of 0 means "as soon as the condition holds", not "always".
TEST(TiltCloseRangeGuardTest, ZeroConfirmationTimesActAtOnceOnlyOnTheirCondition)
{
    TiltCloseRangeGuardConfig config;
    config.persistenceConfirmSec = 0;
    config.heightReleaseConfirmSec = 0;
    config.headReframeConfirmSec = 0;
    TiltCloseRangeGuard guard(config);
    run(guard, 0.5, 0.3, 0.1, 0.6, 0.5);  // a mid-sized box: never close range
    EXPECT_FALSE(guard.isEngaged());
    guard.update(0.3, 0.1, 0.5, 0.95, kTick, 0.2, kHalfVfov);
    EXPECT_TRUE(guard.isEngaged());
    run(guard, 0.5, 0.3, 0.1, 0.5, 0.95);  // stays engaged while the box fills the frame
    EXPECT_TRUE(guard.isEngaged());
    EXPECT_FALSE(guard.isReframing());  // head well placed: nothing arms
    // The head rises to the top; the reframe arms on the tick the filtered anchor crosses 0.06.
    int ticks = 0;
    while (!guard.isReframing()) {
        const auto anchor = guard.stabilizedHeadY();
        guard.update(0.03, 0.01, 0.5, 0.95, kTick, 0.2, kHalfVfov);  // crown line 0.025: not clipped
        ASSERT_LT(++ticks, 200);
        if (guard.isReframing()) {
            EXPECT_LT(*guard.stabilizedHeadY(), 0.06);
            EXPECT_GE(*anchor, 0.06);
        }
    }
    EXPECT_EQ(guard.lastArmReason(), Reason::anchorNearTop);
}

TEST(TiltCloseRangeGuardTest, ArmReasonStrings)
{
    for (auto r : {Reason::anchorNearTop, Reason::poseDarkTopClipped, Reason::crownClipped, Reason::excessHeadroom})
        EXPECT_EQ(TiltCloseRangeGuard::reasonFromString(TiltCloseRangeGuard::toString(r)), r);
    EXPECT_EQ(TiltCloseRangeGuard::toString(Reason::poseDarkTopClipped), "poseDarkTopClipped");
    EXPECT_FALSE(TiltCloseRangeGuard::reasonFromString("sideways"));
}

}  // namespace
}  // namespace varn
