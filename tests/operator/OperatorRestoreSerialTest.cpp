// The engine's decisions that need a real rig on the far end of a serial port: where the rig
// points after a handshake, which poses are trusted, procedures that lose their link, and a
// recall on a rig whose motors do not follow.
#include "tests/operator/SerialRigHarness.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

using testing::kTickSec;

class OperatorRestoreSerialTest : public testing::SerialRigFixture {
protected:
    void SetUp() override
    {
        SerialRigFixture::SetUp();
        if (IsSkipped()) return;
        // The operator model opens its prompt for a restore and the operator answers it at once
        // (the hold is raised on the event and lowered once the engine has taken it in at the
        // start of a tick).
        h->engine->restoreHandlerBox.set([this](const RestoredPositionEvent& e) {
            restores.push_back(e);
            h->engine->manualRezeroHoldBox.set(true);
        });
        h->engine->fovEventHandlerBox.set([this](const FovCalibrationEvent& e) { fovEvents.push_back(e); });
        h->engine->latencyEventHandlerBox.set([this](const LatencyTestEvent& e) { latencyEvents.push_back(e); });
        h->engine->usingPhysicalRigBox.set(true);
    }
    void TearDown() override
    {
        if (h) {
            h->engine->restoreHandlerBox.clear();
            h->engine->fovEventHandlerBox.clear();
            h->engine->latencyEventHandlerBox.clear();
        }
    }
    // The prompt's hold is answered after the first tick that began with it.
    void afterTick() override
    {
        if (!h->engine->manualRezeroHoldBox.get()) {
            holdTicks = 0;
        } else if (++holdTicks > 1) {
            h->engine->manualRezeroHoldBox.set(false);
            holdTicks = 0;
        }
    }
    int holdTicks = 0;
    void stall(double seconds)
    {
        rig.answering = false;
        tickFor(seconds);
        rig.answering = true;
    }

    std::vector<RestoredPositionEvent> restores;
    std::vector<FovCalibrationEvent> fovEvents;
    std::vector<LatencyTestEvent> latencyEvents;
};

TEST_F(OperatorRestoreSerialTest, RebootedFirmwareIsReseededFromTheSavedPose)
{
    h->engine->setPersistedAngles(200, -3);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0], (RestoredPositionEvent{200, -3, 20, false, true, true}));
    EXPECT_EQ(h->countLogs("Restored rig position: pan 200.0° (signed +200.0°), tilt -3.00° (firmware rebooted)"), 1);
    tickFor(0.5);
    // The position goes out before the handshake's enable.
    const size_t z = rig.received.find("Z 160000 -4693");
    ASSERT_NE(z, std::string::npos);
    EXPECT_NE(rig.received.find("EN 1", z), std::string::npos);
    EXPECT_EQ(rig.firmware->panSteps(), 160000);
    EXPECT_EQ(rig.firmware->tiltSteps(), -4693);
}

TEST_F(OperatorRestoreSerialTest, FirmwareThatKnowsItsPositionIsLeftAlone)
{
    rig.reboot(10, 1);
    h->engine->setPersistedAngles(200, -3);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_NEAR(restores[0].panDeg, 10, 1e-3);
    EXPECT_NEAR(restores[0].tiltDeg, 1, 1e-3);
    EXPECT_FALSE(restores[0].restoredFromPersisted);
    EXPECT_FALSE(restores[0].firmwareRebooted);
    EXPECT_FALSE(restores[0].tiltAtLimit);
    EXPECT_EQ(rig.countLines("Z "), 0);
}

// Within two steps of the origin on both axes the firmware counts as rebooted and is re-seeded
// from the saved pose; three steps on either axis is a position it knows.
TEST_F(OperatorRestoreSerialTest, FirmwareWithinTwoStepsOfItsOriginIsReseeded)
{
    rig.reboot(1 / 800.0, 2 / 1564.44);
    h->engine->setPersistedAngles(200, -3);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0], (RestoredPositionEvent{200, -3, 20, false, true, true}));
    tickFor(0.5);
    EXPECT_EQ(rig.countLines("Z 160000 -4693"), 1);
}

TEST_F(OperatorRestoreSerialTest, FirmwareThreeStepsFromItsOriginKnowsItsPosition)
{
    rig.reboot(3 / 800.0, 0);
    h->engine->setPersistedAngles(200, -3);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_FALSE(restores[0].restoredFromPersisted);
    EXPECT_FALSE(restores[0].firmwareRebooted);
    EXPECT_NEAR(restores[0].panDeg, 3 / 800.0, 1e-9);
    tickFor(0.5);
    EXPECT_EQ(rig.countLines("Z "), 0);
}

