// Driver supervision, the field-of-view calibration run, the latency step test and the manual
// moves, headless on the emulated rig with synthetic vision.
#include "tests/operator/EngineHarness.hpp"

#include "core/calibration/FovCalibrationGesture.hpp"
#include "tests/diagnostics/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace varn {
namespace {

using testing::EngineHarness;
using testing::kTickSec;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int countLinesStartingWith(const std::string& text, const std::string& prefix)
{
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

struct TempHolder {
    testing::TempFolder temp;
};

// A physical rig with tracking off and a camera that reports the background shift; samples
// files go to a temporary folder.
class ProcedureHarness : private TempHolder, public EngineHarness {
public:
    using TempHolder::temp;

    explicit ProcedureHarness(Setup setup = {}) : EngineHarness(withDataFolder(setup, temp))
    {
        engine->trackingEnabledBox.set(false);
        reportBackgroundShift = true;
        engine->fovEventHandlerBox.set([this](const FovCalibrationEvent& e) { fovEvents.push_back(e); });
        engine->latencyEventHandlerBox.set([this](const LatencyTestEvent& e) { latencyEvents.push_back(e); });
        engine->parkedHandlerBox.set([this](bool parked) { parkedEvents.push_back(parked); });
    }
    ~ProcedureHarness()
    {
        engine->fovEventHandlerBox.clear();
        engine->latencyEventHandlerBox.clear();
        engine->parkedHandlerBox.clear();
    }

    static Setup withDataFolder(Setup setup, const testing::TempFolder& folder)
    {
        setup.options.dataFolder = folder.path();
        return setup;
    }

    std::vector<FovCalibrationEvent> fovEvents;
    std::vector<LatencyTestEvent> latencyEvents;
    std::vector<bool> parkedEvents;
};

// ---- Field-of-view calibration ----

TEST(OperatorProceduresTest, CalibrationGestureMeasuresTheLensItSees)
{
    ProcedureHarness h;
    h.frameHfovDeg = 56;  // the lens; the stored field of view says 50
    h.imageLagSec = 0.15;
    h.tickFor(5);  // the vision delay estimate settles
    h.engine->startFovCalibration();
    h.tick();
    ASSERT_EQ(h.fovEvents.size(), 1u);
    EXPECT_EQ(h.fovEvents[0].kind, FovCalibrationEvent::Kind::started);
    const double start = h.engine->simTime() - kTickSec;

    // The gesture drives the pan axis by its script.
    while (h.engine->fovCalibrationRunning()) {
        const auto expected = FovCalibrationGesture::velocityAt(h.engine->simTime() - start);
        if (expected) {
            EXPECT_NEAR(h.engine->panVelocityCommand(), *expected, 1e-9) << h.engine->simTime() - start;
        }
        h.tick();
        ASSERT_LT(h.engine->simTime() - start, 5);
    }
    EXPECT_NEAR(h.engine->simTime() - start, FovCalibrationGesture::durationSec, 2 * kTickSec);
    ASSERT_EQ(h.fovEvents.size(), 2u);
    const FovCalibrationEvent& done = h.fovEvents[1];
    ASSERT_EQ(done.kind, FovCalibrationEvent::Kind::finished) << done.reason;
    EXPECT_NEAR(done.fovDegrees, 56, 56 * 0.03);
    EXPECT_GE(done.rSquared, 0.85);
    EXPECT_DOUBLE_EQ(done.extraLagSec, h.engine->fovMeasuredExtraLagSec());
    // The frames arrive 0.1 s after capture and show the pose 0.15 s before it, about 0.06 s
    // later than the 0.2 s delay estimate allows for: the run learns that lag.
    const double expectedExtra = 0.15 + 0.108 - h.engine->liveVisionDelaySec();
    EXPECT_NEAR(done.extraLagSec, expectedExtra, 0.035);

    // The samples go to the data folder, written off the loop queue.
    const auto csv = h.temp.path() / OperatorControlEngine::fovSamplesFileName;
    EXPECT_FALSE(std::filesystem::exists(csv));
    h.fileQueue->runUntilIdle();
    const std::string text = readFile(csv);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "dTheta_deg,shift_frac,confidence,dt_s\n");
    const int rows = countLinesStartingWith(text, "") - 1;
    EXPECT_GE(rows, 20);
    EXPECT_EQ(h.countLogs("FOV cal debug — " + std::to_string(rows) + " samples"), 1);
    EXPECT_EQ(h.countLogs("CSV: " + csv.string()), 1);

    // A second run, aligned with the learned lag, measures the lens exactly.
    h.engine->startFovCalibration();
    h.tickFor(4.2);
    ASSERT_EQ(h.fovEvents.size(), 4u);
    ASSERT_EQ(h.fovEvents[3].kind, FovCalibrationEvent::Kind::finished);
    EXPECT_NEAR(h.fovEvents[3].fovDegrees, 56, 56 * 0.005);
    EXPECT_GE(h.fovEvents[3].rSquared, 0.99);
}

TEST(OperatorProceduresTest, CalibrationRefusesAndAborts)
{
    struct Case {
        const char* name;
        std::function<void(ProcedureHarness&)> arrange;
        const char* reason;
    };
    const std::vector<Case> refusals{
        {"virtual mode", [](ProcedureHarness& h) { h.engine->usingPhysicalRigBox.set(false); },
         "Requires the physical rig (virtual mode active)"},
        {"latency test first, even in virtual mode",
         [](ProcedureHarness& h) {
             h.engine->startLatencyTest();
             h.tick();
             h.engine->usingPhysicalRigBox.set(false);
         },
         "Latency step test is running — wait for it to finish"},
        {"e-stop latched",
         [](ProcedureHarness& h) {
             h.engine->enqueueLinkCommand(LinkCommand::eStop());
             h.tick(5);
         },
         "E-stop is latched — clear + resume first"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        ProcedureHarness h;
        h.tick(5);
        c.arrange(h);
        h.engine->startFovCalibration();
        h.tick();
        ASSERT_EQ(h.fovEvents.size(), 1u);
        EXPECT_EQ(h.fovEvents[0].kind, FovCalibrationEvent::Kind::failed);
        EXPECT_EQ(h.fovEvents[0].reason, c.reason);
    }

    ProcedureHarness h;
    h.tick(5);
    h.engine->startFovCalibration();
    h.engine->startFovCalibration();  // a second start while running sends nothing
    h.tick(60);
    EXPECT_EQ(h.fovEvents.size(), 1u);
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick(3);
    ASSERT_EQ(h.fovEvents.size(), 2u);
    EXPECT_EQ(h.fovEvents[1].reason, "E-stop engaged during calibration");
    EXPECT_FALSE(h.engine->fovCalibrationRunning());
    EXPECT_EQ(h.countLogs("FOV cal debug — "), 1);  // the samples of a run that ends early too

    ProcedureHarness cancelled;
    cancelled.tick(5);
    cancelled.engine->startFovCalibration();
    cancelled.tick(10);
    cancelled.engine->cancelFovCalibration();
    cancelled.tick();
    ASSERT_EQ(cancelled.fovEvents.size(), 2u);
    EXPECT_EQ(cancelled.fovEvents[1].reason, "Cancelled");
}

// On the built-in emulation the camera does not turn with the rig: the run says so, rather
// than blaming the sweep, the light or the pan calibration.
TEST(OperatorProceduresTest, CalibrationOnTheEmulationSaysThePictureCannotMove)
{
    struct Case {
        const char* name;
        bool cameraOnRig;
        bool reportBackgroundShift;
    };
    for (const Case& c : {Case{"a still picture", false, true}, Case{"no background shift", true, false}}) {
        SCOPED_TRACE(c.name);
        ProcedureHarness h;
        h.cameraOnRig = c.cameraOnRig;
        h.reportBackgroundShift = c.reportBackgroundShift;
        h.tick(5);
        h.engine->startFovCalibration();
        h.tickFor(FovCalibrationGesture::durationSec + 0.5);
        ASSERT_EQ(h.fovEvents.size(), 2u);
        EXPECT_EQ(h.fovEvents[1].kind, FovCalibrationEvent::Kind::failed);
        EXPECT_EQ(h.fovEvents[1].reason, OperatorControlEngine::fovOnEmulationReason);
    }
}

// Moving the rig by hand with tracking off, the engine notices a stored field of view that
// does not match the lens.
TEST(OperatorProceduresTest, HandJoggingRevealsAStaleFieldOfView)
{
    ProcedureHarness h;
    h.frameHfovDeg = 60;
    h.tickFor(0.5);
    for (int sweep = 0; sweep < 4 && h.fovEvents.empty(); ++sweep) {
        h.heldPanJog = sweep % 2 == 0 ? 3.0 : -3.0;
        h.tickFor(3);
    }
    ASSERT_FALSE(h.fovEvents.empty());
    EXPECT_EQ(h.fovEvents[0].kind, FovCalibrationEvent::Kind::staleFovSuspected);
    EXPECT_GT(h.fovEvents[0].measuredDeg, 50 * 1.15);
    EXPECT_LT(h.fovEvents[0].measuredDeg, 70);
    EXPECT_DOUBLE_EQ(h.fovEvents[0].storedDeg, 50);
    h.tickFor(5);
    EXPECT_EQ(h.fovEvents.size(), 1u);  // not again within 30 s

    // A lens within 10 % of the stored field of view clears the standing warning.
    h.frameHfovDeg = 51;
    for (int sweep = 0; sweep < 60 && h.fovEvents.back().kind != FovCalibrationEvent::Kind::staleFovCleared;
         ++sweep) {
        h.heldPanJog = sweep % 2 == 0 ? -3.0 : 3.0;
        h.tickFor(3);
    }
    EXPECT_EQ(h.fovEvents.back().kind, FovCalibrationEvent::Kind::staleFovCleared);
    const auto cleared = std::count_if(h.fovEvents.begin(), h.fovEvents.end(), [](const FovCalibrationEvent& e) {
        return e.kind == FovCalibrationEvent::Kind::staleFovCleared;
    });
    EXPECT_EQ(cleared, 1);
}

// Swings the rig by hand, 3 s each way, noting when the stale field-of-view warning comes and
// goes. The stored field of view is 50°; the stream estimates of this harness come out a few
// per cent above the lens it is given, and follow a new lens over some tens of seconds.
struct StaleFovWatch {
    ProcedureHarness h;
    std::vector<double> warnedAt;
    std::vector<double> clearedAt;
    size_t seen = 0;

    void swingFor(double seconds)
    {
        for (int sweep = 0; sweep * 3 < seconds; ++sweep) {
            h.heldPanJog = sweep % 2 == 0 ? 3.0 : -3.0;
            for (int i = 0; i < int(std::lround(3 / kTickSec)); ++i) {
                h.tick();
                for (; seen < h.fovEvents.size(); ++seen) {
                    if (h.fovEvents[seen].kind == FovCalibrationEvent::Kind::staleFovSuspected)
                        warnedAt.push_back(h.engine->simTime());
                    if (h.fovEvents[seen].kind == FovCalibrationEvent::Kind::staleFovCleared)
                        clearedAt.push_back(h.engine->simTime());
                }
            }
        }
    }
};

// While the estimates stay more than 15 % off, a standing warning is sent again every 30 s, not
// more often; between 10 and 15 % off they neither repeat nor clear it; within 10 % they clear it.
TEST(OperatorProceduresTest, TheStaleFieldOfViewWarningRepeatsEvery30SecondsAndHasADeadBand)
{
    StaleFovWatch wide;
    wide.h.tickFor(0.5);
    wide.h.frameHfovDeg = 60;
    wide.swingFor(75);
    ASSERT_GE(wide.warnedAt.size(), 3u);
    for (size_t i = 1; i < wide.warnedAt.size(); ++i) {
        EXPECT_GE(wide.warnedAt[i] - wide.warnedAt[i - 1], 30 - kTickSec / 2) << "warning " << i;
        EXPECT_LE(wide.warnedAt[i] - wide.warnedAt[i - 1], 33) << "warning " << i;
    }
    EXPECT_TRUE(wide.clearedAt.empty());

    StaleFovWatch band;
    band.h.tickFor(0.5);
    band.h.frameHfovDeg = 60;
    band.swingFor(12);
    ASSERT_EQ(band.warnedAt.size(), 1u);
    band.h.frameHfovDeg = 53.5;  // estimates of about 56°, 12 % off
    band.swingFor(45);           // they come down into the band
    const size_t standing = band.warnedAt.size();
    band.swingFor(60);
    EXPECT_EQ(band.warnedAt.size(), standing) << "repeated at " << band.warnedAt.back() << " s";
    EXPECT_TRUE(band.clearedAt.empty()) << "cleared at " << band.clearedAt.front() << " s";

    band.h.frameHfovDeg = 50;
    band.swingFor(60);
    EXPECT_EQ(band.clearedAt.size(), 1u);
    EXPECT_EQ(band.warnedAt.size(), standing);
}

// ---- Latency step test ----

TEST(OperatorProceduresTest, LatencyTestMeasuresTheInjectedDelays)
{
    std::map<int, LatencyTestEvent> byDelay;
    for (const int delayTicks : {1, 7}) {
        SCOPED_TRACE(delayTicks);
        EngineHarness::Setup setup;
        setup.options.emulationDelayTicks = delayTicks;
        ProcedureHarness h(setup);
        h.imageLagSec = 0.05;
        h.tickFor(1);
        h.engine->startLatencyTest();
        h.tick();
        const double start = h.engine->simTime() - kTickSec;
        std::vector<double> commands;
        while (h.engine->latencyTestRunning()) {
            commands.push_back(h.engine->panVelocityCommand());
            h.tick();
            ASSERT_LT(h.engine->simTime() - start, 5);
        }
        EXPECT_NEAR(h.engine->simTime() - start, 3.9, 2 * kTickSec);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 3.0), 48);  // 0.8 s at +3
        EXPECT_EQ(std::count(commands.begin(), commands.end(), -3.0), 48);
        ASSERT_EQ(h.latencyEvents.size(), 2u);
        const LatencyTestEvent& done = h.latencyEvents[1];
        ASSERT_EQ(done.kind, LatencyTestEvent::Kind::finished) << done.reason;
        ASSERT_TRUE(done.commandToMotorMs && done.commandToImageMs && done.hostVisionMs && done.cameraCaptureMs);
        byDelay[delayTicks] = done;

        h.fileQueue->runUntilIdle();
        const std::string csv = readFile(h.temp.path() / OperatorControlEngine::latencySamplesFileName);
        EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "type,t_s,value,frame_age_s\n");
        EXPECT_EQ(countLinesStartingWith(csv, "step,"), 2);
        EXPECT_NEAR(countLinesStartingWith(csv, "angle,"), 3.9 * 60, 2);
        EXPECT_NEAR(countLinesStartingWith(csv, "shift,"), 3.9 * 30, 3);
        EXPECT_EQ(h.countLogs("Latency step test — motor "), 1);
    }
    // Six more ticks of round trip show up as 100 ms more command-to-motor time; the frames'
    // 100 ms on the way as host vision; the picture's 50 ms lag as the camera's share, plus
    // up to one frame interval for the frame that first shows the motion.
    EXPECT_NEAR(*byDelay[7].commandToMotorMs - *byDelay[1].commandToMotorMs, 100, 17);
    for (const auto& [delay, done] : byDelay) {
        EXPECT_NEAR(*done.hostVisionMs, 100, 17) << delay;
        EXPECT_GE(*done.cameraCaptureMs, 50 - 17) << delay;
        EXPECT_LE(*done.cameraCaptureMs, 50 + 34 + 17) << delay;
    }
}

