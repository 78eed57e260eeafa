/*
 * Drives the loop against a recording backend and checks what reaches the motors and what each
 * axis law remembers. A tick takes the stored observation, runs the law for an axis that has no
 * override, holds pan within its bounds, then sends both velocities and steps the backend. Law
 * state carries over from tick to tick, so several tests first run the axis up to speed and then
 * compare the state before and after an override, a reset or a bound.
 */
#include "core/control/ControlLoop.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace varn {
namespace {

// Records the calls the loop makes, in order.
class RecordingBackend : public MotorBackend {
public:
    // For 'v' the pair is pan and tilt velocity; for 's' a is the time step and b is just filled
    // with 0.
    struct Call {
        char op;  // 'v' setVelocity, 's' step
        double a;
        double b;
    };
    std::vector<Call> calls;

    void setVelocity(double pan, double tilt) override { calls.push_back({'v', pan, tilt}); }
    void step(double dt) override { calls.push_back({'s', dt, 0}); }
    double panAngleDeg() const override { return 0; }
    double tiltAngleDeg() const override { return 0; }
    double panVelocity() const override { return 0; }
    double tiltVelocity() const override { return 0; }
    void rezeroPan(double) override {}
};

// GoogleTest builds a new fixture for each test, so no law state or recorded call carries over.
// The backend is declared before the loop because members are initialised in declaration order and
// the loop's initialiser uses it. A field of view of 60 gives the half angle of 30 used below.
struct LoopFixture : ::testing::Test {
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    ControlLoop loop{backend, ControlParams::defaults(), ControlParams::tiltDefault(), Kinematics{60, 800, 1564.44},
                     SubjectObservation::centered()};
};

TEST_F(LoopFixture, OverridesOnlyForward)
{
    loop.latestObservation.centerX = 0.9;
    loop.latestObservation.centerY = 0.1;
    EXPECT_EQ(loop.tick(std::nullopt, 5.0, -2.0, kTick), 5.0);
    ASSERT_EQ(backend->calls.size(), 2u);
    EXPECT_EQ(backend->calls[0].op, 'v');
    EXPECT_EQ(backend->calls[0].a, 5.0);
    EXPECT_EQ(backend->calls[0].b, -2.0);
    EXPECT_EQ(backend->calls[1].op, 's');
    EXPECT_EQ(backend->calls[1].a, kTick);
    // The subject is far off centre, so a law that had run would have left a non-zero state; zero
    // shows that an override skips it.
    EXPECT_EQ(loop.panState(), ControlAxisState::zero());
    EXPECT_EQ(loop.tiltState(), ControlAxisState::zero());
    EXPECT_EQ(loop.tiltVelocityCommand(), -2.0);
}

TEST_F(LoopFixture, StepsBothLawsWithTheHorizontalHalfFov)
{
    loop.latestObservation.centerX = 0.75;  // error 0.5
    loop.latestObservation.centerY = 0.25;  // error -0.5
    const double pan = loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick);

    // The expected values come from calling the law directly with the same inputs, so exact
    // equality holds. Tilt gets the horizontal half angle of 30 as well, not a vertical one.
    const auto expectedPan =
        ControlLaw::step(ControlAxisState::zero(), 0.5, true, ControlParams::defaults(), std::nullopt, kTick, 30);
    const auto expectedTilt =
        ControlLaw::step(ControlAxisState::zero(), -0.5, true, ControlParams::tiltDefault(), std::nullopt, kTick, 30);
    EXPECT_EQ(pan, expectedPan.command);
    EXPECT_EQ(loop.panState(), expectedPan.state);
    EXPECT_EQ(loop.tiltState(), expectedTilt.state);
    EXPECT_EQ(backend->calls[0].a, expectedPan.command);
    EXPECT_EQ(backend->calls[0].b, expectedTilt.command);
    EXPECT_LT(loop.tiltVelocityCommand(), 0);  // negative tilts up, toward a subject above centre

    // A subject velocity reaches the pan law only, and shows in degrees per second.
    for (int i = 0; i < 300; ++i) loop.tick(12.0, std::nullopt, std::nullopt, kTick);
    EXPECT_DOUBLE_EQ(loop.panSubjectSpeedDegPerSec(), 12.0);
    EXPECT_EQ(loop.tiltState().filteredSubjectNormVel, 0);
    EXPECT_LT(loop.panLeadOffset(), 0);
}

