// The control engine over a real serial port: a pseudo-terminal whose far end runs the
// firmware emulation, driven tick by tick with the engine. Handshake, fallback and retry,
// a stall, a hang-up, recovery, and the port's open and close kept off the loop queue.
#include "tests/operator/SerialRigHarness.hpp"

#include "Varn/serial/RigConnectionService.hpp"
#include "tests/support/TestNames.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

using testing::EngineHarness;
using testing::kTickSec;
using testing::PtyRig;
using testing::waitUntil;

class OperatorEngineSerialTest : public testing::SerialRigFixture {};

TEST_F(OperatorEngineSerialTest, HandshakesWithTheRigAndStreamsVelocityLines)
{
    connect();
    EXPECT_TRUE(h->engine->handshakePending());
    const std::string name = RigConnectionService::targetDisplayName(target);
    EXPECT_EQ(h->countLogs("Connecting to " + name + " @ 250000 baud — handshaking…"), 1);
    tickFor(0.5);
    EXPECT_EQ(h->countLogs("Serial link up — real rig responding (drivers enabled)"), 1);
    EXPECT_FALSE(h->engine->handshakePending());
    tickFor(1);
    EXPECT_EQ(rig.firmware->state(), RigState::enabled);
    EXPECT_GE(rig.countLines("P"), 1);
    EXPECT_GE(rig.countLines("EN 1"), 1);
    // 50 Hz on a 60 Hz tick: a line every second tick, numbered in order.
    const int lines = rig.countLines("V ");
    EXPECT_GE(lines, 40);
    EXPECT_LE(lines, 46);
    // The line of the last tick is still on its way.
    EXPECT_GE(rig.firmware->lastSeq(), h->engine->linkClient()->nextSeq() - 2);
    const OperatorReadout& r = h->readouts.back();
    EXPECT_FALSE(r.link.backendIsMock);
    EXPECT_EQ(r.link.backendLabel, name);
    EXPECT_TRUE(r.link.enabled);
    EXPECT_GT(r.traffic.statusRateHz, 40);
    EXPECT_EQ(h->countLogs("UNCONFIRMED"), 0);

    // The rig booted with its watchdog tripped: no trip to report. Once its V lines stop
    // reaching the motors, the trip is reported once, and not again when they come back.
    EXPECT_EQ(h->countLogs("Watchdog tripped"), 0);
    rig.ignoreVelocity = true;
    tickFor(1);
    rig.ignoreVelocity = false;
    tickFor(1);
    EXPECT_EQ(h->countLogs("Watchdog tripped — no V setpoint in window, motion zeroed"), 1);

    // A rig in its emergency stop takes no V line, so its watchdog trips: asked for, not
    // reported, also after the clear and the resume.
    h->engine->emergencyStop().engage();
    h->engine->enqueueLinkCommand(LinkCommand::eStop());
    tickFor(1);
    ASSERT_TRUE(rig.firmware->watchdogTripped());
    h->engine->emergencyStop().clear();
    h->engine->enqueueLinkCommand(LinkCommand::clear());
    tickFor(1);
    h->engine->emergencyStop().resume();
    h->engine->enqueueLinkCommand(LinkCommand::enable(true));
    tickFor(1);
    EXPECT_EQ(rig.firmware->state(), RigState::enabled);
    EXPECT_EQ(h->countLogs("Watchdog tripped"), 1);
}

// Every question of a tick is answered from one reading of the rig: in the tick that finds the
// link lost, the operator's queued commands are held as the motion is, not sent on the reading
// of the tick before. The rig still reads and acts here; only its reports are lost.
TEST_F(OperatorEngineSerialTest, TheTickThatFindsTheLinkLostHoldsTheOperatorsCommandsToo)
{
    connectAndHandshake();
    tickFor(0.5);
    rig.answering = false;
    const SerialLinkClient& client = *h->engine->linkClient();
    bool queued = false;
    for (int i = 0; i < 60 && !h->engine->linkStaleNow(); ++i) {
        // The next tick finds the last status too old: the operator homes the tilt just then.
        if (!queued && client.statusDropout(client.clockTime(), 0.5).lapsed) {
            h->engine->enqueueLinkCommand(LinkCommand::home());
            queued = true;
        }
        tick();
    }
    ASSERT_TRUE(queued);
    ASSERT_TRUE(h->engine->linkStaleNow());
    tick(10);
    EXPECT_EQ(rig.countLines("H"), 0);
}

