// The control engine headless on the emulated rig: explicit ticks, synthetic vision.
#include "tests/operator/EngineHarness.hpp"

#include "tests/diagnostics/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace varn {
namespace {

using testing::EngineHarness;
using testing::kTickSec;

TEST(OperatorControlEngineTest, FreshEngineHoldsStillOnTheInitialCentredObservation)
{
    EngineHarness h;
    h.cameraRunning = false;
    EXPECT_TRUE(h.engine->trackingEnabledBox.get());
    const LoopOutput initial = h.engine->outputBox.get();
    EXPECT_TRUE(initial.trackingEnabled);
    EXPECT_EQ(initial.cropRect, (NormalizedRect{0, 0, 1, 1}));
    EXPECT_FALSE(initial.locked);

    h.tickFor(2);
    // Mend: the initial vision holds the rig still at the frame centre, but it came from no
    // frame: it is no lock, also when tracking is switched off and on again.
    EXPECT_FALSE(h.engine->observation().locked);
    EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 0);
    h.engine->trackingEnabledBox.set(false);
    h.tickFor(0.5);
    h.engine->trackingEnabledBox.set(true);
    h.tickFor(0.5);
    EXPECT_EQ(h.countLogs("Lock "), 0);
    EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 0);
    EXPECT_NEAR(h.rigPanDeg(), 0, 1e-9);
    EXPECT_EQ(h.countLogs("Serial link up — Mock Arduino streaming status"), 1);

    // Mend: the emulated rig boots with its watchdog tripped (no V line yet); that is its
    // resting state, not a trip.
    EXPECT_EQ(h.countLogs("Watchdog tripped"), 0);

    // The first frames with a subject are the first lock.
    h.cameraRunning = true;
    h.tickFor(0.5);
    EXPECT_EQ(h.countLogs("Lock acquired (conf 90%)"), 1);
}

// A locked subject off to the right turns into velocity lines: one every second tick,
// numbered in order, at the commanded rate in steps per second, until the rig has the
// subject framed.
TEST(OperatorControlEngineTest, LockedSubjectBecomesVelocityLinesUntilFramed)
{
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth tracker" : "control law");
        EngineHarness::Setup setup;
        setup.smoothTracker = smooth;
        EngineHarness h(setup);
        h.subject.panDeg = 8;
        h.tickFor(0.5);

        std::vector<int64_t> seqs;
        std::vector<bool> sentOnTick;
        double maxCommand = 0;
        for (int i = 0; i < 60; ++i) {
            const int64_t before = h.engine->linkClient()->nextSeq();
            h.tick();
            const int64_t after = h.engine->linkClient()->nextSeq();
            sentOnTick.push_back(after != before);
            if (after != before) {
                seqs.push_back(before);
                // The line reaches the emulated firmware one tick later.
                const double cmd = h.engine->panVelocityCommand();
                h.tick();
                EXPECT_EQ(h.firmware()->lastSeq(), before);
                EXPECT_EQ(h.firmware()->panSetpointStepsPerSec(), std::round(cmd * 800));
                maxCommand = std::max(maxCommand, cmd);
                ++i;
                sentOnTick.push_back(h.engine->linkClient()->nextSeq() != after);
            }
        }
        for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
        for (size_t i = 1; i < sentOnTick.size(); ++i) EXPECT_NE(sentOnTick[i], sentOnTick[i - 1]) << i;
        EXPECT_GT(maxCommand, 1.0);

        h.tickFor(6);
        EXPECT_NEAR(h.rigPanDeg(), 8, 1.5);
        EXPECT_TRUE(h.engine->observation().locked);
        EXPECT_LT(std::abs(h.engine->panVelocityCommand()), 0.5);
    }
}

