/*
 * Drives SimulatorModel through its setters, scenarios, profiles, recalls, step batches and
 * emulated link, and checks the state it reports, along with the angle-wrapping helper. Simulated
 * time moves in the fixture's model only when a test calls advance, so results follow from a known
 * number of ticks and not from the machine's speed. The tests of the timer, of profile storage and
 * of repeated runs build models of their own on the fixture's environment and store, some with
 * manual clocks and queues. The usual order is settings first, then ticks to let the rig, the link
 * and the loop respond, then the checks.
 */
#include "core/sim/SimulatorModel.hpp"

#include "core/base/ManualTaskQueue.hpp"
#include "core/sim/SimAngles.hpp"
#include "tests/support/MemoryProfileStore.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace varn {
namespace {

using Field = SimulatorModel::Field;

using test::MemoryProfileStore;

// The model's initialiser uses env and store, so both must stay declared above it. Members are
// built in this order and destroyed in reverse, which ends the model before the environment it was
// given.
struct Fixture : ::testing::Test {
    EmulatedRigEnvironment env;
    std::shared_ptr<MemoryProfileStore> store = std::make_shared<MemoryProfileStore>();
    std::unique_ptr<SimulatorModel> model = std::make_unique<SimulatorModel>(env, store);
    std::vector<Field> notified;