// Mend: opening a port resets most boards; a rig that answers only after its 2 s boot is
// still found.
TEST_F(OperatorEngineSerialTest, RigThatBootsForTwoSecondsIsStillFound)
{
    rig.answering = false;
    connect();
    tickFor(2.2);
    rig.answering = true;
    tickFor(0.5);
    EXPECT_EQ(h->countLogs("Serial link up — real rig responding"), 1);
    EXPECT_EQ(h->countLogs("falling back"), 0);
    EXPECT_EQ(h->countLogs("UNCONFIRMED"), 0);
    EXPECT_FALSE(h->engine->connectionTarget().isMock());
}

TEST_F(OperatorEngineSerialTest, SilentRigFallsBackToTheEmulationAndIsRetried)
{
    rig.answering = false;
    connect();
    const double start = h->engine->simTime();
    const int pingsBefore = rig.countLines("P");
    tickFor(4.9);
    EXPECT_TRUE(h->engine->handshakePending());
    EXPECT_GE(rig.countLines("P") - pingsBefore, int(4.9 / 0.25));
    tickFor(0.2);
    const double fallbackAt = h->firstLogTime("No reply from the serial port — falling back to Mock Arduino");
    EXPECT_NEAR(fallbackAt - start, RigLinkLifecycle::handshakeTimeoutSec +
                                         RigLinkLifecycle::boardBootAllowanceSec, 2 * kTickSec);
    EXPECT_TRUE(h->engine->connectionTarget().isMock());
    EXPECT_TRUE(h->engine->handshakeOK());
    tickFor(0.5);
    EXPECT_EQ(h->countLogs("Serial link up — Mock Arduino streaming status"), 1);
    // The readout names the lost port while the emulation stands in for it.
    EXPECT_EQ(h->readouts.back().link.lostRigLabel, RigConnectionService::targetDisplayName(target));
    EXPECT_TRUE(h->readouts.back().link.backendIsMock);

    // First retry 5 s after the fallback, logged once; later ones silent, 10 s apart.
    tickFor(4.6);
    const double retryAt = h->firstLogTime("Retrying ");
    EXPECT_NEAR(retryAt - fallbackAt, 5, 2 * kTickSec);
    EXPECT_EQ(portsMade, 2);
    tickFor(10.5);
    EXPECT_EQ(portsMade, 3);
    EXPECT_EQ(h->countLogs("Retrying "), 1);
    EXPECT_EQ(h->countLogs("No reply from the serial port"), 1);

    // A retry due while the device is gone spends the slot; reconnectNow retries at once.
    devicePresent = false;
    tickFor(10.5);
    EXPECT_EQ(portsMade, 3);
    devicePresent = true;
    h->engine->reconnectNow();
    tick(2);
    EXPECT_EQ(portsMade, 4);
    EXPECT_TRUE(h->engine->handshakePending());

    // The rig wakes up during a retry: the link is taken up again.
    rig.answering = true;
    tickFor(0.5);
    EXPECT_FALSE(h->engine->connectionTarget().isMock());
    EXPECT_FALSE(h->engine->fallbackRealTarget().has_value());
    EXPECT_FALSE(h->readouts.back().link.lostRigLabel.has_value());
    EXPECT_FALSE(h->engine->reconnectPolicy().isArmed);
}