// ---- Driver supervision ----

TEST(OperatorProceduresTest, IdleDriversParkAndWakeOnActivity)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    h.engine->idleParkTimeoutSecBox.set(60.0);
    h.tickFor(59.9);
    EXPECT_TRUE(h.parkedEvents.empty());
    h.tickFor(0.2);
    EXPECT_EQ(h.parkedEvents, std::vector<bool>{true});
    EXPECT_EQ(h.countLogs("Idle 1 min — drivers parked (Track / jog / nudge / recall wakes the rig)"), 1);
    h.tick(10);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);
    h.tickFor(5);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);  // parked drivers are not re-asserted

    h.engine->rigActivityBumpBox.set(true);
    h.tick();
    EXPECT_EQ(h.parkedEvents, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.countLogs("Waking from idle park — re-enabling drivers"), 1);
    h.tickFor(1.1);
    EXPECT_EQ(h.firmware()->state(), RigState::enabled);

    // Tracking on never parks.
    h.engine->trackingEnabledBox.set(true);
    h.tickFor(70);
    EXPECT_EQ(h.parkedEvents.size(), 2u);
}

// A pan command counts as activity only above 0.5 deg/s: a held jog of exactly 0.5 still
// lets the drivers park, one of 0.51 keeps them awake.
TEST(OperatorProceduresTest, PanCommandAboveHalfADegreePerSecondIsActivity)
{
    struct Case {
        double jogDegPerSec;
        bool parks;
    };
    for (const Case c : {Case{0.5, true}, Case{-0.5, true}, Case{0.51, false}, Case{-0.51, false}}) {
        ProcedureHarness h;
        h.cameraRunning = false;
        h.engine->idleParkTimeoutSecBox.set(60.0);
        h.heldPanJog = c.jogDegPerSec;
        h.tickFor(60.2);
        EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), c.jogDegPerSec);
        EXPECT_EQ(h.parkedEvents, c.parks ? std::vector<bool>{true} : std::vector<bool>{}) << c.jogDegPerSec;
    }
}