    // Records changes from this call on, so tests call it after their setup to leave the setup's
    // notifications out. Each call adds another observer; a second one would double the numbers
    // count returns.
    void watch()
    {
        model->addObserver([this](Field f) { notified.push_back(f); });
    }
    int count(Field f) const { return int(std::count(notified.begin(), notified.end(), f)); }
    void run(double seconds)
    {
        // Rounds instead of truncating: a quotient such as 0.1 s / (1/60 s) may come out just
        // under 6, and a cast alone would then lose a tick.
        const int n = int(std::lround(seconds / kTick));
        for (int i = 0; i < n; ++i) model->advance(kTick);
    }
};

using SimulatorModelTest = Fixture;

TEST_F(SimulatorModelTest, NewModel)
{
    EXPECT_EQ(model->activeScenarioID(), "pacing");
    EXPECT_EQ(model->motion(), SubjectMotion::walk);
    EXPECT_EQ(model->walkSpanDeg(), 40);
    EXPECT_EQ(model->walkPauseSec(), 1.4);
    EXPECT_TRUE(model->locked());
    ASSERT_NE(model->linkClient(), nullptr);
    EXPECT_EQ(model->linkClient(), model->backend()->client());
    EXPECT_FALSE(model->isRunning());
    // Parameters equal to the defaults do not make a profile active. A name comes from applying or
    // saving a profile, or from a reset to defaults.
    EXPECT_FALSE(model->activeProfileName().has_value());
    EXPECT_EQ(model->params(), ControlParams::defaults());
    EXPECT_EQ(model->kinematics(), Kinematics::defaults());
    EXPECT_EQ(model->scorecard(), TuningScorecard::empty());
    EXPECT_EQ(model->tuningSummary(), "deadband 0.060 \u00b7 exit 0.040 \u00b7 vMax 24 \u00b7 kP 1.00 \u00b7 kD 0.30 \u00b7 exp 1.5 "
                                      "\u00b7 floor 12% \u00b7 lead on 33%");
    // setParams takes the whole struct, so a change starts from a copy of the current one. The
    // summary keeps the 33% when lead room is switched off; just the word before it changes.
    ControlParams p = model->params();
    p.leadRoomEnabled = false;
    model->setParams(p);
    EXPECT_TRUE(model->tuningSummary().ends_with("lead off 33%"));
    // Two tunings that differ only in their deadband differ in their summaries too.
    p.deadbandEnter = 0.1;
    p.deadbandExit = 0.07;
    model->setParams(p);
    EXPECT_TRUE(model->tuningSummary().starts_with("deadband 0.100 \u00b7 exit 0.070 \u00b7 vMax 24"));
}

TEST_F(SimulatorModelTest, ChangeRules)
{
    // Gives the model a profile name to lose; the "pacing" scenario is active from construction.
    // The steps below then show which setting clears which of the two names.
    model->applyProfile(TuningProfile::defaultProfile());
    watch();

    model->setWalkSpanDeg(40);  // unchanged: silent, keeps the scenario
    EXPECT_EQ(model->activeScenarioID(), "pacing");
    EXPECT_TRUE(notified.empty());
    // The walk span belongs to the scenario and not to the profile, so only the scenario's mark
    // goes.
    model->setWalkSpanDeg(30);
    EXPECT_FALSE(model->activeScenarioID().has_value());
    EXPECT_EQ(model->activeProfileName(), "Default");

    model->applyScenario(*Scenario::find("drift"));
    // Latency is the opposite case: it is part of a profile and not of a scenario.
    model->setLatencyMs(100);
    EXPECT_EQ(model->activeScenarioID(), "drift");
    EXPECT_FALSE(model->activeProfileName().has_value());

    model->applyProfile(TuningProfile::defaultProfile());
    ControlParams p = model->params();
    // The trim travels in ControlParams but does not count towards the profile's identity, so the
    // name survives it. The vMax change made through the same setter clears the name.
    p.panTrim = 0.2;
    model->setParams(p);
    EXPECT_EQ(model->activeProfileName(), "Default");
    p.vMax = 20;
    model->setParams(p);
    EXPECT_FALSE(model->activeProfileName().has_value());

    model->applyProfile(TuningProfile::defaultProfile());
    // Sway belongs to both sides, so one change clears both names.
    model->setSwayAmplitudeDeg(1.0);
    EXPECT_FALSE(model->activeScenarioID().has_value());
    EXPECT_FALSE(model->activeProfileName().has_value());

    model->applyScenario(*Scenario::find("drift"));
    model->applyProfile(TuningProfile::defaultProfile());
    // While this flag is set, changed values leave the scenario and profile marks alone. Without
    // it the new walk speed would clear "drift", as the "custom" snapshot in StepTestAndScenarios
    // shows. It has to be switched off again by hand.
    model->setIsApplyingPreset(true);
    model->setWalkSpeedDegPerSec(1);
    model->setDetectionNoiseSigma(0.5);
    model->setIsApplyingPreset(false);
    EXPECT_EQ(model->activeScenarioID(), "drift");
    EXPECT_EQ(model->activeProfileName(), "Default");

    // The trim setter is silent on an equal value but always reaches the trim source.
    model->setPanTrim(0.5);
    // The model reports the trim as requested, while the trim source holds it limited to 0.4. Code
    // that reads one of them cannot assume the other has the same value.
    EXPECT_EQ(model->panTrim(), 0.5);
    EXPECT_EQ(model->trimSource().panTrim(), 0.4);
    notified.clear();
    model->setPanTrim(0.5);
    EXPECT_EQ(count(Field::panTrim), 0);
    EXPECT_EQ(model->trimSource().panTrim(), 0.4);

    // A NaN always counts as a change.
    model->setOcclusionCenterDeg(std::numeric_limits<double>::quiet_NaN());
    notified.clear();
    // NaN compares unequal even to itself, so a check for an equal old value cannot silence the
    // second call.
    model->setOcclusionCenterDeg(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(count(Field::occlusionCenterDeg), 1);
}

TEST_F(SimulatorModelTest, TimerAndTimeStep)
{
    ManualClock clock;
    ManualTaskQueue queue(&clock);
    SimulatorModel m(env, store, &queue, &clock);
    m.start();
    // A repeated start must leave the model running normally; the timer check below expects about
    // 30 steps in half a second after it.
    m.start();
    EXPECT_TRUE(m.isRunning());
    clock.advance(3.0);
    // tick is called by hand here because advancing the clock alone does not run the queue's
    // timer.
    m.tick();  // a 3 s gap counts as one nominal step
    EXPECT_DOUBLE_EQ(m.simTime(), kTick);
    // The model steps by whole 1/60 s steps only, however the timer's intervals fall.
    clock.advance(0.01);
    // 0.01 s is less than 1/60 s, so it is only carried over. The next 0.01 s makes 0.02 s: one
    // step, with 0.0033 s kept for later. Dropping the remainder would make the simulation run
    // slower than its clock.
    m.tick();
    EXPECT_DOUBLE_EQ(m.simTime(), kTick);
    clock.advance(0.01);
    m.tick();
    EXPECT_DOUBLE_EQ(m.simTime(), 2 * kTick);
    clock.advance(0.03);  // with the 0.0033 s left over: two steps
    m.tick();
    EXPECT_NEAR(m.simTime(), 4 * kTick, 1e-12);

    const double before = m.simTime();
    queue.advance(0.5);  // one timer: about 30 ticks of 1/60 s
    const double ticks = (m.simTime() - before) / kTick;
    // Where the timer's ticks fall against the half second can add or lose one step; the extra
    // 0.01 absorbs rounding.
    EXPECT_NEAR(ticks, 30, 1.01);

    m.stop();
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hasTimer());
    const double stopped = m.simTime();
    queue.advance(1.0);
    EXPECT_EQ(m.simTime(), stopped);
    m.start();
    // Neither the second spent stopped nor this 2 s delay before the first timer call may be
    // caught up in one burst. The check allows a quarter of a second at most.
    clock.advance(2.0);
    queue.advance(1.0 / 60.0);
    EXPECT_LE(m.simTime() - stopped, 0.25);
}

TEST_F(SimulatorModelTest, SubjectPaths)
{
    // Static: the base slews at 45 deg/s and arrives after 40 ticks.
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::staticHold);
    model->setSubjectCenterDeg(30);
    // One tick at 45 deg/s is 45 / 60 = 0.75 degrees, and 30 / 0.75 gives the 40 ticks.
    model->advance(kTick);
    EXPECT_NEAR(model->subjectBaseDeg(), 0.75, 1e-12);
    // Starts at 1 because one tick has already run. After 39 ticks the base is at 29.25, so it is
    // the next one that has to land on 30.
    for (int i = 1; i < 39; ++i) model->advance(kTick);
    EXPECT_LT(model->subjectBaseDeg(), 30);
    model->advance(kTick);
    EXPECT_NEAR(model->subjectBaseDeg(), 30, 1e-9);