// A port the engine waits to open because the tuning simulator still holds the rig: the
// fallback says so, not that the port did not answer.
TEST(OperatorEngineRigClaimTest, AFallbackWhileTheSimulatorHoldsTheRigSaysSo)
{
    auto claim = std::make_shared<RigClaim>();
    ASSERT_TRUE(claim->claim(RigClaim::Holder::tuningSimulator));
    EngineHarness::Setup setup;
    setup.options.rigClaim = claim;
    std::vector<std::shared_ptr<PosixSerialTransport>> ports;
    setup.options.makePort = [&](const std::string& path, uint32_t baud) {
        return ports.emplace_back(std::make_shared<PosixSerialTransport>(path, baud));
    };
    setup.options.deviceExists = [](const std::string&) { return true; };
    EngineHarness h(setup);
    h.engine->trackingEnabledBox.set(false);
    const RigConnectionTarget target = RigConnectionTarget::serial("/dev/ttyACM-held");
    h.engine->setConnectionTarget(target);
    h.tickFor(RigLinkLifecycle::handshakeTimeoutSec + RigLinkLifecycle::boardBootAllowanceSec + 0.5);
    EXPECT_TRUE(h.engine->connectionTarget().isMock());
    EXPECT_EQ(h.countLogs("The tuning simulator still holds " + RigConnectionService::targetDisplayName(target) +
                          " — falling back to Mock Arduino (auto-reconnecting once it lets the rig go)"),
              1);
    EXPECT_EQ(h.countLogs("No reply from the serial port"), 0);
    EXPECT_TRUE(ports.empty()) << "no port is opened while the simulator holds the rig";
    EXPECT_TRUE(claim->heldBy(RigClaim::Holder::tuningSimulator));
}

TEST_F(OperatorEngineSerialTest, StalledRigIsHeldStillThenFallsBack)
{
    connectAndHandshake();
    tickFor(1);
    rig.answering = false;
    const double stalledAt = h->engine->simTime();
    tickFor(0.6);
    EXPECT_EQ(h->countLogs("Serial link lost (no status frame for 500 ms) — pan command zeroed, re-handshaking"), 1);
    EXPECT_NEAR(h->firstLogTime("Serial link lost") - stalledAt, 0.5, 3 * kTickSec);
    EXPECT_TRUE(h->engine->linkStaleNow());
    EXPECT_TRUE(h->readouts.back().link.stale);
    EXPECT_DOUBLE_EQ(h->readouts.back().traffic.statusRateHz, 0);
    EXPECT_DOUBLE_EQ(h->engine->panVelocityCommand(), 0);
    EXPECT_DOUBLE_EQ(h->engine->controlLoop().tiltVelocityCommand(), 0);
    tickFor(0.5);
    EXPECT_EQ(h->countLogs("No reply from the serial port — falling back to Mock Arduino"), 1);
    EXPECT_TRUE(h->engine->connectionTarget().isMock());
    EXPECT_FALSE(h->engine->linkStaleNow());

    // A long outage does not flood the log: the emulation stands in 0.5 s after the loss,
    // long before a "STILL down" repeat would be due, and the retries that follow say
    // once that they are retrying.
    tickFor(12);
    EXPECT_TRUE(h->engine->connectionTarget().isMock());
    EXPECT_EQ(h->countLogs("Serial link lost"), 1);
    EXPECT_EQ(h->countLogs("Serial link STILL down"), 0);
    EXPECT_EQ(h->countLogs("No reply from the serial port"), 1);
    EXPECT_EQ(h->countLogs("Retrying "), 1);
}