TEST(OperatorProceduresTest, ManualRezeroHoldReleasesTheDriversUntilItEnds)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    h.tick(10);
    h.engine->manualRezeroHoldBox.set(true);
    h.tick(10);
    EXPECT_EQ(h.countLogs("Drivers RELEASED for manual re-zero"), 1);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);
    // A rig that enables itself during the hold is released again.
    h.firmware()->handle(HostCommand::enable(true));
    h.tickFor(1.2);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);

    h.engine->manualRezeroHoldBox.set(false);
    h.tick(5);
    EXPECT_EQ(h.countLogs("Manual re-zero finished — restoring driver power"), 1);
    EXPECT_EQ(h.firmware()->state(), RigState::enabled);
}

TEST(OperatorProceduresTest, LockOutKeepsTheDriversOffUntilLifted)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    h.engine->emergencyStop().lockOut();
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick(10);
    h.engine->enqueueLinkCommand(LinkCommand::clear());
    h.tickFor(3);
    EXPECT_EQ(h.firmware()->state(), RigState::disabled);
    h.engine->emergencyStop().resume();
    h.tickFor(1.05);
    EXPECT_EQ(h.firmware()->state(), RigState::enabled);
}

// ---- Jogs ----

TEST(OperatorProceduresTest, QueuedJogStepsAreLimitedAndDrivenOut)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    // With the drivers off nothing is driven yet: 12 degrees are kept as 8, and a further
    // -3 leaves 5.
    h.engine->emergencyStop().lockOut();
    h.engine->enqueueLinkCommand(LinkCommand::enable(false));
    h.tick(10);
    h.engine->manualJogStepQueueBox.withLock([](double& q) { q += 12; });
    h.tick();
    EXPECT_DOUBLE_EQ(h.engine->manualJogStepRemainingDeg(), 8);
    h.engine->manualJogStepQueueBox.withLock([](double& q) { q += -3; });
    h.tick();
    EXPECT_DOUBLE_EQ(h.engine->manualJogStepRemainingDeg(), 5);
    h.engine->emergencyStop().resume();
    h.tickFor(3);
    EXPECT_DOUBLE_EQ(h.engine->manualJogStepRemainingDeg(), 0);
    // Counted off open-loop from the commands; the rig holds each line for two ticks.
    EXPECT_NEAR(h.rigPanDeg(), 5, 0.25);

    h.engine->manualTiltJogStepQueueBox.withLock([](double& q) { q += 5; });
    h.tickFor(2);
    EXPECT_NEAR(h.rigTiltDeg(), 3, 0.25);  // a tilt step is at most 3 degrees

    // Virtual mode drops a queued step.
    h.engine->usingPhysicalRigBox.set(false);
    h.engine->manualJogStepQueueBox.withLock([](double& q) { q += 2; });
    h.tick();
    EXPECT_DOUBLE_EQ(h.engine->manualJogStepRemainingDeg(), 0);
}