    // Walk: ramps to speed in 0.4 s, stops exactly at the turning point, pauses, returns.
    model->applyScenario(*Scenario::find("stagestep"));
    // "stagestep" sets a static hold, so the walk must be chosen after it, and the scenario's own
    // subject centre is replaced as well.
    model->setMotion(SubjectMotion::walk);
    model->setSubjectCenterDeg(0);
    model->setWalkSpanDeg(28);
    model->setWalkSpeedDegPerSec(9);
    model->setWalkPauseSec(0.6);
    double maxPos = -1e9;
    bool paused = false;
    // From the centre, 28 degrees at 9 deg/s take about 3.1 s. With the speed ramps and the 0.6 s
    // pause that leaves part of the 6 s for the way back.
    for (int i = 0; i < 60 * 6; ++i) {
        model->advance(kTick);
        maxPos = std::max(maxPos, model->walkPositionDeg());
        EXPECT_LE(model->walkVelocityDegPerSec(), 9.0);
        if (model->walkPauseRemaining() > 0) paused = true;
    }
    // Compared exactly: the walk has to end on the turning point itself, and a step that ran past
    // it by a fraction would fail here.
    EXPECT_EQ(maxPos, 28);
    EXPECT_TRUE(paused);
    EXPECT_EQ(model->walkDirection(), -1);
    EXPECT_LT(model->walkPositionDeg(), 28);

    // Zero speed and span are floored, nothing divides by zero.
    model->setWalkSpeedDegPerSec(0);
    model->setWalkSpanDeg(0);
    run(1);
    EXPECT_TRUE(std::isfinite(model->walkPositionDeg()));
}

TEST_F(SimulatorModelTest, WalkLeftBeyondItsTurningPointTurnsBack)
{
    model->setSwayAmplitudeDeg(0);
    run(2);  // walking right from the centre
    ASSERT_EQ(model->walkDirection(), 1);
    model->setSubjectCenterDeg(-100);  // the right turning point is now -60, far behind the subject
    // The default span of 40 puts the turning points at -140 and -60. A subject that went on
    // walking right would move away from both for good. The second check, 30 s later, shows that
    // it stays between them after getting there.
    run(30);
    EXPECT_GE(model->walkPositionDeg(), -140 - 1e-9);
    EXPECT_LE(model->walkPositionDeg(), -60 + 1e-9);
    run(30);
    EXPECT_GE(model->walkPositionDeg(), -140 - 1e-9);
    EXPECT_LE(model->walkPositionDeg(), -60 + 1e-9);
}

TEST_F(SimulatorModelTest, Visibility)
{
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::staticHold);
    model->setOcclusionZoneEnabled(true);
    model->setOcclusionCenterDeg(0);
    model->setOcclusionHalfWidthDeg(6);
    // The zone's edge belongs to it: 6.0 is hidden and 6.01 is not. 354 wraps to -6, the opposite
    // edge, so the distance has to be measured around the circle.
    const std::pair<double, bool> cases[] = {{6.0, true}, {6.01, false}, {354, true}, {-20, false}};
    for (auto [angle, hidden] : cases) {
        model->setSubjectCenterDeg(angle);
        // Without the snap the base would slew towards the new centre at 0.75 degrees a tick, and
        // the single tick below would test an angle still near the previous case.
        model->resetSimulation();  // snaps the base onto the centre
        model->advance(kTick);
        EXPECT_EQ(model->occluded(), hidden) << angle;
        EXPECT_EQ(model->locked(), !hidden) << angle;
    }

    // With the zone off, the manual flag alone accounts for the lost lock.
    model->setOcclusionZoneEnabled(false);
    model->setManualLost(true);
    // Noise is drawn from this generator, so an unchanged state proves that no draw was made. A
    // draw here would shift every later random value of the run.
    const std::uint64_t rngBefore = model->rng().state;
    model->advance(kTick);
    EXPECT_FALSE(model->locked());
    EXPECT_EQ(model->observation().confidence, 0);
    EXPECT_EQ(model->rng().state, rngBefore);  // no noise while unlocked

    model->setManualLost(false);
    model->simulateOcclusion();
    run(0.5);
    // The duration is set anew, not added to. Of the 1.0 s, 0.5 s is left after the next run, and
    // the last run ends 1.1 s after this call. Had the two durations been summed, the subject
    // would still be hidden then.
    model->simulateOcclusion();  // restarts at the full duration
    EXPECT_EQ(model->manualOcclusionRemaining(), 1.0);
    run(0.5);
    EXPECT_TRUE(model->occluded());
    run(0.6);
    EXPECT_FALSE(model->occluded());
}