// On the virtual rig a real rig pans along with the crop window: once the window stops at the
// end of its travel, the rig at the far end of the line stops there too, and stays.
TEST_F(OperatorEngineSerialTest, VirtualRigHoldsTheSerialRigWhereTheWindowStops)
{
    connectAndHandshake();
    h->engine->usingPhysicalRigBox.set(false);
    h->cameraOnRig = false;
    h->frameHfovDeg = h->engine->virtualRig().camHFOV;
    h->cameraRunning = true;
    h->engine->trackingEnabledBox.set(true);
    h->subject.panDeg = 25;  // beyond the window's 16 degrees of travel
    tickFor(5);
    ASSERT_NEAR(h->engine->virtualHeadingDeg(), 16, 0.05);
    EXPECT_NEAR(rig.firmware->panAngleDeg(), 16, 0.5);
    const int linesBefore = rig.countLines("V ");
    tickFor(5);
    EXPECT_GT(rig.countLines("V ") - linesBefore, 100) << "the line stays live while the rig is held";
    EXPECT_NEAR(rig.firmware->panAngleDeg(), 16, 0.5);
    EXPECT_TRUE(h->readouts.back().state.atPanLimit);
}

// Perception is told how the camera turns only while the real rig takes the commands: from
// the handshake on, not while the far end is silent, stalled, rebooting or unplugged, nor while
// the Mock Arduino stands in for it (it turns nothing), and again once the rig is back.
class RigMotionToPerceptionTest : public testing::SerialRigFixture,
                                  public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        SerialRigFixture::SetUp();
        if (!targetStableDeviceName()) return;
        h->engine->rigMotionHandlerBox.set([this](const CommandedRigMotion& m) { motions.push_back(m); });
        h->cameraRunning = true;
        h->engine->trackingEnabledBox.set(true);
        h->engine->panDirectionInvertedBox.set(true);
        h->subject.panDeg = 6;
    }
    // Every tick: a turn handed over means the rig answered the handshake and is not lost.
    void afterTick() override
    {
        if (motions.empty() || motions.back().panDegPerSec == 0) return;
        const bool rigTakesCommands = !h->engine->handshakePending() && !h->engine->connectionTarget().isMock();
        if (!rigTakesCommands) ++turnsWithoutRig;
    }
    void expectTurnHandedOver()
    {
        ASSERT_NE(h->engine->panVelocityCommand(), 0);
        EXPECT_DOUBLE_EQ(motions.back().panDegPerSec, -h->engine->panVelocityCommand());
    }
    std::vector<CommandedRigMotion> motions;
    int turnsWithoutRig = 0;
};

TEST_P(RigMotionToPerceptionTest, OnlyWhileTheRealRigTakesTheCommands)
{
    const std::string fault = GetParam();
    connect();
    tick();
    EXPECT_TRUE(h->engine->handshakePending());
    EXPECT_EQ(motions.back().panDegPerSec, 0);
    tickFor(0.5);
    ASSERT_FALSE(h->engine->handshakePending());
    tickFor(0.5);
    expectTurnHandedOver();
    EXPECT_NE(rig.firmware->panSetpointStepsPerSec(), 0);  // the rig turns

    if (fault == "no status") {
        rig.answering = false;
        tickFor(1.1);
        ASSERT_TRUE(h->engine->connectionTarget().isMock());
        tickFor(0.5);
        EXPECT_NE(h->engine->panVelocityCommand(), 0);
        EXPECT_EQ(motions.back().panDegPerSec, 0);
        EXPECT_EQ(motions.back().tiltDegPerSec, 0);
        rig.answering = true;
    } else if (fault == "stall") {
        rig.frozen = true;
        tickFor(0.8);
        EXPECT_EQ(motions.back().panDegPerSec, 0);
        rig.frozen = false;
        rig.step(0);
    } else if (fault == "board reboot") {
        rig.rebootAndBoot(2.5);
        tickFor(2.5);
        EXPECT_EQ(motions.back().panDegPerSec, 0);
    } else if (fault == "hang-up and replug") {
        rig.hangUp();
        devicePresent = false;
        tickFor(2);
        EXPECT_EQ(motions.back().panDegPerSec, 0);
        rig.reboot(0, 0);
        rig.replug();
        devicePresent = true;
    }
    // Back (re-handshaken, or found again by a retry): the turn is handed over again.
    tickFor(12);
    ASSERT_FALSE(h->engine->handshakePending());
    ASSERT_FALSE(h->engine->connectionTarget().isMock());
    expectTurnHandedOver();
    EXPECT_NE(rig.firmware->panSetpointStepsPerSec(), 0);  // and the far end turns again
    EXPECT_EQ(turnsWithoutRig, 0);
}

