// The closed loop through the emulated chain: link client, emulated transport,
// firmware emulation and stepper model, driven through SerialMotorBackend.
#include "core/rig/MockArduinoTransport.hpp"
#include "core/rig/SerialMotorBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace varn {
namespace {

constexpr double tickSec = 1.0 / 60.0;

struct MockRig {
    std::shared_ptr<SerialMotorBackend> backend;
    SerialLinkClient& client;
    MockArduinoTransport& transport;
    MockArduinoFirmware& firmware;

    explicit MockRig(double initialPanDeg = 0, int delayTicks = 1, double panStepsPerDegree = 100,
                     double tiltStepsPerDegree = 100)
        : MockRig(SerialMotorBackend::makeMockRig(delayTicks, panStepsPerDegree, tiltStepsPerDegree, initialPanDeg,
                                                  0.2, 200, 30, 50))
    {
    }

    explicit MockRig(std::shared_ptr<SerialMotorBackend> b)
        : backend(std::move(b)),
          client(*backend->client()),
          transport(dynamic_cast<MockArduinoTransport&>(*client.transport())),
          firmware(transport.firmware())
    {
    }

    void run(int ticks, double pan = 0, double tilt = 0)
    {
        for (int i = 0; i < ticks; ++i) {
            backend->setVelocity(pan, tilt);
            backend->step(tickSec);
        }
    }
};

TEST(MockRigTest, ConnectsEnablesAndFollowsVelocity)
{
    MockRig rig;
    // Opening delivered the first status at once: disabled, watchdog tripped.
    EXPECT_EQ(rig.client.statusCount(), 1);
    EXPECT_EQ(rig.client.rigState(), RigState::disabled);
    EXPECT_TRUE(rig.client.isWatchdogTripped());
    EXPECT_EQ(rig.client.pendingCommands(), std::vector<HostCommand>{HostCommand::enable(true)});

    rig.run(1);
    EXPECT_EQ(rig.firmware.state(), RigState::enabled);
    rig.run(2);
    EXPECT_TRUE(rig.client.isEnabled());
    EXPECT_TRUE(rig.client.pendingCommands().empty());

    rig.run(120, 10, -5);  // two seconds
    EXPECT_FALSE(rig.client.isWatchdogTripped());
    EXPECT_NEAR(rig.backend->panAngleDeg(), 10 * 2, 1.0);
    EXPECT_NEAR(rig.backend->tiltAngleDeg(), -5 * 2, 1.0);
    EXPECT_DOUBLE_EQ(rig.backend->panVelocity(), 10);
    EXPECT_EQ(rig.client.lastStatusSeq(), rig.client.nextSeq() - 1);
}

TEST(MockRigTest, EmergencyStopLatchesAndClears)
{
    MockRig rig;
    rig.run(30, 2, 0);  // slow enough to stop within one tick: no over-demand event after the stop
    rig.client.eStop();
    rig.run(2, 2, 0);
    EXPECT_TRUE(rig.client.isEStopped());
    EXPECT_TRUE(rig.client.pendingCommands().empty());
    EXPECT_EQ(rig.client.lastEvent(), (RigEvent{1, "E-STOP latched"}));

    // Latched: velocity is ignored, enabling is acknowledged but changes nothing.
    rig.run(60, 20, 0);
    EXPECT_EQ(rig.firmware.backend().panFollowedVelocity(), 0);
    const double pan = rig.backend->panAngleDeg();
    rig.client.setEnabled(true);
    rig.run(30, 20, 0);
    EXPECT_EQ(rig.backend->panAngleDeg(), pan);
    EXPECT_TRUE(rig.client.isEStopped());
    EXPECT_EQ(rig.client.pendingCommands(), std::vector<HostCommand>{HostCommand::enable(true)});

    rig.client.clearEStop();
    rig.run(2);
    EXPECT_EQ(rig.client.rigState(), RigState::disabled);
    rig.client.setEnabled(true);
    rig.run(2);
    EXPECT_TRUE(rig.client.isEnabled());
    EXPECT_TRUE(rig.client.pendingCommands().empty());
}

TEST(MockRigTest, HomeRaisesItsEventAndLevelsTilt)
{
    MockRig rig;
    rig.run(60, 0, 10);
    rig.run(30);
    ASSERT_GT(rig.backend->tiltAngleDeg(), 5);
    rig.backend->rezeroPan(0);  // the serial rig homes
    rig.run(1);
    EXPECT_EQ(rig.client.rigState(), RigState::homing);
    int ticks = 0;
    while (rig.client.rigState() == RigState::homing && ticks < 600) {
        rig.run(1);
        ++ticks;
    }
    EXPECT_EQ(rig.client.rigState(), RigState::enabled);
    EXPECT_EQ(rig.client.lastEvent(), (RigEvent{4, "HOME complete"}));
    EXPECT_TRUE(rig.client.pendingCommands().empty());
    rig.run(30);
    EXPECT_NEAR(rig.backend->tiltAngleDeg(), 0, 0.1);
}

TEST(MockRigTest, WatchdogTripsWhenVelocityLinesStop)
{
    MockRig rig;
    rig.run(30, 10, 0);
    EXPECT_FALSE(rig.client.isWatchdogTripped());
    // The host falls silent but the link keeps running.
    for (int i = 0; i < 15; ++i) rig.transport.tick(tickSec);
    EXPECT_TRUE(rig.firmware.watchdogTripped());
    EXPECT_TRUE(rig.client.isWatchdogTripped());
    rig.run(30);
    EXPECT_EQ(rig.firmware.backend().panFollowedVelocity(), 0);
    rig.run(2, 10, 0);
    EXPECT_FALSE(rig.client.isWatchdogTripped());
}

// The ticks (1-based) at which the attempts of a pending command grew.
std::vector<int> resendTicks(MockRig& rig, const HostCommand& command, int ticks, double pan)
{
    std::vector<int> at;
    int attempts = rig.client.pendingAttempts(command);
    for (int i = 1; i <= ticks; ++i) {
        rig.run(1, pan);
        const int now = rig.client.pendingAttempts(command);
        if (now > attempts) at.push_back(i);
        attempts = now;
    }
    return at;
}

TEST(MockRigTest, SetPositionIsRefusedWhileMovingResentAndGivenUp)
{
    MockRig rig;
    rig.run(30, 20, 0);
    const HostCommand z = HostCommand::setPosition(0, 0);
    rig.client.setPosition(0, 0);
    const std::vector<int> at = resendTicks(rig, z, 70, 20);
    ASSERT_EQ(at.size(), 9u);  // ten sends with the first
    int previous = 0;
    for (int tick : at) {
        const int gap = tick - previous;
        EXPECT_TRUE(gap == 6 || gap == 7 || previous == 0) << gap;
        previous = tick;
    }
    EXPECT_EQ(rig.client.pendingAttempts(z), 0);  // given up at the next due time
    EXPECT_EQ(rig.client.unconfirmedCommandFailure(), (UnconfirmedCommandFailure{z, 10}));
    EXPECT_EQ(rig.client.unconfirmedCommandFailureCount(), 1);

    // Stopped, with zero setpoints: accepted, and confirmed by the next status.
    rig.run(60);
    rig.client.setPosition(1234, -56);
    rig.run(3);
    EXPECT_TRUE(rig.client.pendingCommands().empty());
    EXPECT_EQ(rig.client.lastPanSteps(), 1234);
    EXPECT_EQ(rig.client.lastTiltSteps(), -56);
    EXPECT_NEAR(rig.backend->panAngleDeg(), 12.34, 1e-9);
}

TEST(MockRigTest, EmergencyStopSupersedesAndIsNeverGivenUp)
{
    MockRig rig;
    rig.run(30, 20, 0);
    rig.client.setPosition(5, 5);  // refused while moving
    rig.client.home();
    rig.run(1, 20, 0);
    // The link goes dead: nothing confirms the stop any more.
    rig.client.disconnect();
    rig.client.eStop();
    EXPECT_EQ(rig.client.pendingCommands(), std::vector<HostCommand>{HostCommand::eStop()});
    rig.run(120, 20, 0);  // two seconds: about 40 sends at 0.05 s
    EXPECT_GE(rig.client.pendingAttempts(HostCommand::eStop()), 30);
    EXPECT_EQ(rig.client.unconfirmedCommandFailureCount(), 1);

    // Once the link is back the next resend lands and the status confirms it.
    rig.transport.openPort();
    rig.run(6);
    EXPECT_TRUE(rig.client.isEStopped());
    EXPECT_TRUE(rig.client.pendingCommands().empty());
}

TEST(MockRigTest, StatusRateAveragesNearFiftyHertz)
{
    // Steps of 0.02 s carry one frame each: exactly 50 per second.
    MockRig even;
    for (int i = 0; i < 100; ++i) even.backend->step(0.02);
    EXPECT_NEAR(even.client.statusRateHz(), 50, 1e-6);

    // At 60 Hz five frames arrive in six ticks, 1/60 s or 2/60 s apart; counted over
    // the rate window they read 50 all the same.
    MockRig rig;
    rig.run(150);
    for (int i = 0; i < 180; ++i) {
        rig.run(1);
        ASSERT_EQ(std::llround(rig.client.statusRateHz()), 50) << i;
    }
    EXPECT_NEAR(static_cast<double>(rig.client.statusCount()) / 5.5, 50, 1);
    EXPECT_FALSE(rig.client.statusDropout(rig.backend->simTime()).lapsed);
    // Silence: the dropout lapses and the rate decays.
    const double later = rig.backend->simTime() + 0.6;
    EXPECT_TRUE(rig.client.statusDropout(later).lapsed);
    rig.client.decayStatusRate(later);
    EXPECT_EQ(rig.client.statusRateHz(), 0);
}

TEST(MockRigTest, ZeroDelayAnswersArriveInsideTheRetransmitWalk)
{
    // With delay 0 the rig answers inside sendBytes, so a resent ping is confirmed
    // (and leaves the pending list) while the client is still walking that list.
    MockRig rig(0, 0);
    rig.run(3);
    rig.client.disconnect();
    rig.client.ping();
    rig.client.setPosition(7, 8);
    rig.transport.openPort();
    rig.run(7);
    EXPECT_TRUE(rig.client.pendingCommands().empty());
    EXPECT_EQ(rig.client.lastPanSteps(), 7);
    EXPECT_EQ(rig.client.lastTiltSteps(), 8);
}

}  // namespace
}  // namespace varn