// Mend: a camera that stops delivering must not keep the rig turning on its last locked
// result, nor the smooth tracker dead-reckon for ever.
TEST(OperatorControlEngineTest, FrozenCameraStopsTheRigWithinAboutASecond)
{
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth tracker" : "control law");
        EngineHarness::Setup setup;
        setup.smoothTracker = smooth;
        EngineHarness h(setup);
        h.subject.panSpeedDegPerSec = 6;
        h.tickFor(6);
        ASSERT_GT(h.engine->panVelocityCommand(), 3.0);
        ASSERT_EQ(h.countLogs("Lock lost"), 0);

        h.cameraRunning = false;
        h.inFlight.clear();
        const double frozenAt = h.engine->simTime();
        const double rigAtFreeze = h.rigPanDeg();
        h.tickFor(2);
        EXPECT_TRUE(h.engine->visionStale());
        EXPECT_FALSE(h.engine->observation().locked);
        EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 0);
        EXPECT_EQ(h.countLogs("Lock lost — subject left frame / low confidence"), 1);
        const double lostAt = h.firstLogTime("Lock lost");
        EXPECT_NEAR(lostAt - frozenAt, OperatorControlEngine::visionStaleAfterSec, 0.05);

        h.tickFor(10);
        EXPECT_LT(std::abs(h.rigPanDeg() - rigAtFreeze), 8.0);
        EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 0);
        EXPECT_FALSE(h.engine->outputBox.get().rawLockedVisionBox.has_value());

        // Frames again: the subject is found again.
        h.cameraRunning = true;
        h.subject.panSpeedDegPerSec = 0;
        h.subject.panDeg = h.rigPanDeg() + 2;
        h.tickFor(1);
        EXPECT_FALSE(h.engine->visionStale());
        EXPECT_TRUE(h.engine->observation().locked);
    }
}

TEST(OperatorControlEngineTest, ReadoutsAndTelemetryGoOutEveryFifthTick)
{
    EngineHarness h;
    h.subject.panDeg = 3;
    h.tick(4);
    EXPECT_TRUE(h.readouts.empty());
    h.tick(1);
    ASSERT_EQ(h.readouts.size(), 1u);
    EXPECT_EQ(h.telemetryCalls, 1);
    h.tick(20);
    EXPECT_EQ(h.readoutTicks, (std::vector<int>{4, 9, 14, 19, 24}));
    EXPECT_EQ(h.telemetryCalls, 5);
    EXPECT_EQ(h.lastTelemetry.size(), 25u);
    EXPECT_NEAR(h.lastTelemetry.back().t, h.engine->simTime(), 1e-12);

    const OperatorReadout& r = h.readouts.back();
    EXPECT_TRUE(r.state.locked);
    EXPECT_TRUE(r.state.hasLock);
    EXPECT_FALSE(r.state.candidatesEmpty);
    EXPECT_TRUE(r.link.isConnected);
    EXPECT_TRUE(r.link.backendIsMock);
    EXPECT_EQ(r.link.backendLabel, "Mock Arduino");
    EXPECT_TRUE(r.link.enabled);
    EXPECT_TRUE(r.link.handshakeOK);
    EXPECT_GT(r.traffic.statusRateHz, 40);
    // Frames are 0.1 s old on delivery and used for two ticks: 100 or 117 ms.
    EXPECT_GE(r.latency.pixelAgeMedianMs, 100);
    EXPECT_LE(r.latency.pixelAgeP95Ms, 117);
    EXPECT_GE(r.latency.detectionAgeMs, 100);
    EXPECT_LE(r.latency.detectionAgeMs, 117);
    EXPECT_EQ(r.latency.visionDelayEstMs, 350);
    EXPECT_FALSE(r.latency.visionDelayIsLive);

    // The history keeps the newest 360 samples.
    h.tickFor(8);
    EXPECT_EQ(h.lastTelemetry.size(), OperatorControlEngine::telemetryCap);
}

