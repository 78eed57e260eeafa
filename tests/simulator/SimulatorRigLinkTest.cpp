#include "Varn/simulator/SimulatorRigLink.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/sim/SimAngles.hpp"
#include "core/sim/SimulatorModel.hpp"
#include "tests/serial/PtyPair.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

constexpr double tickDt = 1.0 / 60.0;

struct SimulatorRigLinkTest : ::testing::Test {
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    SimulatorRigLink link{calibration, connection};
};

TEST_F(SimulatorRigLinkTest, SerialRigThenBackToTheEmulation)
{
    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SimulatorModel model(link, nullptr);
    model.advance(tickDt);
    EXPECT_TRUE(connection.linkStatus().handshakeOK);  // the emulation needs no status first

    connection.selectTarget(RigConnectionTarget::serial(pty.slavePath()));
    model.rebuildRig();
    ASSERT_TRUE(model.hasRealTransport());
    EXPECT_FALSE(connection.linkStatus().handshakeOK);
    EXPECT_EQ(model.linkRigState(), RigState::disabled);
    EXPECT_NE(pty.readAvailable().find("EN 1\n"), std::string::npos);

    // The rig answers at -30 degrees; the reader thread buffers, the tick drains.
    pty.write("S -24000 0 1 0 5\n");
    ASSERT_TRUE(testing::waitUntil([&] {
        model.advance(tickDt);
        return model.linkClient()->statusCount() > 0;
    }));
    EXPECT_TRUE(connection.linkStatus().handshakeOK);
    EXPECT_TRUE(model.linkEnabled());
    EXPECT_EQ(model.linkLastSeq(), 5);

    // A second report gives a rate; a rig that then falls silent shows it dropping to 0.
    for (int i = 0; i < 3; ++i) model.advance(tickDt);
    pty.write("S -24000 0 1 0 6\n");
    ASSERT_TRUE(testing::waitUntil([&] {
        model.advance(tickDt);
        return model.linkClient()->statusCount() > 1;
    }));
    EXPECT_GT(model.linkStatusRateHz(), 0);
    EXPECT_GT(connection.linkStatus().statusRateHz, 0);
    for (int i = 0; i < 40; ++i) model.advance(tickDt);
    EXPECT_EQ(model.linkStatusRateHz(), 0);
    EXPECT_EQ(connection.linkStatus().statusRateHz, 0);

    // Back to the emulation: the port closes and the emulated rig starts where the
    // serial rig stood (-30 becomes 330).
    connection.selectTarget(RigConnectionTarget::mock());
    model.rebuildRig();
    EXPECT_FALSE(model.hasRealTransport());
    for (int i = 0; i < 6; ++i) model.advance(tickDt);
    EXPECT_NEAR(simangles::wrap180(model.backend()->panAngleDeg()), -30, 0.5);
    EXPECT_TRUE(connection.linkStatus().handshakeOK);
}

TEST_F(SimulatorRigLinkTest, PortThatCannotOpenKeepsTheSimulationRunning)
{
    SimulatorModel model(link, nullptr);
    connection.selectTarget(RigConnectionTarget::serial("/nonexistent-dev/ttyACM9"));
    model.start();  // a serial target is connected at start
    ASSERT_TRUE(model.hasRealTransport());
    for (int i = 0; i < 60; ++i) model.advance(tickDt);
    EXPECT_FALSE(model.linkEnabled());
    EXPECT_EQ(model.linkStatusRateHz(), 0);
    EXPECT_FALSE(connection.linkStatus().handshakeOK);
    EXPECT_NE(model.scorecard().grade, "\u2014");
    model.stop();
    EXPECT_FALSE(model.hasRealTransport());
}

TEST_F(SimulatorRigLinkTest, CalibrationChangeRescalesTheRig)
{
    SimulatorModel model(link, nullptr);
    Calibration c = calibration.calibration();
    c.panStepsPerDegree = 1600;
    c.hfovDegrees = 70;
    calibration.apply(c);
    model.calibrationChanged();
    EXPECT_EQ(model.kinematics().stepsPerDegree, 1600);
    EXPECT_EQ(model.kinematics().hfovDegrees, 50);  // the field of view is the simulator's own
    EXPECT_EQ(model.linkClient()->panStepsPerDegree(), 1600);
}

}  // namespace
}  // namespace varn