TEST_F(LoopFixture, UnlockedObservationTakesTheLostBranch)
{
    loop.latestObservation.centerX = 0.9;
    loop.latestObservation.locked = false;
    loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick);
    EXPECT_NEAR(loop.panState().lostElapsed, kTick, 1e-15);
    EXPECT_NEAR(loop.tiltState().lostElapsed, kTick, 1e-15);
    // There was no lock before this loss, so pan stays at 0 even though its parameters allow a
    // nudge after a lost subject.
    EXPECT_EQ(loop.panVelocityCommand(), 0);
}

TEST_F(LoopFixture, ResetThenCentredTickIsStill)
{
    loop.latestObservation.centerX = 0.9;
    for (int i = 0; i < 30; ++i) loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick);
    ASSERT_GT(loop.panVelocityCommand(), 0);

    loop.resetTilt();
    EXPECT_EQ(loop.tiltState(), ControlAxisState::zero());
    // Resetting one axis must not disturb the other. The pan reset below also clears the reported
    // command at once, without waiting for a tick.
    EXPECT_GT(loop.panVelocityCommand(), 0);
    loop.resetPan();
    EXPECT_EQ(loop.panVelocityCommand(), 0);

    loop.reset();
    // Clearing the record makes index 0 the velocity call of the next tick; the 30 earlier ticks
    // would otherwise come first.
    backend->calls.clear();
    loop.latestObservation = SubjectObservation::centered();
    EXPECT_EQ(loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick), 0);
    ASSERT_EQ(backend->calls.size(), 2u);
    EXPECT_EQ(backend->calls[0].a, 0);
    EXPECT_EQ(backend->calls[0].b, 0);
}

TEST_F(LoopFixture, OverrideFreezesTheAxisUntilItEnds)
{
    loop.latestObservation.centerX = 0.9;
    for (int i = 0; i < 10; ++i) loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick);
    const ControlAxisState before = loop.panState();
    loop.tick(std::nullopt, -20.0, std::nullopt, kTick);
    EXPECT_EQ(loop.panState(), before);
    // The law resumes from its own last command, not from the override.
    const double resumed = loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick);
    // After 10 ticks at 40 / 60 per tick the law is at about 6.67, so it resumes at about 7.33.
    // Starting from the override of -20 would give about -19.33.
    EXPECT_NEAR(resumed, before.commandedVelocity + 40 * kTick, 1e-9);
}

TEST_F(LoopFixture, PanBoundsHoldTheCommandAndTheLawGoesOnFromThere)
{
    loop.latestObservation.centerX = 0.9;
    for (int i = 0; i < 30; ++i) loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick);
    ASSERT_GT(loop.panVelocityCommand(), 1);
    EXPECT_FALSE(loop.panHeldToBounds());

    // Held at the end of its travel: the backend is told 0, and so is the law's memory.
    loop.panMaxDegPerSec = 0;
    backend->calls.clear();
    EXPECT_EQ(loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick), 0);
    EXPECT_TRUE(loop.panHeldToBounds());
    EXPECT_EQ(backend->calls[0].a, 0);
    // The held value is written back into the law state. Without that the law would go on speeding
    // up unseen behind the bound and jump on release.
    EXPECT_EQ(loop.panState().commandedVelocity, 0);
    // An override is held as well, and leaves the law's memory alone.
    EXPECT_EQ(loop.tick(std::nullopt, 5.0, std::nullopt, kTick), 0);
    EXPECT_EQ(loop.panState().commandedVelocity, 0);
    // A command inside the bounds passes.
    EXPECT_EQ(loop.tick(std::nullopt, -5.0, std::nullopt, kTick), -5.0);
    EXPECT_FALSE(loop.panHeldToBounds());

    // Released, the law speeds up again from standstill at its acceleration limit.
    loop.panMaxDegPerSec = std::numeric_limits<double>::infinity();
    // One tick from standstill gives 40 / 60, about 0.67, which confirms that the speed from
    // before the hold is gone.
    EXPECT_NEAR(loop.tick(std::nullopt, std::nullopt, std::nullopt, kTick), 40 * kTick, 1e-9);
    EXPECT_FALSE(loop.panHeldToBounds());
}

}  // namespace
}  // namespace varn