// The SUBJECT readout is the walker's own speed in degrees per second, whichever law drives
// the pan: the smooth tracker's estimate while it drives, the control law's subject filter
// otherwise (the smooth tracker leaves that filter unrun, which once read 0 °/s throughout).
// The virtual rig measures it in its wide frame, with or without lead room: the law's filter
// runs only for lead room, which the virtual rig starts without (it too read 0 °/s).
TEST(OperatorControlEngineTest, SubjectSpeedFollowsAWalkerWhicheverLawDrives)
{
    struct Case {
        const char* name;
        bool physical;
        bool smooth;
        bool leadRoom;
        double speed;
    };
    const Case cases[] = {
        {"smooth tracker, walking right", true, true, true, 6},
        {"smooth tracker, walking left", true, true, true, -6},
        {"control law, walking right", true, false, true, 6},
        {"smooth tracker, standing", true, true, true, 0},
        {"virtual rig without lead room, walking right", false, false, false, 6},
        {"virtual rig without lead room, walking left", false, false, false, -4},
        {"virtual rig with lead room, walking right", false, false, true, 6},
        {"virtual rig, standing", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness::Setup setup;
        setup.physical = c.physical;
        setup.smoothTracker = c.smooth;
        EngineHarness h(setup);
        ControlParams params = ControlParams::defaults();
        params.leadRoomEnabled = c.leadRoom;
        params.feedForwardEnabled = false;
        h.engine->pendingParamsBox.put(params);
        h.subject.panDeg = -c.speed;
        h.subject.panSpeedDegPerSec = c.speed;
        h.tickFor(4);
        ASSERT_TRUE(h.readouts.back().state.locked);
        EXPECT_NEAR(h.readouts.back().motion.subjectSpeedDegPerSec, c.speed, 1.5);

        // A lost subject has no speed.
        h.subject.visible = false;
        h.tickFor(3);
        ASSERT_FALSE(h.readouts.back().state.locked);
        EXPECT_NEAR(h.readouts.back().motion.subjectSpeedDegPerSec, 0, 0.5);
    }
}

// COMMANDED PAN shows one rate twice: in degrees per second and in the steps per second the
// rig is sent (the calibration's steps per degree between them; the default 800 makes −21 °/s
// read −16800 st/s). Checked against what the emulated rig received and how far it turned.
TEST(OperatorControlEngineTest, CommandedPanReadsInTheUnitsTheRigIsDriven)
{
    for (const double stepsPerDegree : {800.0, 250.0}) {
        SCOPED_TRACE(stepsPerDegree);
        EngineHarness::Setup setup;
        setup.kinematics.stepsPerDegree = stepsPerDegree;
        EngineHarness h(setup);
        h.cameraRunning = false;
        h.engine->trackingEnabledBox.set(false);
        h.heldPanJog = -12.0;
        h.tickFor(2);
        const double before = h.rigPanDeg();
        h.tickFor(1);
        const OperatorReadout::Motion& m = h.readouts.back().motion;
        EXPECT_DOUBLE_EQ(m.panVelocityCommand, -12.0);
        EXPECT_EQ(m.commandedPanStepsPerSec, std::llround(-12.0 * stepsPerDegree));
        EXPECT_DOUBLE_EQ(h.firmware()->panSetpointStepsPerSec(), double(m.commandedPanStepsPerSec));
        EXPECT_NEAR(testing::signedDeg(h.rigPanDeg() - before), -12.0, 0.5);
    }
}

TEST(OperatorControlEngineTest, TraceRowsReachTheRecorderInBatchesWhileArmed)
{
    testing::TempFolder temp;
    EngineHarness h;
    h.subject.panDeg = 4;
    const auto path = temp.path() / "operator-trace-test.csv";
    h.engine->telemetryRecorder()->start(path);
    h.writerQueue->runUntilIdle();
    h.engine->recordingBox.set(true);
    h.tick(12);  // two batches of five, two rows pending
    EXPECT_EQ(h.engine->pendingTraceRowCount(), 2u);
    h.writerQueue->runUntilIdle();

    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header + "\n", std::string(TelemetryTraceRow::headerLine()));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 10u);
    for (const std::string& row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), ','), 56) << row;
    // t, dt, physical, locked, ...: the subject's first frame arrives 0.1 s in.
    auto columns = [](const std::string& row) {
        std::vector<std::string> out;
        std::istringstream in(row);
        for (std::string c; out.size() < 4 && std::getline(in, c, ',');) out.push_back(c);
        return out;
    };
    EXPECT_EQ(columns(rows.front()), (std::vector<std::string>{"0.0167", "0.0167", "1", "0"}));
    EXPECT_EQ(columns(rows.back())[3], "1");

    // Disarming neither flushes nor discards; stop flushes what is left and stops the trace.
    h.engine->stop();
    h.loopQueue->runUntilIdle();
    h.writerQueue->runUntilIdle();
    EXPECT_FALSE(h.engine->recordingBox.get());
    EXPECT_FALSE(h.engine->telemetryRecorder()->isRecording());
    std::ifstream again(path);
    int lines = 0;
    for (std::string line; std::getline(again, line);) ++lines;
    EXPECT_EQ(lines, 1 + 12);
}