// Mend: a held jog has a dead-man, and a stop or an emergency stop zeroes it.
TEST(OperatorProceduresTest, HeldJogMovesWhileRefreshedAndExpiresWithoutIt)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    h.tick(10);
    h.heldPanJog = 3.0;
    h.tickFor(1);
    EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 3.0);
    EXPECT_NEAR(h.rigPanDeg(), 3 - 3 * kTickSec, 0.1);

    h.holdJogs = false;  // the holder stops refreshing without a release
    h.tickFor(0.25);
    EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 3.0);
    h.tick(2);
    EXPECT_DOUBLE_EQ(h.engine->panVelocityCommand(), 0);
    EXPECT_DOUBLE_EQ(h.engine->manualJogVelBox.get(), 0);

    h.engine->manualJogVelBox.set(2.0);
    h.engine->manualTiltJogVelBox.set(1.0);
    h.engine->enqueueLinkCommand(LinkCommand::eStop());
    h.tick();
    EXPECT_DOUBLE_EQ(h.engine->manualJogVelBox.get(), 0);
    EXPECT_DOUBLE_EQ(h.engine->manualTiltJogVelBox.get(), 0);

    h.engine->manualJogVelBox.set(2.0);
    h.engine->stop();
    h.loopQueue->runUntilIdle();
    EXPECT_DOUBLE_EQ(h.engine->manualJogVelBox.get(), 0);
}