TEST_F(SimulatorModelTest, LatencyAndTelemetry)
{
    model->setLatencyMs(500);  // capped at 200 ms
    run(1);
    const double t = model->simTime();
    // The loop works on a delayed observation: at the 200 ms cap it is 12 ticks old. With zero
    // latency it gets the one made in the same tick.
    EXPECT_NEAR(model->loop().latestObservation.timestamp, t - 0.2, 1e-9);
    model->setLatencyMs(0);
    model->advance(kTick);
    EXPECT_EQ(model->loop().latestObservation, model->observation());

    // Runs for twice the 10 s that telemetry keeps, so old samples must have been dropped. The
    // span may miss 10 s by one tick, since samples arrive a tick apart.
    run(20);
    const auto& tel = model->telemetry();
    EXPECT_GE(tel.front().time, model->simTime() - 10);
    EXPECT_NEAR(tel.back().time - tel.front().time, 10, kTick + 1e-9);
}

TEST_F(SimulatorModelTest, StepTestAndScenarios)
{
    // Apply "stagestep" with the rig at 20 degrees: the subject goes to 35.
    model->rebuildRig();
    model->resetSimulation();
    model->setMotion(SubjectMotion::staticHold);
    model->setSubjectCenterDeg(20);
    // Gives the rig time to reach the subject, because the step below starts from the rig's
    // heading and not from the subject's centre.
    run(4);
    // Brings the pan angle into the signed range in which subjectCenterDeg is compared.
    const double heading = simangles::wrap180(model->backend()->panAngleDeg());
    model->applyScenario(*Scenario::find("stagestep"));
    EXPECT_EQ(model->activeScenarioID(), "stagestep");
    EXPECT_EQ(model->motion(), SubjectMotion::staticHold);
    EXPECT_DOUBLE_EQ(model->subjectCenterDeg(), heading + 15);
    // The magnitude is a fraction of half the field of view: 15 degrees out of 50 / 2 = 25 gives
    // 0.6.
    EXPECT_DOUBLE_EQ(model->stepMagnitude(), 0.6);
    // A new step discards the previous settle time at once, before any tick has run.
    EXPECT_FALSE(model->metrics().settleTime.has_value());
    run(6);
    EXPECT_TRUE(model->metrics().hasSettled);
    EXPECT_TRUE(model->scoreInput().settleTime.has_value());

    // Pillar keeps the profile marked although it switches the nudge on.
    TuningProfile noNudge = TuningProfile::defaultProfile();
    noNudge.params.nudgeEnabled = false;
    noNudge.name = "Quiet";
    model->applyProfile(noNudge);
    model->applyScenario(*Scenario::find("pillar"));
    EXPECT_TRUE(model->params().nudgeEnabled);
    EXPECT_EQ(model->activeProfileName(), "Quiet");
    EXPECT_TRUE(model->occlusionZoneEnabled());
    model->applyScenario(*Scenario::find("fastcross"));
    EXPECT_FALSE(model->occlusionZoneEnabled());
    // Leaving the pillar scenario removes its occlusion zone but does not put the nudge back as
    // the profile had it.
    EXPECT_TRUE(model->params().nudgeEnabled);

    // Snapshots name the active scenario; "b" goes to slot B.
    model->applyScenario(*Scenario::find("drift"));
    model->captureSnapshot("A");
    ASSERT_TRUE(model->snapshotA().has_value());
    EXPECT_EQ(model->snapshotA()->scenarioName, "Slow drift");
    // Changing a scenario setting clears the active scenario, which is why the next snapshot is
    // named "custom". Snapshots carry the scenario's title, not its id.
    model->setWalkSpeedDegPerSec(5);
    model->captureSnapshot("b");
    ASSERT_TRUE(model->snapshotB().has_value());
    EXPECT_EQ(model->snapshotB()->scenarioName, "custom");
    EXPECT_NE(model->snapshotA()->id, model->snapshotB()->id);
    EXPECT_EQ(Scenario::all().size(), 7u);
    // A Scenario built by hand with the same id compares equal to the one find returns.
    EXPECT_EQ(*Scenario::find("drift"), (Scenario{"drift", "", "", "", nullptr}));
}

TEST_F(SimulatorModelTest, StepBatch)
{
    model->applyScenario(*Scenario::find("stagestep"));
    run(5);
    // A count of zero starts nothing, so no batch is left running with no steps to do.
    model->startStepBatch(0);
    EXPECT_FALSE(model->stepBatchRunning());
    model->startStepBatch(3);
    EXPECT_TRUE(model->stepBatchRunning());
    model->startStepBatch(5);  // ignored while one runs
    EXPECT_EQ(model->stepBatchRemaining(), 3);
    // Each step has a dwell of 5 s, so three take 15 s, and one more second lets the batch close.
    run(16);
    EXPECT_FALSE(model->stepBatchRunning());
    EXPECT_EQ(model->stepBatchSamples(), 3);
    ASSERT_TRUE(model->stepBatchAvgSettle().has_value());
    EXPECT_GT(*model->stepBatchAvgSettle(), 0.0);
    EXPECT_LT(*model->stepBatchAvgSettle(), 4.5);

    // A reset stops a running batch without averages and keeps the snapshots.
    model->captureSnapshot("A");
    // Kept as a copy, so the comparison after the reset is with the earlier value and not with the
    // snapshot itself.
    const std::string id = model->snapshotA()->id;
    model->startStepBatch(2);
    run(1);
    model->resetSimulation();
    EXPECT_FALSE(model->stepBatchRunning());
    EXPECT_EQ(model->stepBatchRemaining(), 0);
    // The finished batch of three had an average. It must not reappear as the result of the batch
    // that was cut short.
    EXPECT_FALSE(model->stepBatchAvgSettle().has_value());
    EXPECT_EQ(model->snapshotA()->id, id);
    EXPECT_EQ(model->scorecard(), TuningScorecard::empty());
}