TEST(OperatorControlEngineTest, QueuedLinkCommandsGoOutInOrderOnTheNextTick)
{
    EngineHarness h;
    h.cameraRunning = false;
    h.engine->trackingEnabledBox.set(false);
    h.tick(30);
    // Sent out of order, the clear would come before the stop and leave the rig stopped.
    h.engine->enqueueLinkCommand(LinkCommand::setPosition(800, -1564));
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.engine->enqueueLinkCommand(LinkCommand::clear());
    h.tick(30);
    EXPECT_EQ(h.firmware()->panSteps(), 800);
    EXPECT_EQ(h.firmware()->tiltSteps(), -1564);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);
    EXPECT_TRUE(h.engine->linkClient()->pendingCommands().empty());
}

// The rig's event line is logged when its text changes: the same event again says nothing
// new, another event is logged, and the first one after it is logged again.
TEST(OperatorControlEngineTest, RigEventIsLoggedOnlyWhenItsTextChanges)
{
    EngineHarness h;
    h.cameraRunning = false;
    h.engine->trackingEnabledBox.set(false);
    h.tick(10);
    const std::string eStop = "Rig event 1: E-STOP latched";
    const std::string homed = "Rig event 4: HOME complete";
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick(10);
    EXPECT_EQ(h.countLogs(eStop), 1);
    h.engine->enqueueLinkCommand(LinkCommand::clear());
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick(10);
    EXPECT_EQ(h.firmware()->state(), RigState::estopped);
    EXPECT_EQ(h.countLogs(eStop), 1);

    h.engine->enqueueLinkCommand(LinkCommand::clear());
    h.engine->enqueueLinkCommand(LinkCommand::home());
    h.tick(10);
    EXPECT_EQ(h.countLogs(homed), 1);
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick(10);
    EXPECT_EQ(h.countLogs(eStop), 2);
    EXPECT_EQ(h.countLogs("Rig event "), 3);
}

TEST(OperatorControlEngineTest, ClockStepsOutsideTheNormalRangeCountAsOneTick)
{
    EngineHarness h;
    h.tick();
    struct Case {
        double step;
        double expectedDt;
    };
    for (const Case c : {Case{0.3, 1.0 / 60}, Case{-0.01, 1.0 / 60}, Case{0.0, 1.0 / 60}, Case{0.25, 0.25},
                         Case{0.02, 0.02}}) {
        const double before = h.engine->simTime();
        h.clock.advance(c.step);
        h.engine->tickAt(h.clock.monotonicSec());
        EXPECT_NEAR(h.engine->simTime() - before, c.expectedDt, 1e-12) << c.step;
    }
}

