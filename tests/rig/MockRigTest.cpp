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

}  // namespace
}  // namespace varn