TEST_F(OperatorRestoreSerialTest, TiltAtTheSoftLimitIsWarnedAbout)
{
    rig.reboot(10, -20);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_TRUE(restores[0].tiltAtLimit);
    EXPECT_EQ(h->countLogs("Tilt -20.00° is AT/BEYOND the ±20.0° soft limit — the rig will refuse further tilt"), 1);
}

TEST_F(OperatorRestoreSerialTest, RestoreIsReportedOncePerConnectionAndAgainAfterAReboot)
{
    rig.reboot(30, 0);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);

    // A re-handshake with the position intact reports nothing.
    stall(0.6);
    tickFor(0.5);
    ASSERT_EQ(h->countLogs("Serial link recovered"), 1);
    EXPECT_EQ(restores.size(), 1u);

    // The board rebooted during a stall: back at 0 steps, away from its healthy pose.
    rig.answering = false;
    tickFor(0.6);
    rig.reboot(0, 0);
    rig.answering = true;
    tickFor(0.5);
    ASSERT_EQ(restores.size(), 2u);
    EXPECT_TRUE(restores[1].firmwareRebooted);
    EXPECT_NEAR(restores[1].panDeg, 0, 1e-9);
}

// Mend: the emulation's pose is never a reference for a real rig, nor reported as one.
TEST_F(OperatorRestoreSerialTest, EmulationPoseIsNotTakenForTheRealRigs)
{
    h->engine->enqueueLinkCommand(LinkCommand::setPosition(90 * 800, 0));
    tick(10);
    ASSERT_NEAR(h->engine->rigPanAngleDeg(), 90, 1e-9);
    EXPECT_FALSE(h->readouts.back().link.poseFromRealRig);
    connectAndHandshake();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_FALSE(restores[0].firmwareRebooted);
    EXPECT_EQ(rig.countLines("Z "), 0);
    tick(5);
    EXPECT_TRUE(h->readouts.back().link.poseFromRealRig);

    // During a fallback the readout's pose is the emulation's, and says so.
    rig.answering = false;
    tickFor(1.2);
    ASSERT_TRUE(h->engine->connectionTarget().isMock());
    tick(5);
    EXPECT_FALSE(h->readouts.back().link.poseFromRealRig);
    EXPECT_NEAR(h->engine->lastHealthyAngles()->first, 0, 1e-9);
}

// Mend: a procedure whose link falls away ends at once.
TEST_F(OperatorRestoreSerialTest, ProceduresEndWhenTheirLinkIsLost)
{
    connectAndHandshake();
    tick(10);
    h->engine->startFovCalibration();
    tick(30);
    ASSERT_EQ(fovEvents.size(), 1u);
    rig.answering = false;
    tickFor(0.6);
    ASSERT_EQ(fovEvents.size(), 2u);
    EXPECT_EQ(fovEvents[1].reason, "Rig link lost during calibration");

    rig.answering = true;
    tickFor(0.3);
    ASSERT_FALSE(h->engine->linkStaleNow());
    h->engine->startLatencyTest();
    tick(30);
    rig.answering = false;
    tickFor(0.6);
    ASSERT_EQ(latencyEvents.size(), 2u);
    EXPECT_EQ(latencyEvents[1].reason, "Rig link lost during the latency test");
}

TEST_F(OperatorRestoreSerialTest, ProceduresWaitForTheHandshake)
{
    rig.answering = false;
    connect();
    h->engine->startLatencyTest();
    h->engine->startFovCalibration();
    tick();
    ASSERT_EQ(latencyEvents.size(), 1u);
    EXPECT_EQ(latencyEvents[0].reason, "Rig link not ready — waiting on the serial handshake");
    ASSERT_EQ(fovEvents.size(), 1u);
    EXPECT_EQ(fovEvents[0].reason, "Rig link not ready — waiting on the serial handshake");
}

// Mend: a recall on a rig that reports itself enabled but does not move gives up.
TEST_F(OperatorRestoreSerialTest, RecallOnARigThatDoesNotMoveGivesUp)
{
    connectAndHandshake();
    rig.ignoreVelocity = true;
    h->engine->movePanTo(40, 12);
    tickFor(1.4);
    EXPECT_TRUE(h->engine->panMoveTargetDeg());
    tickFor(0.2);
    EXPECT_FALSE(h->engine->panMoveTargetDeg());
    EXPECT_EQ(h->countLogs("Framing recall gave up — the rig stopped at +0.0°, 40.0° short of the target"), 1);
    EXPECT_DOUBLE_EQ(h->engine->panVelocityCommand(), 0);
}

}  // namespace
}  // namespace varn