TEST(OperatorControlEngineTest, TrackingOffDropsTheLockOnceAndHoldsTheRig)
{
    EngineHarness::Setup setup;
    setup.smoothTracker = true;
    EngineHarness h(setup);
    h.subject.panDeg = 5;
    h.tickFor(1);
    ASSERT_TRUE(h.engine->observation().locked);
    EXPECT_TRUE(h.readouts.back().motion.panTrackerSteering);
    h.engine->trackingEnabledBox.set(false);
    h.tickFor(2);
    // The pan tracker's hold gate no longer says what pan does.
    EXPECT_FALSE(h.readouts.back().motion.panTrackerSteering);
    EXPECT_EQ(h.countLogs("Lock lost — subject left frame / low confidence"), 1);
    EXPECT_FALSE(h.engine->outputBox.get().trackingEnabled);
    EXPECT_FALSE(h.engine->outputBox.get().locked);
    EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 0);
}

// The rig the virtual rig drives turns with the window, and stops with it at the end of the
// window's travel: FEEDBACK stays with HEADING instead of running on past it.
TEST(OperatorControlEngineTest, VirtualRigMovesTheCropWindowWithinItsTravel)
{
    EngineHarness::Setup setup;
    setup.physical = false;
    EngineHarness h(setup);
    h.subject.panDeg = 25;  // far right in the wide frame; the camera does not turn
    h.subject.tiltDeg = 8;   // and above the window's centre, which the window does not follow
    h.tickFor(5);
    const LoopOutput out = h.engine->outputBox.get();
    // Travel (60 - 28) / 2 = 16 degrees: the window sits at its right end (the law idles
    // there in hundredths of a degree).
    EXPECT_NEAR(h.engine->virtualHeadingDeg(), 16, 0.05);
    EXPECT_NEAR(out.cropRect.x, 1 - 28.0 / 60, 0.05 / 60);
    EXPECT_NEAR(out.cropRect.width, 28.0 / 60, 1e-9);
    EXPECT_TRUE(h.readouts.back().state.atPanLimit);
    EXPECT_NEAR(h.rigPanDeg(), 16, 0.5);
    // No tilt is commanded: the rig stays level instead of running into its soft limit.
    EXPECT_EQ(h.readouts.back().motion.tiltVelocityCommand, 0);
    EXPECT_NEAR(h.rigTiltDeg(), 0, 1e-9);
    EXPECT_FALSE(h.readouts.back().state.atTiltLimit);

    // Held there: the rig does not creep on, and every readout shows the window at its end.
    const size_t from = h.readouts.size();
    h.tickFor(10);
    for (size_t i = from; i < h.readouts.size(); ++i) {
        const OperatorReadout& r = h.readouts[i];
        ASSERT_TRUE(r.state.atPanLimit) << "readout " << i;
        EXPECT_NEAR(r.motion.virtualHeadingDeg, 16, 0.05);
        EXPECT_LE(std::abs(r.motion.panVelocityCommand), 1);
        EXPECT_NEAR(r.motion.rigPanAngleDeg, r.motion.virtualHeadingDeg, 0.5);
    }
    EXPECT_NEAR(h.rigPanDeg(), 16, 0.5);

    // The subject walks back inside the travel: window and rig follow it together.
    h.subject.panDeg = -5;
    h.tickFor(5);
    EXPECT_NEAR(h.engine->virtualHeadingDeg(), -5, 2);
    EXPECT_NEAR(h.rigPanDeg(), h.engine->virtualHeadingDeg(), 0.5);
    EXPECT_FALSE(h.readouts.back().state.atPanLimit);
}

TEST(OperatorControlEngineTest, RigGeometryRebuildsTheBackendOnlyWhenTheRigChanged)
{
    EngineHarness h;
    h.tick();
    const auto first = h.engine->backend();
    VirtualRig wider;
    wider.camHFOV = 70;
    h.engine->updateRigGeometry(h.kinematics, wider, 2000, 20);
    h.tick();
    EXPECT_EQ(h.engine->backend(), first);
    EXPECT_DOUBLE_EQ(h.engine->virtualRig().camHFOV, 70);

    h.engine->updateRigGeometry(h.kinematics, wider, 2000, 15);
    h.tick();
    EXPECT_NE(h.engine->backend(), first);
}