TEST_F(SimulatorModelTest, EStopAndClear)
{
    // The link needs some ticks to complete its handshake. The stop and the clear below are
    // likewise given half a second before the rig's status is read.
    run(1);
    EXPECT_TRUE(model->linkEnabled());
    EXPECT_TRUE(env.linkStatus().handshakeOK);
    model->eStop();
    run(0.5);
    EXPECT_TRUE(model->linkEStopped());
    EXPECT_EQ(model->linkLastEvent(), "1: E-STOP latched");
    EXPECT_TRUE(env.linkStatus().eStopped);
    model->clearLinkEStop();
    run(0.5);
    EXPECT_FALSE(model->linkEStopped());
    EXPECT_TRUE(model->linkEnabled());
    // The last event is a record, not a state: it still names the latch after the stop has been
    // cleared. Use linkEStopped to learn whether the stop is in force.
    EXPECT_EQ(model->linkLastEvent(), "1: E-STOP latched");
}

TEST_F(SimulatorModelTest, RecallThatCannotArriveIsCancelledByTheOperator)
{
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::staticHold);
    model->setSubjectCenterDeg(0);
    run(2);
    model->storeFramingSlot(0);
    ASSERT_TRUE(model->framingSlots().isOccupied(0));
    // Moves the rig away from the stored heading, so that the recall has a distance to cover and
    // cannot finish at once.
    model->setSubjectCenterDeg(30);
    run(4);

    // E-stop: the rig can no longer move, so the recall would park the subject forever.
    model->eStop();
    run(0.5);
    model->recallFramingSlot(0);
    run(3);
    ASSERT_TRUE(model->recallTargetHeadingDeg().has_value());
    // A recall works by placing the subject on the stored heading and letting the rig follow. It
    // stays pending until the rig arrives, which the latched stop prevents.
    EXPECT_NEAR(model->subjectCenterDeg(), *model->recallTargetHeadingDeg(), 1e-9);

    model->setMotion(SubjectMotion::autoSweep);  // the operator takes the subject over
    EXPECT_FALSE(model->recallTargetHeadingDeg().has_value());
    // Ticks after the cancellation show that nothing left of the recall takes the motion back.
    run(1);
    EXPECT_EQ(model->motion(), SubjectMotion::autoSweep);

    // The stop is still latched, so this recall is pending too when the scenario replaces it.
    model->recallFramingSlot(0);
    run(1);
    model->applyScenario(*Scenario::find("drift"));  // so does a scenario
    EXPECT_FALSE(model->recallTargetHeadingDeg().has_value());
    run(1);
    EXPECT_EQ(model->motion(), SubjectMotion::walk);
    EXPECT_EQ(model->activeScenarioID(), "drift");
}

TEST_F(SimulatorModelTest, RecallArrives)
{
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::staticHold);
    model->setSubjectCenterDeg(10);
    run(4);
    model->storeFramingSlot(1);
    model->setSubjectCenterDeg(-20);
    run(4);
    model->recallFramingSlot(3);  // empty: nothing happens
    EXPECT_FALSE(model->recallTargetHeadingDeg().has_value());
    // Makes the trim differ from the stored 0, or its return below would prove nothing.
    model->setPanTrim(0.2);
    model->recallFramingSlot(1);
    EXPECT_EQ(model->panTrim(), 0.0);  // the stored trim comes back
    // Too short for the rig to cover about 30 degrees, so the target must still be set.
    run(0.1);
    ASSERT_TRUE(model->recallTargetHeadingDeg().has_value());
    run(6);
    EXPECT_FALSE(model->recallTargetHeadingDeg().has_value());
    // The rig may rest anywhere inside the deadband. The default exit of 0.040 of the 25 degree
    // half frame is 1 degree, and with the extra 0.5 the heading may be 1.5 degrees off.
    EXPECT_NEAR(model->cameraHeadingDeg(), model->framingSlots().memoryAt(1)->headingDeg,
                model->params().deadbandExit * 25 + 0.5);
    EXPECT_FALSE(model->activeScenarioID().has_value());
}

TEST_F(SimulatorModelTest, RebuildKeepsHeadingAndWrapsNegative)
{
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::staticHold);
    model->setSubjectCenterDeg(-30);
    run(6);
    const double heading = simangles::wrap180(model->backend()->panAngleDeg());
    // An assert, because the comparison after the rebuild means little if the rig never got near
    // -30. A heading lost in the rebuild would show up as about 0.
    ASSERT_NEAR(heading, -30, 2);
    const auto oldClient = model->linkClient();
    model->rebuildRig();
    // A rebuild replaces the client, so a pointer fetched earlier no longer refers to the one in
    // use. Fetch it from the model again.
    EXPECT_NE(model->linkClient(), oldClient);
    run(0.2);
    EXPECT_NEAR(simangles::wrap180(model->backend()->panAngleDeg()), heading, 0.5);

    Calibration c = env.calibration();
    c.panStepsPerDegree = 400;
    env.setCalibration(c);
    // The environment holds the calibration. After this call both the kinematics and the link
    // client must have the new value, or the two would convert degrees to steps differently.
    model->calibrationChanged();
    EXPECT_EQ(model->kinematics().stepsPerDegree, 400);
    EXPECT_EQ(model->linkClient()->panStepsPerDegree(), 400);
}