// ---- Recall moves ----

TEST(OperatorProceduresTest, RecallTargetsAndRatesAreKeptInRange)
{
    struct Case {
        double angle;
        double rate;
        double storedAngle;
        double storedRate;
    };
    ProcedureHarness h;
    h.cameraRunning = false;
    for (const Case c : {Case{270, 12, -90, 12}, Case{180, 0.1, 180, 0.4}, Case{-180, 100, 180, 25}}) {
        h.engine->movePanTo(c.angle, c.rate);
        h.loopQueue->runUntilIdle();
        EXPECT_DOUBLE_EQ(*h.engine->panMoveTargetDeg(), c.storedAngle) << c.angle;
        EXPECT_DOUBLE_EQ(h.engine->panMoveRateDegPerSec(), c.storedRate) << c.rate;
    }
    for (const Case c : {Case{35, 4, 20, 4}, Case{-25, 0.05, -20, 0.2}, Case{3, 50, 3, 7}}) {
        h.engine->moveTiltTo(c.angle, c.rate);
        h.loopQueue->runUntilIdle();
        EXPECT_DOUBLE_EQ(*h.engine->tiltMoveTargetDeg(), c.storedAngle) << c.angle;
        EXPECT_DOUBLE_EQ(h.engine->tiltMoveRateDegPerSec(), c.storedRate) << c.rate;
    }
    h.engine->movePanTo(std::nan(""), 12);
    h.loopQueue->runUntilIdle();
    EXPECT_DOUBLE_EQ(*h.engine->panMoveTargetDeg(), 180);

    // Mend: the rig's own tilt soft limit bounds the target.
    EngineHarness::Setup setup;
    setup.tiltLimit = 15;
    ProcedureHarness narrow(setup);
    narrow.engine->moveTiltTo(18, 4);
    narrow.loopQueue->runUntilIdle();
    EXPECT_DOUBLE_EQ(*narrow.engine->tiltMoveTargetDeg(), 15);
}