INSTANTIATE_TEST_SUITE_P(FarEndFaults, RigMotionToPerceptionTest,
                         ::testing::Values("no status", "stall", "board reboot", "hang-up and replug"),
                         [](const auto& info) { return testing::camelCaseName(info.param); });

TEST_F(OperatorEngineSerialTest, RigThatAnswersWithinTheShortReHandshakeRecovers)
{
    connectAndHandshake();
    tickFor(1);
    rig.answering = false;
    tickFor(0.6);
    ASSERT_EQ(h->countLogs("Serial link lost"), 1);
    rig.answering = true;
    tickFor(0.3);
    const auto messages = h->logMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "Serial link up — real rig responding (drivers enabled)");
    EXPECT_EQ(messages.back(), "Serial link recovered — status stream is live again");
    EXPECT_FALSE(h->engine->connectionTarget().isMock());
    EXPECT_FALSE(h->engine->linkStaleNow());
}

TEST_F(OperatorEngineSerialTest, HangUpReportsTheTransportErrorAndFallsBack)
{
    connectAndHandshake();
    tickFor(0.5);
    rig.pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !port->isOpen(); }));
    tick();
    EXPECT_EQ(h->countLogs("Serial link lost (read failed: the device hung up) — pan command zeroed, re-handshaking"),
              1);
    tick(5);
    EXPECT_TRUE(h->readouts.back().link.transportFailed);
    tickFor(0.6);
    EXPECT_TRUE(h->engine->connectionTarget().isMock());
    EXPECT_EQ(h->countLogs("No reply from the serial port"), 1);
}

// Mend: a handshake during an emergency-stop lock-out leaves the drivers off.
TEST_F(OperatorEngineSerialTest, HandshakeDuringALockOutDoesNotEnableTheDrivers)
{
    h->engine->emergencyStop().lockOut();
    connect();
    tickFor(1);
    EXPECT_EQ(h->countLogs("Serial link up — real rig responding (drivers stay off: E-stop latched"), 1);
    EXPECT_EQ(rig.countLines("EN 1"), 0);
    EXPECT_EQ(rig.firmware->state(), RigState::disabled);
}

// Mends: a new session on the same serial target opens a fresh port, and the port is
// opened and closed on the port queue, never on the loop queue.
TEST_F(OperatorEngineSerialTest, PortOpensAndClosesOffTheLoopQueueAndReopensForANewSession)
{
    h->pumpPortQueue = false;
    h->engine->setConnectionTarget(target);
    tick();
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->isOpen());  // the open waits on the port queue
    h->portQueue->runUntilIdle();
    EXPECT_TRUE(port->isOpen());
    tickFor(0.5);
    ASSERT_TRUE(h->engine->handshakeOK());

    h->engine->stop();
    h->loopQueue->runUntilIdle();
    EXPECT_TRUE(port->isOpen());  // the close waits on the port queue
    h->portQueue->runUntilIdle();
    EXPECT_FALSE(port->isOpen());
    rig.step(kTickSec);
    EXPECT_EQ(rig.countLines("EN 0"), 1);  // the drivers go off before the port closes

    // The next session, same target: a new port, a new handshake.
    const auto firstPort = port;
    h->pumpPortQueue = true;
    h->engine->start();
    h->engine->setConnectionTarget(target);
    tick(2);  // the start posts the open; the next tick's pump runs it
    EXPECT_NE(port, firstPort);
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(h->countLogs("Connecting to "), 2);
    tickFor(0.5);
    EXPECT_EQ(h->countLogs("Serial link up — real rig responding (drivers enabled)"), 2);
    EXPECT_FALSE(h->engine->linkStaleNow());
}