TEST_F(SimulatorModelTest, Profiles)
{
    // This name differs from the built-in "News" only in case, so the model leaves the file out of
    // the user's list and one profile remains.
    store->files["NEWS.json"] = TuningProfile{"NEWS", false, ControlParams::defaults(), 1, 0, 0};
    store->files["Mine.json"] = TuningProfile{"Mine", false, ControlParams::defaults(), 2, 0, 0};
    SimulatorModel m(env, store);
    ASSERT_EQ(m.userProfiles().size(), 1u);
    EXPECT_EQ(m.userProfiles()[0].name, "Mine");

    // Saving must not carry the operator's current trim into the file: it is written as 0.
    m.setPanTrim(0.2);
    // The spaces and the line break around the name are removed before it is used for the profile
    // and for its file.
    EXPECT_TRUE(m.saveUserProfile("  Evening \n"));
    EXPECT_EQ(m.activeProfileName(), "Evening");
    ASSERT_TRUE(store->files.count("Evening.json"));
    EXPECT_EQ(store->files["Evening.json"].params.panTrim, 0.0);
    EXPECT_FALSE(store->files["Evening.json"].isBuiltIn);
    EXPECT_EQ(m.userProfiles().size(), 2u);

    // Refused names include blank ones and one with a control character. The \x01 escape ends
    // before the n because n is not a hex digit; a following letter from a to f would be read as
    // part of it.
    const char* refused[] = {"cinematic", "  ", "", "Eve\x01ning"};
    for (const char* name : refused) EXPECT_FALSE(m.saveUserProfile(name)) << name;
    EXPECT_FALSE(m.saveUserProfile(std::string(200, 'x')));
    // The name is fine here, but a latency that is not a number makes the profile itself unfit to
    // save. The value is put back afterwards so that the next refusal comes from the store.
    m.setLatencyMs(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(m.saveUserProfile("Broken"));
    m.setLatencyMs(80);
    store->failSaves = true;
    EXPECT_FALSE(m.saveUserProfile("Later"));
    EXPECT_EQ(m.activeProfileName(), std::nullopt);

    // Applying keeps the current trim; reset to defaults restores the field of view.
    m.applyProfile(store->files["Evening.json"]);
    EXPECT_EQ(m.params().panTrim, 0.2);
    Kinematics k = m.kinematics();
    k.hfovDegrees = 70;
    m.setKinematics(k);
    m.resetToDefaults();
    EXPECT_EQ(m.kinematics().hfovDegrees, 50);
    EXPECT_EQ(m.activeProfileName(), "Default");
}

// With a file queue the model never touches the store itself: every read and write runs
// when the file queue does, and its result lands when the main queue does.
TEST_F(SimulatorModelTest, ProfileFilesAreReadAndWrittenOnTheFileQueue)
{
    ManualTaskQueue main;
    auto files = std::make_shared<ManualTaskQueue>();
    store->files["Mine.json"] = TuningProfile{"Mine", false, ControlParams::defaults(), 2, 0, 0};
    // The fixture's own model has already used this store, so loads are counted from here and not
    // from zero.
    const int loadsBefore = store->loads;
    auto m = std::make_unique<SimulatorModel>(env, store, &main, nullptr, files);
    EXPECT_EQ(store->loads, loadsBefore);
    files->runUntilIdle();
    EXPECT_EQ(store->loads, loadsBefore + 1);
    // The file has been read, but the list changes only when the main queue runs.
    EXPECT_TRUE(m->userProfiles().empty());
    main.runUntilIdle();
    ASSERT_EQ(m->userProfiles().size(), 1u);

    std::vector<bool> outcomes;
    const auto done = [&outcomes](bool saved) { outcomes.push_back(saved); };
    // True here means that the save was accepted and posted, not that the file exists. The outcome
    // comes later through done, and until then the profile is not active.
    EXPECT_TRUE(m->saveUserProfile("Evening", done));
    EXPECT_EQ(store->saves, 0);
    EXPECT_EQ(m->activeProfileName(), std::nullopt);
    files->runUntilIdle();
    EXPECT_TRUE(store->files.count("Evening.json"));
    EXPECT_TRUE(outcomes.empty());
    main.runUntilIdle();
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(m->userProfiles().size(), 2u);
    EXPECT_EQ(m->activeProfileName(), "Evening");

    // Settings changed while the file was written: saved, but not named active.
    EXPECT_TRUE(m->saveUserProfile("Late", done));
    // The profile being written no longer matches the settings, so naming it active when the
    // result lands would be wrong. The file still counts as saved.
    m->setLatencyMs(140);
    files->runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(outcomes.back(), true);
    EXPECT_EQ(m->userProfiles().size(), 3u);
    EXPECT_EQ(m->activeProfileName(), std::nullopt);

    // A failed write reports false and changes nothing; a refusal posts no work.
    store->failSaves = true;
    EXPECT_TRUE(m->saveUserProfile("Never", done));
    files->runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(outcomes.back(), false);
    EXPECT_EQ(m->userProfiles().size(), 3u);
    // This fault is found before anything is posted, so the caller learns of it from the return
    // value and the file queue stays empty.
    m->setLatencyMs(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(m->saveUserProfile("Broken", done));
    EXPECT_EQ(files->pendingCount(), 0u);

    // A result for a model that is gone is dropped.
    store->failSaves = false;
    m->setLatencyMs(80);
    const std::size_t before = outcomes.size();
    EXPECT_TRUE(m->saveUserProfile("Orphan", done));
    // The write is still queued when the model goes. It is carried out all the same, but done is
    // not called, so a caller must not wait for it without limit.
    m.reset();
    files->runUntilIdle();
    main.runUntilIdle();
    EXPECT_TRUE(store->files.count("Orphan.json"));
    EXPECT_EQ(outcomes.size(), before);
}

TEST_F(SimulatorModelTest, LowHeadroomCue)
{
    // The cue reads the loop's subject-speed estimate; drive it through a fast cross.
    model->applyScenario(*Scenario::find("fastcross"));
    bool cue = false;
    for (int i = 0; i < 60 * 10; ++i) {
        model->advance(kTick);
        // All three conditions must hold, and they are compared at each tick, so the cue has to
        // rise and fall in the same tick as they do.
        const bool expected = model->params().leadRoomEnabled && model->locked() &&
                              std::abs(model->subjectSpeedDegPerSec()) >= 18;
        EXPECT_EQ(model->isLowHeadroom(), expected);
        cue = cue || expected;
    }
    // Guards the loop above, which would also pass if the speed never reached 18 and both sides
    // stayed false.
    EXPECT_TRUE(cue);
    ControlParams p = model->params();
    p.vMax = 0;
    model->setParams(p);
    EXPECT_FALSE(model->isLowHeadroom());
}

TEST_F(SimulatorModelTest, SameSeedSameRun)
{
    auto runOnce = [this](const Scenario& s, const TuningProfile& p) {
        // A new model for each run, so that the random generator, the rig and the subject start
        // from the same state both times.
        SimulatorModel m(env, store);
        m.applyScenario(s);
        m.applyProfile(p);
        std::vector<double> errors;
        for (int i = 0; i < 60 * 20; ++i) {
            m.advance(kTick);
            // Every tick's error is kept, so two runs that drift apart and end alike still count
            // as different.
            errors.push_back(m.apparentErrorX());
        }
        return std::make_tuple(m.scorecard(), m.scoreInput(), errors, m.backend()->panAngleDeg());
    };
    for (const char* id : {"pacing", "pillar", "stagestep"}) {
        const auto a = runOnce(*Scenario::find(id), TuningProfile::builtIns()[1]);
        const auto b = runOnce(*Scenario::find(id), TuningProfile::builtIns()[1]);
        // Exact equality is intended: the same operations on the same inputs give the same
        // doubles, and a tolerance would hide a stray random draw.
        EXPECT_TRUE(a == b) << id;
        // Two cards without a grade would be equal as well, so each run must have got as far as a
        // real one.
        EXPECT_NE(std::get<0>(a).grade, "\u2014") << id;
    }
}

}  // namespace
}  // namespace varn