TEST(OperatorProceduresTest, RecallDrivesTheRigToTheStoredAnglesTheShortWay)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    h.engine->enqueueLinkCommand(LinkCommand::setPosition(170 * 800, 0));
    h.tick(10);
    ASSERT_NEAR(h.rigPanDeg(), 170, 1e-9);
    h.engine->movePanTo(-170, 12);
    h.engine->moveTiltTo(2, 4);
    h.loopQueue->runUntilIdle();
    double lowest = 170;
    while (h.engine->panMoveTargetDeg() || h.engine->tiltMoveTargetDeg()) {
        h.tick();
        lowest = std::min(lowest, h.rigPanDeg() > 0 ? h.rigPanDeg() : h.rigPanDeg() + 360);
        ASSERT_LT(h.engine->simTime(), 10);
    }
    EXPECT_GE(lowest, 169.9);  // through 180, not back through 0
    // Done within 0.1 degrees of the reported angle.
    EXPECT_NEAR(h.rigPanDeg(), -170, 0.15);
    EXPECT_NEAR(h.rigTiltDeg(), 2, 0.15);
    EXPECT_EQ(h.countLogs("Framing recall complete — rig at -170."), 1);
    EXPECT_EQ(h.countLogs("Tilt recall complete — rig at "), 1);

    // Tracking switched on cancels a recall without a word.
    h.engine->movePanTo(0, 12);
    h.tick(3);
    h.engine->trackingEnabledBox.set(true);
    h.tick();
    EXPECT_FALSE(h.engine->panMoveTargetDeg());
    EXPECT_EQ(h.countLogs("recall"), 2);
}

// Mend: a recall that cannot finish gives up instead of staying pending for ever (which
// would also keep the drivers from ever parking).
TEST(OperatorProceduresTest, RecallOnARigThatStaysOffGivesUp)
{
    ProcedureHarness h;
    h.cameraRunning = false;
    h.engine->idleParkTimeoutSecBox.set(60.0);
    h.engine->emergencyStop().lockOut();
    h.engine->enqueueLinkCommand(LinkCommand::enable(false));
    h.tick(10);
    h.engine->movePanTo(30, 10);  // 3 s of travel: gives up after 3 + 2 x 3 s
    h.tickFor(8.9);
    EXPECT_TRUE(h.engine->panMoveTargetDeg());
    h.tickFor(0.2);
    EXPECT_FALSE(h.engine->panMoveTargetDeg());
    EXPECT_EQ(h.countLogs("Framing recall gave up — not there in time (rig at +0.0°, 30.0° short)"), 1);
    h.tickFor(61);
    EXPECT_EQ(h.parkedEvents, std::vector<bool>{true});
}

}  // namespace
}  // namespace varn
