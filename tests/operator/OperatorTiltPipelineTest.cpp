// The tilt side of the control tick on the emulated physical rig with the smooth trackers on:
// a subject cut off at the top of the picture is brought back by the clipped-top recovery,
// and a framing-bias change made while the subject is out of sight, or while the close-range
// guard holds tilt, is not lost.
#include "tests/operator/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace varn::testing {
namespace {

EngineHarness::Setup smoothTracking()
{
    EngineHarness::Setup setup;
    setup.smoothTracker = true;
    return setup;
}

// The top of the subject's box in the picture (0 top, 1 bottom).
double boxTop(const EngineHarness& h)
{
    const double vfov = h.frameHfovDeg * 9.0 / 16.0;
    return 0.5 + (h.subject.tiltDeg - h.rigTiltDeg()) / vfov - h.subject.height / 2;
}

TEST(OperatorTiltPipelineTest, AClippedTopIsBroughtBackByTiltingUpAtTheRecoverySpeed)
{
    const TiltClippedRecovery::Tunables recovery;
    for (const bool tiltTracking : {true, false}) {
        SCOPED_TRACE(tiltTracking ? "tilt tracking on" : "tilt tracking off");
        EngineHarness h(smoothTracking());
        h.engine->tiltTrackingEnabledBox.set(tiltTracking);
        h.subject.height = 0.7;  // near, but not so near that the close-range guard takes over
        h.subject.tiltDeg = (-0.01 + 0.35 - 0.5) * h.frameHfovDeg * 9.0 / 16.0;  // box top 0.01 above the picture
        ASSERT_LT(boxTop(h), recovery.enterBoxTop);
        double fastestUp = 0;
        for (int i = 0; i < int(4 / kTickSec); ++i) {
            h.tick();
            fastestUp = std::min(fastestUp, h.engine->controlLoop().tiltVelocityCommand());
        }
        if (!tiltTracking) {
            EXPECT_NEAR(h.rigTiltDeg(), 0, 1e-6);
            continue;
        }
        EXPECT_GE(boxTop(h), recovery.enterBoxTop) << "rig tilt " << h.rigTiltDeg() << "°";
        // Upward, ramped and tapered by the recovery, never faster than its speed.
        EXPECT_LT(fastestUp, -1);
        EXPECT_GE(fastestUp, -recovery.speedDegPerSec - 1e-9);
    }
}

// The rig's tilt once the subject has been tracked again for a while, after the tilt framing
// bias went from 0 to 0.2 either while the subject was in view or while it was out of sight.
double tiltAfterABiasChange(bool whileOutOfSight)
{
    EngineHarness h(smoothTracking());
    h.subject.tiltDeg = 2;
    h.tickFor(3);
    if (!whileOutOfSight) {
        h.engine->tiltFramingBiasBox.set(0.2);
        h.tickFor(3);
    }
    h.subject.visible = false;
    h.tickFor(1);
    if (whileOutOfSight) h.engine->tiltFramingBiasBox.set(0.2);
    h.tickFor(1);
    h.subject.visible = true;
    h.tickFor(6);
    return h.rigTiltDeg();
}

TEST(OperatorTiltPipelineTest, ABiasChangedWhileTheSubjectIsOutOfSightIsAppliedWhenItIsBack)
{
    EngineHarness unbiased(smoothTracking());
    unbiased.subject.tiltDeg = 2;
    unbiased.tickFor(12);
    const double inView = tiltAfterABiasChange(false);
    ASSERT_GT(std::abs(inView - unbiased.rigTiltDeg()), 0.5) << "the bias hardly moves the framing";
    EXPECT_NEAR(tiltAfterABiasChange(true), inView, 0.1);
}

// While the close-range guard holds tilt (the subject so near that its box fills the picture),
// the operator's tilt bias changes are held back and handed to the tilt tracker as one framing
// intent when the guard lets go, so the tracker wakes and follows the whole net change.
TEST(OperatorTiltPipelineTest, BiasChangesWhileTheCloseRangeGuardHoldsTiltWakeTheTrackerAsOneShiftOnRelease)
{
    EngineHarness h(smoothTracking());
    h.subject.tiltDeg = 2;
    h.tickFor(3);
    h.subject.height = 0.95;  // top and bottom stay inside the picture, so no clip recovery
    h.tickFor(3);
    h.engine->tiltFramingBiasBox.set(0.1);
    h.tickFor(0.5);
    h.engine->tiltFramingBiasBox.set(0.3);
    h.tickFor(0.5);
    h.subject.height = 0.5;  // the guard lets go and its authority returns

    // Each time the tracker wakes to follow an intent, the travel it set out with.
    std::vector<double> wakeTravels;
    bool wasAwake = h.engine->tiltSmoothTracker().state().intentWakeActive;
    for (int i = 0; i < int(10 / kTickSec); ++i) {
        h.tick();
        const SmoothTracker::State& s = h.engine->tiltSmoothTracker().state();
        if (s.intentWakeActive && !wasAwake) wakeTravels.push_back(s.intentRemainingTravelDeg);
        wasAwake = s.intentWakeActive;
    }
    const double netShift = 0.3 * h.engine->tiltSmoothTracker().config.halfFovDeg;
    ASSERT_GT(netShift, 1);
    EXPECT_TRUE(std::ranges::any_of(wakeTravels, [&](double d) { return std::abs(d + netShift) < 0.1; }))
        << "the tracker never woke for the " << -netShift << "° the bias moved while the guard held tilt ("
        << wakeTravels.size() << " wakes)";
}

}  // namespace
}  // namespace varn::testing