namespace varn {
namespace {

TEST_F(SimulatorModelTest, SlipEventsFromTheRigsOverDemand)
{
    // Faster than the stepper model's 20000 steps/s (25 deg/s at 800 steps/deg): the
    // emulated rig reports over-demand during the step.
    ControlParams p = model->params();
    p.vMax = 60;
    p.aMax = 400;
    model->setParams(p);
    model->setSwayAmplitudeDeg(0);
    model->applyScenario(*Scenario::find("stagestep"));
    // Replaces the scenario's step of 15 degrees; startStepTest then begins the larger move.
    model->setStepTestAngleDeg(40);
    model->startStepTest();
    bool sawOverDemand = false;
    std::int64_t peak = 0;
    for (int i = 0; i < 60 * 3; ++i) {
        model->advance(kTick);
        sawOverDemand = sawOverDemand || model->overDemand();
        // The count covers a sliding window and can fall again, so its highest value is the one to
        // check.
        peak = std::max(peak, model->slipEventCount());
    }
    ASSERT_TRUE(sawOverDemand);
    EXPECT_GE(peak, 1);
    EXPECT_EQ(model->scorecard().score(TuningMetric::slipEvents)->rating, MetricRating::poor);
    run(11);  // every slip leaves the 10 s window
    EXPECT_EQ(model->slipEventCount(), 0);
    EXPECT_TRUE(model->slipEventTimes().empty());
}

}  // namespace
}  // namespace varn