// Mends: a session started again connects the target selected now (a target chosen while it
// was stopped opens no port until then), and never steers by a frame from before its start.
TEST_F(OperatorEngineSerialTest, ARestartedSessionConnectsWhatIsSelectedNowAndSteersByNoOldFrame)
{
    connectAndHandshake();
    h->engine->trackingEnabledBox.set(true);
    VisionResult frame = h->frameAt(h->clock.monotonicSec());
    frame.observation.centerX = 0.8;  // a subject well right of centre
    auto show = [&] {
        frame.timing->framePTS = frame.observation.timestamp = h->clock.monotonicSec();
        h->engine->visionBox.set(VisionInput{frame});
    };
    for (int i = 0; i < 30; ++i) {
        show();
        tick();
    }
    ASSERT_GT(h->engine->panVelocityCommand(), 1);

    h->engine->stop();
    tick();
    h->engine->setConnectionTarget(RigConnectionTarget::mock());  // chosen while stopped
    tick();
    EXPECT_EQ(portsMade, 1);
    h->engine->start();
    tick(30);
    EXPECT_TRUE(h->engine->connectionTarget().isMock());
    EXPECT_EQ(portsMade, 1);
    EXPECT_TRUE(h->engine->visionStale());
    EXPECT_DOUBLE_EQ(h->engine->panVelocityCommand(), 0);
    EXPECT_FALSE(h->engine->observation().locked);
    show();
    tick(10);
    EXPECT_GT(h->engine->panVelocityCommand(), 1);  // a new frame steers again

    // Stopped on the emulation, the serial port selected meanwhile is opened by the next start.
    h->engine->stop();
    tick();
    h->engine->setConnectionTarget(target);
    tick();
    EXPECT_EQ(portsMade, 1);
    h->engine->start();
    tick(2);
    EXPECT_EQ(portsMade, 2);
    EXPECT_FALSE(h->engine->connectionTarget().isMock());
}

TEST_F(OperatorEngineSerialTest, PostingTheCurrentTargetAgainChangesNothing)
{
    connectAndHandshake();
    const auto backend = h->engine->backend();
    const size_t lines = h->logs.size();
    h->engine->setConnectionTarget(target);
    tick();
    EXPECT_EQ(h->engine->backend(), backend);
    EXPECT_EQ(h->logs.size(), lines);
    EXPECT_EQ(portsMade, 1);
}

TEST_F(OperatorEngineSerialTest, PortThatCannotBeOpenedFallsBackAtOnce)
{
    target = RigConnectionTarget::serial("/nonexistent/ttyACM9");
    connect();
    tick(2);
    EXPECT_EQ(h->countLogs("Could not open ttyACM9"), 1);
    EXPECT_EQ(h->countLogs("No reply from the serial port"), 1);
    EXPECT_TRUE(h->engine->connectionTarget().isMock());
}

}  // namespace
}  // namespace varn