TEST(OperatorControlEngineTest, TimerStartSeedsTheVirtualHeadingFromTheRigPose)
{
    struct Case {
        double rigPanDeg;
        double heading;
    };
    for (const Case c : {Case{350, -10}, Case{200, -16}, Case{-190, 16}, Case{10, 10}}) {
        EngineHarness h;
        h.engine->enqueueLinkCommand(LinkCommand::setPosition(std::llround(c.rigPanDeg * 800), 0));
        h.cameraRunning = false;
        h.engine->trackingEnabledBox.set(false);
        h.tick(10);
        h.engine->start();
        h.loopQueue->runUntilIdle();
        EXPECT_TRUE(h.engine->isTimerRunning());
        EXPECT_NEAR(h.engine->virtualHeadingDeg(), c.heading, 1e-6) << c.rigPanDeg;
        h.engine->stop();
        h.loopQueue->runUntilIdle();
        EXPECT_FALSE(h.engine->isTimerRunning());
    }
}

// Mend: falling back to (or starting on) the emulation must not power the drivers while
// the emergency stop is latched.
TEST(OperatorControlEngineTest, EmulationRebuiltDuringAnEStopLockOutStaysDisabled)
{
    EngineHarness h;
    h.tick(10);
    h.engine->emergencyStop().lockOut();
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick(10);
    ASSERT_EQ(h.firmware()->state(), RigState::estopped);
    h.engine->updateRigGeometry(h.kinematics, VirtualRig{}, 2000, 18);  // rebuilds the emulation
    h.tick(30);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);
    EXPECT_FALSE(h.readouts.back().link.enabled);
}

// A real rig's turn reaches perception (over a serial port, in the serial tests); the Mock
// Arduino and the virtual rig turn no camera, so the picture does not shift.
TEST(OperatorControlEngineTest, MockArduinoAndVirtualRigHandPerceptionNoTurnEveryTick)
{
    EngineHarness h;
    std::vector<CommandedRigMotion> motions;
    h.engine->rigMotionHandlerBox.set([&](const CommandedRigMotion& m) { motions.push_back(m); });
    h.subject.panDeg = 6;
    for (const bool physical : {true, false}) {
        h.engine->usingPhysicalRigBox.set(physical);
        motions.clear();
        h.tick(20);
        ASSERT_EQ(motions.size(), 20u);
        EXPECT_NE(h.engine->panVelocityCommand(), 0);
        EXPECT_EQ(motions.back().panDegPerSec, 0);
        EXPECT_EQ(motions.back().tiltDegPerSec, 0);
        EXPECT_DOUBLE_EQ(motions.back().halfHFovDeg, 25);
        EXPECT_DOUBLE_EQ(motions.back().halfVFovDeg, 50 * 9.0 / 16 / 2);
        EXPECT_DOUBLE_EQ(motions.back().wallTime, h.clock.monotonicSec());
    }
}

TEST(OperatorControlEngineTest, TiltTargetFollowsHeadCrownAndBias)
{
    EngineHarness h;
    SubjectObservation obs;
    obs.centerY = 0.5;
    obs.height = 0.4;
    obs.headX = 0.5;
    obs.headY = 0.3;
    EXPECT_NEAR(h.engine->tiltTargetY(obs, 0.25), 0.55, 1e-12);
    obs.headY.reset();
    // No head: the box top (0.3) goes just below 0.14 under the frame top.
    EXPECT_NEAR(h.engine->tiltTargetY(obs, 0.25), 0.3 - 0.14 + 0.5, 1e-12);
    // A box clipped at the top, bottom free, no head: held at the rest target.
    obs.centerY = 0.2;
    h.engine->tiltFramingBiasBox.set(-0.5);  // rest 0.3
    EXPECT_NEAR(h.engine->tiltTargetY(obs, 0.25), 0.3, 1e-12);
}

}  // namespace
}  // namespace varn