namespace varn {
namespace {

TEST(SimAngles, WrapIntoHalfOpenRange)
{
    // The range excludes -180 and includes 180, so both half turns come out as 180. The first case
    // is the distance across the seam: 358 degrees one way is -2 the other.
    const std::pair<double, double> cases[] = {{179 - -179, -2}, {180, 180}, {-180, 180}, {540, 180},
                                               {-181, 179},      {354, -6},  {-720, 0}};
    for (auto [in, out] : cases) EXPECT_DOUBLE_EQ(simangles::wrap180(in), out) << in;
}

TEST_F(SimulatorModelTest, AutoSweepWaves)
{
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::autoSweep);
    model->setSubjectCenterDeg(0);
    model->setSweepAmplitudeDeg(25);
    model->setSweepSpeedDegPerSec(12);
    for (SweepWave wave : allSweepWaves) {
        model->setSweepWave(wave);
        // Each wave starts from phase 0; otherwise the second would begin where the first left off
        // and the expected values would not fit.
        model->resetSimulation();  // phase 0, base on the centre
        // The phase grows by speed / amplitude = 12 / 25 = 0.48 radians a second, so a cycle takes
        // about 13.09 s and a quarter of it 196 ticks.
        const double period = 2 * std::numbers::pi / 0.48;
        const int quarter = int(std::lround(period / 4 / kTick));
        double peak = -1e9;
        for (int i = 0; i < 4 * quarter; ++i) {
            model->advance(kTick);
            // The 60th tick completes the first second, when the phase must equal its rate.
            if (i == 59) {
                EXPECT_NEAR(model->sweepPhase(), 0.48, 1e-9);
            }
            peak = std::max(peak, model->subjectBaseDeg());
            const double phase = model->sweepPhase();
            double w = std::sin(phase);
            if (wave == SweepWave::triangle) {
                // u is the part of the cycle that has passed. The triangle climbs to 1 at u =
                // 0.25, falls through 0 at 0.5 to -1 at 0.75, then returns to 0.
                const double u = std::fmod(phase / (2 * std::numbers::pi), 1.0);
                w = u < 0.25 ? 4 * u : (u < 0.75 ? 2 - 4 * u : 4 * u - 4);
            }
            ASSERT_NEAR(model->subjectBaseDeg(), 25 * w, 1e-9) << sweepWaveText(wave) << " tick " << i;
        }
        // Ticks miss the exact top: after 196 of them the phase is 1.568, just under a quarter
        // cycle of 1.5708. The triangle is then about 0.045 degrees short of 25, so the tolerance
        // has little to spare.
        EXPECT_NEAR(peak, 25, 0.05) << sweepWaveText(wave);
    }
}

// A subject setting that is not a finite number would stick in the subject's state (its
// base, its sweep phase) until the next re-centre: the setters refuse it.
TEST_F(SimulatorModelTest, NonFiniteSubjectSettingsAreRefused)
{
    model->setSwayAmplitudeDeg(0);
    model->setMotion(SubjectMotion::autoSweep);
    model->setSubjectCenterDeg(10);
    model->setSweepAmplitudeDeg(20);
    model->setSweepSpeedDegPerSec(12);
    run(0.5);
    watch();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        model->setSubjectCenterDeg(bad);
        model->setSweepAmplitudeDeg(bad);
        model->setSweepSpeedDegPerSec(bad);
        EXPECT_EQ(model->subjectCenterDeg(), 10) << bad;
        EXPECT_EQ(model->sweepAmplitudeDeg(), 20) << bad;
        EXPECT_EQ(model->sweepSpeedDegPerSec(), 12) << bad;
    }
    // A refused value is silent too: observers must not be told of a change that did not happen.
    EXPECT_EQ(count(Field::subjectCenterDeg) + count(Field::sweepAmplitudeDeg) + count(Field::sweepSpeedDegPerSec), 0);

    run(1);
    EXPECT_TRUE(std::isfinite(model->sweepPhase()));
    EXPECT_TRUE(std::isfinite(model->subjectBaseDeg()));
    EXPECT_TRUE(std::isfinite(model->subjectWorldAngleDeg()));
    // The sweep goes on as if the calls had not been made. The formula holds for the sine wave a
    // new model starts with.
    EXPECT_NEAR(model->subjectBaseDeg(), 10 + 20 * std::sin(model->sweepPhase()), 1e-9);
}

TEST_F(SimulatorModelTest, AnExtremeProfileKeepsThePositionsFinite)
{
    const auto extreme = TuningProfile::decode(
        R"({"name":"wild","isBuiltIn":false,"params":{"vMax":1e308,"aMax":1e308},"latencyMs":1e308,
            "detectionNoiseSigma":1e308,"swayAmplitudeDeg":-1e308})");
    // 1e308 is still a finite double, so decode accepts it, and it does not need the fields left
    // out here. Multiplying such a value by 10 overflows to infinity, which must not reach the
    // positions.
    ASSERT_TRUE(extreme.has_value());
    model->applyProfile(*extreme);
    run(3);
    EXPECT_TRUE(std::isfinite(model->cameraHeadingDeg()));
    EXPECT_TRUE(std::isfinite(model->subjectWorldAngleDeg()));
}

}  // namespace
}  // namespace varn