namespace varn {
namespace {

// The claim names the engine, not only its kind: a second engine (a second port queue) over the
// same rig opens nothing while the first holds it, and takes the rig over only once the first
// has closed its port, after its zero line.
TEST(OperatorEngineRigClaimTest, ASecondEngineWaitsUntilTheFirstLetsTheRigGo)
{
    PtyRig rig;
    if (!rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    auto claim = std::make_shared<RigClaim>();
    struct Engine {
        std::unique_ptr<EngineHarness> h;
        std::shared_ptr<PosixSerialTransport> port;
        int portsMade = 0;
    };
    Engine first;
    Engine second;
    for (Engine* e : {&first, &second}) {
        EngineHarness::Setup setup;
        setup.options.rigClaim = claim;
        setup.options.deviceExists = [](const std::string&) { return true; };
        setup.options.makePort = [e](const std::string& path, uint32_t baud) {
            ++e->portsMade;
            e->port = std::make_shared<PosixSerialTransport>(path, baud);
            return e->port;
        };
        e->h = std::make_unique<EngineHarness>(setup);
        e->h->cameraRunning = false;
        e->h->engine->trackingEnabledBox.set(false);
    }
    // Both ends, both engines: what the rig wrote is taken in by the open port first.
    auto run = [&](double seconds) {
        for (int i = 0; i < int(std::lround(seconds / kTickSec)); ++i) {
            std::vector<std::pair<std::shared_ptr<PosixSerialTransport>, uint64_t>> open;
            for (Engine* e : {&first, &second}) {
                if (e->port && e->port->isOpen()) open.emplace_back(e->port, e->port->totalBytesReceived());
            }
            const size_t written = rig.step(kTickSec);
            for (const auto& [port, before] : open) {
                if (written == 0) continue;
                waitUntil([&] { return port->totalBytesReceived() >= before + written || !port->isOpen(); });
            }
            first.h->tick();
            second.h->tick();
        }
    };
    auto linkUp = [](const Engine& e) {
        return !e.h->engine->connectionTarget().isMock() && e.h->engine->handshakeOK() &&
               !e.h->engine->handshakePending();
    };
    const RigConnectionTarget serial = RigConnectionTarget::serial(rig.pty.slavePath());

    first.h->engine->setConnectionTarget(serial);
    run(0.5);
    ASSERT_TRUE(linkUp(first));
    // The second waits for the claim until its handshake gives up, and says who holds the rig.
    second.h->engine->setConnectionTarget(serial);
    run(RigLinkLifecycle::handshakeTimeoutSec + RigLinkLifecycle::boardBootAllowanceSec + 0.5);
    EXPECT_EQ(second.portsMade, 0) << "the second engine opened the rig the first holds";
    EXPECT_FALSE(linkUp(second));
    EXPECT_TRUE(linkUp(first));
    EXPECT_EQ(first.portsMade, 1);
    EXPECT_EQ(second.h->countLogs("Could not open"), 0);
    EXPECT_EQ(second.h->countLogs("Another operator session still holds " +
                                  RigConnectionService::targetDisplayName(serial) +
                                  " — falling back to Mock Arduino (auto-reconnecting once it lets the rig go)"),
              1);

    // The first engine lets the rig go; the second's next retry takes it over.
    first.h->engine->setConnectionTarget(RigConnectionTarget::mock());
    run(6);
    EXPECT_EQ(second.portsMade, 1);
    EXPECT_TRUE(linkUp(second));
    ASSERT_FALSE(rig.closes.empty());
    EXPECT_EQ(rig.lastVelocityBeforeEachClose().front().rfind("V 0 0 ", 0), 0u)
        << rig.lastVelocityBeforeEachClose().front();
    EXPECT_EQ(claim->holder().kind, RigClaim::Kind::operatorEngine);
    second.h->engine->setConnectionTarget(RigConnectionTarget::mock());
    run(0.5);
    EXPECT_EQ(claim->holder(), RigClaim::Holder::none);
}

// On will-terminate the main thread waits until the drivers are off and the port is closed,
// with the engine on its real queues.
TEST(OperatorEngineTerminateTest, FinalStopClosesThePortBeforeReturning)
{
    PtyRig rig;
    if (!rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    std::shared_ptr<PosixSerialTransport> port;
    OperatorControlEngine::Options options;
    options.makePort = [&](const std::string& path, uint32_t baud) {
        port = std::make_shared<PosixSerialTransport>(path, baud);
        return port;
    };
    auto engine = OperatorControlEngine::create(ControlParams::defaults(), Kinematics{}, VirtualRig{}, 2000, 20,
                                                options);
    engine->setConnectionTarget(RigConnectionTarget::serial(rig.pty.slavePath()));
    ASSERT_TRUE(waitUntil([&] {
        bool attached = false;
        engine->loopQueue().sync([&] { attached = engine->linkClient()->transport()->isOpen(); });
        return attached;
    }));
    engine->stopOnTerminate();
    EXPECT_FALSE(port->isOpen());
    rig.step(0);
    EXPECT_EQ(rig.countLines("EN 0"), 1);
}

}  // namespace
}  // namespace varn
