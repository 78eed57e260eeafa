// The operator's actions one by one, without a running engine: MIDI actions and the jog pad,
// framing slots, the emergency stop and the tracking switch, the restored-position answers and
// the rig pose, the live tuning file, bench clip names and a few session jobs.
#include "core/rig/MockArduinoTransport.hpp"
#include "tests/operator/ModelHarness.hpp"
#include "tests/support/HostileFiles.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace varn::testing {
namespace {

using Keys = OperatorModel::Keys;
using Kind = MidiAction::Kind;

// The step and the detent count travel separately because the two uses differ: a rig jog queues
// the step, while the same dial in framing-bias mode works from the detents and ignores the step.
MidiDispatch jog(Kind kind, double delta, int detents) { return MidiDispatch::jog(MidiAction(kind), delta, detents); }
MidiDispatch trigger(MidiAction action) { return MidiDispatch::trigger(action); }

// Sets both file times explicitly, so a test decides whether the tuning file counts as modified
// instead of depending on how fast it runs. Fractions of a second are cut off. With flags 0 a
// symbolic link is followed, so the date lands on the link's target.
void dateFile(const std::filesystem::path& path, double mtimeSec)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(mtimeSec);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Fills in just the pose and whether it came from a real rig; the other readout fields keep their
// defaults. Pass false for realRig to imitate the emulation's pose, which must not be saved.
OperatorReadout readoutAt(double panDeg, double tiltDeg, bool realRig = true)
{
    OperatorReadout r;
    r.motion.rigPanAngleDeg = panDeg;
    r.motion.rigTiltAngleDeg = tiltDeg;
    r.link.poseFromRealRig = realRig;
    return r;
}

// ---- MIDI and the jog pad ----

TEST(OperatorMidiTest, RigJogQueuesTheAcceleratedStepInPiecesOfADegree)
{
    struct Case {
        double delta;
        std::vector<double> pieces;
    };
    // A step is cut into whole degrees with the remainder last and the sign kept: 2.5 gives 1, 1,
    // 0.5 and -1.7 gives -1, -0.7. A remainder as small as 1e-10 yields no piece at all.
    for (const Case& c : {Case{0.03125, {0.03125}}, Case{2.5, {1, 1, 0.5}}, Case{-1.7, {-1, -0.7}},
                          Case{3, {1, 1, 1}}, Case{0, {}}, Case{1e-10, {}}}) {
        const std::vector<double> pieces = ManualMoves::jogStepPieces(c.delta);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.delta;
        for (size_t i = 0; i < pieces.size(); ++i) EXPECT_NEAR(pieces[i], c.pieces[i], 1e-12) << c.delta << " #" << i;

        // Each case gets its own engine, because the step queue adds up and would carry the
        // previous case's degrees into the next sum.
        ModelHarness h;
        OperatorModel& m = h.build();
        m.handleMidi(jog(Kind::panRigJog, c.delta, 1));  // one slow detent: gain 1
        double total = 0;
        for (const double piece : c.pieces) total += piece;
        // The tolerance is tighter than the smallest case: for 1e-10 the expected sum is 0, so
        // queuing the raw step instead of its pieces would fail here.
        EXPECT_NEAR(h.engine().manualJogStepQueueBox.get(), total, 1e-12) << c.delta;
        EXPECT_TRUE(h.engine().rigActivityBumpBox.get());  // raised even for a step of 0
    }
}

TEST(OperatorMidiTest, TrimJogsAndTheFramingBiasDial)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // A trim jog adds the step itself, and the bias stops at 0.4, so 0.5 from the centre ends
    // there.
    m.handleMidi(jog(Kind::panTrimJog, 0.5, 1));
    EXPECT_DOUBLE_EQ(m.framingBias(), 0.4);
    m.handleMidi(trigger(Kind::recenterTrim));
    EXPECT_DOUBLE_EQ(m.framingBias(), 0);

    m.handleMidi(trigger(Kind::panDialModeToggle));
    EXPECT_EQ(h.defaults.stringValue(Keys::panDialMode), std::optional<std::string>("framingBias"));
    // Three detents give 0.06, which is 0.02 each. The rig's step queue must stay at 0, since in
    // this mode the dial must not turn the motors.
    m.handleMidi(jog(Kind::panRigJog, 0.3125, 3));  // the binding's step is not used here
    EXPECT_NEAR(m.framingBias(), 0.06, 1e-12);
    EXPECT_EQ(h.engine().manualJogStepQueueBox.get(), 0);
    // Setting the bias directly leaves the trim source behind, and the recall brings it up to
    // 0.39. The next detent then starts there: 0.39 + 0.02 would be 0.41 and is held at 0.4.
    m.setFramingBias(0.39);
    m.handleMidi(trigger(Kind::recallSlot));  // empty slot: still copies the biases
    EXPECT_DOUBLE_EQ(m.trimSource().panTrim(), 0.39);
    m.handleMidi(jog(Kind::panRigJog, 0.03, 1));
    EXPECT_DOUBLE_EQ(m.framingBias(), 0.4);

    m.handleMidi(trigger(Kind::panDialModeToggle));
    EXPECT_EQ(m.panDialMode(), DialMode::rigJog);
    // This is the complete log so far, so it also shows that jogs, recentring and the recall of an
    // empty slot add no lines.
    EXPECT_EQ(h.logLines(), (std::vector<std::string>{"Pan dial → framing bias", "Pan dial → rig jog"}));

    // A bias set elsewhere (a stage-bar recall) is not where the next trim jog starts.
    m.handleMidi(trigger(Kind::recenterTrim));
    // The trim source still holds the 0 from recentring, so the jog of 0.02 ends at 0.02 and not
    // at 0.32.
    m.setFramingBias(0.3);
    m.handleMidi(jog(Kind::panTrimJog, 0.02, 1));
    EXPECT_DOUBLE_EQ(m.framingBias(), 0.02);

    // Five detents come with a step of -0.1, and the result is exactly -0.1: the tilt trim uses
    // the step and does not multiply it by the detents. The value must reach the engine's box as
    // well as the model.
    m.handleMidi(jog(Kind::tiltTrimJog, -0.1, -5));
    EXPECT_DOUBLE_EQ(m.tiltFramingBias(), -0.1);
    EXPECT_DOUBLE_EQ(h.engine().tiltFramingBiasBox.get(), -0.1);
}

TEST(OperatorMidiTest, OnlyTheEmergencyStopActsWhileThePromptIsOpen)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.handleRestoredPosition(RestoredPositionEvent{1, 1, 20, false, true, true});
    // Counted after the prompt has opened, so lines logged by the opening itself do not disturb
    // the comparison below.
    const size_t before = m.eventLog().size();
    m.handleMidi(trigger(Kind::trackToggle));
    m.handleMidi(jog(Kind::panRigJog, 0.5, 2));
    EXPECT_FALSE(m.trackingEnabled());
    EXPECT_EQ(h.engine().manualJogStepQueueBox.get(), 0);
    // Two actions were ignored but one line is added, so a dial turned during the prompt does not
    // flood the log.
    ASSERT_EQ(m.eventLog().size(), before + 1);
    EXPECT_EQ(h.lastLog(), "MIDI ignored while the rig is released for the manual re-zero (E-STOP still works)");
    m.handleMidi(trigger(Kind::eStop));
    EXPECT_EQ(h.lastLog(), "E-STOP engaged — rig latched, tracking off");
    // The flight events still record the ignored actions, including the jog's step and detents, so
    // what was pressed can be traced even when nothing moved.
    const auto events = h.flightEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "midi: MIDI trackToggle"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "midi: MIDI jog panRigJog Δ0.5000 (2 detents)"), events.end());
}

TEST(OperatorMidiTest, JogPad)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    OperatorControlEngine& e = h.engine();
    struct Case {
        std::function<void()> press;
        std::function<double()> cell;
        double expected;
    };
    // Velocities are limited per axis: 5 becomes 3 for pan and -9 becomes -2 for tilt. The NaN
    // case runs after the first one on the same engine, so it shows that NaN overwrites the
    // earlier 3 with 0 instead of leaving the rig turning.
    const std::vector<Case> cases = {
        {[&] { m.setManualPanJogVelocity(5); }, [&] { return e.manualJogVelBox.get(); }, 3},
        {[&] { m.setManualTiltJogVelocity(-9); }, [&] { return e.manualTiltJogVelBox.get(); }, -2},
        {[&] { m.setManualPanJogVelocity(std::nan("")); }, [&] { return e.manualJogVelBox.get(); }, 0},
        {[&] { m.nudgePan(1); }, [&] { return e.manualJogStepQueueBox.get(); }, 0.3},
        {[&] { m.nudgeTilt(1); }, [&] { return e.manualTiltJogStepQueueBox.get(); }, 0.16875},
    };
    for (const Case& c : cases) {
        // The engine is shared by all the cases, so the flag has to be lowered first or an earlier
        // press would satisfy the check.
        e.rigActivityBumpBox.set(false);
        c.press();
        EXPECT_NEAR(c.cell(), c.expected, 1e-12);
        EXPECT_TRUE(e.rigActivityBumpBox.get());
    }
}

// ---- Framing slots ----

TEST(OperatorFramingTest, StoreAndRecall)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    // Both angles are normalised when stored: a pan of 350 wraps to a heading of -10, and a tilt
    // of 25 is held at 20.
    m.applyReadout(readoutAt(350, 25));
    m.setFramingBias(0.1);
    m.saveFramingSlot(0);
    ASSERT_TRUE(m.framingSlots().memoryAt(0));
    EXPECT_DOUBLE_EQ(m.framingSlots().memoryAt(0)->headingDeg, -10);
    EXPECT_DOUBLE_EQ(m.framingSlots().memoryAt(0)->tiltDeg, 20);
    // The saved JSON must read back equal to the slots in memory, or a restart would lose part of
    // a slot.
    EXPECT_EQ(FramingSlots::fromJson(*h.defaults.value(Keys::framingSlots)), m.framingSlots());
    EXPECT_EQ(h.lastLog(), "Saved framing to slot 1");

    m.renameFramingSlot("  Wide ", 0);
    // The bias is moved away from the stored 0.1 so that the later recall has something visible to
    // restore, and the activity flag is lowered so that the empty recall can be seen not to raise
    // it.
    m.setFramingBias(0);
    h.engine().rigActivityBumpBox.set(false);
    m.recallFramingSlot(2);  // empty: nothing at all
    EXPECT_FALSE(h.engine().rigActivityBumpBox.get());

    // While tracking steers the rig, a recall restores the bias but not the position. With
    // tracking off it also pans and tilts, and on the virtual rig the log names no move.
    m.setTracking(true);
    m.recallFramingSlot(0);
    EXPECT_DOUBLE_EQ(m.framingBias(), 0.1);
    EXPECT_EQ(h.lastLog(), "Recalled 'Wide' bias — stop tracking to recall the position");
    m.setTracking(false);
    m.recallFramingSlot(0);
    EXPECT_EQ(h.lastLog(), "Recalling 'Wide' — panning to -10.0°, tilting to +20.0°");
    m.setUsingPhysicalRig(false);
    m.recallFramingSlot(0);
    EXPECT_EQ(h.lastLog(), "Recalled 'Wide'");

    m.clearFramingSlot(0);
    EXPECT_EQ(h.lastLog(), "Cleared 'Wide'");
    // After the clear, saving logs the same line as the very first save, before the slot was
    // named: the name 'Wide' went with the contents.
    m.saveFramingSlot(0);
    EXPECT_EQ(h.lastLog(), "Saved framing to slot 1");
}

TEST(OperatorFramingTest, AddingAndRemovingSlotsStayWithinOneToEight)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    for (int i = 0; i < 6; ++i) m.addFramingSlot();
    EXPECT_EQ(m.framingSlots().count(), 8);
    EXPECT_EQ(h.lastLog(), "Added framing slot 8");
    const size_t lines = m.eventLog().size();
    // Ten removals at index 0 take the count from 8 down to 1, so seven succeed and log a line.
    // The last three are refused silently, because one slot must remain.
    for (int i = 0; i < 10; ++i) m.removeFramingSlot(0);
    EXPECT_EQ(m.framingSlots().count(), 1);
    EXPECT_EQ(m.eventLog().size(), lines + 7);
    EXPECT_EQ(h.lastLog(), "Removed framing slot 1");
}

// ---- Emergency stop and tracking ----

TEST(OperatorEStopTest, Transitions)
{
    using LC = LinkCommand;
    // Commands and log lines are compared whole and in order, so a surplus command fails a case
    // just as a missing one does.
    struct Case {
        std::string name;
        std::vector<std::function<void(OperatorModel&)>> steps;
        std::vector<LC> commands;
        bool lockedOut;
        bool tracking;
        std::vector<std::string> lines;
    };
    const auto engage = [](OperatorModel& m) { m.engageEStop(); };
    const auto clear = [](OperatorModel& m) { m.clearEStop(); };
    const auto resume = [](OperatorModel& m) { m.resumeAfterEStop(); };
    const auto track = [](OperatorModel& m) { m.setTracking(true); };
    const auto untrack = [](OperatorModel& m) { m.setTracking(false); };
    const std::string engaged = "E-STOP engaged — rig latched, tracking off";
    const std::string cleared = "E-STOP cleared — rig DISABLED. Press Resume (or Track) to re-enable.";
    const std::string resumed = "Rig re-enabled — tracking resumed";
    const std::string refused = "Tracking unavailable — E-stop is latched — clear + resume first";
    // Track after a clear acts as the resume, with the same commands and log. A second Track
    // queues another enable but logs nothing new. A clear with no stop before it still leaves the
    // rig waiting for a resume, so the Track that follows logs the resume line.
    const std::vector<Case> cases = {
        {"engage, track", {engage, track}, {LC::eStop()}, true, false, {engaged, refused}},
        {"engage, clear, track", {engage, clear, track}, {LC::eStop(), LC::clear(), LC::enable(true)}, false, true,
         {engaged, cleared, resumed}},
        {"engage, clear, resume", {engage, clear, resume}, {LC::eStop(), LC::clear(), LC::enable(true)}, false, true,
         {engaged, cleared, resumed}},
        {"resume without clear", {engage, resume}, {LC::eStop()}, true, false, {engaged}},
        {"track twice", {track, track}, {LC::enable(true), LC::enable(true)}, false, true, {"Tracking enabled"}},
        {"off when off", {untrack}, {}, false, false, {}},
        {"clear while normal", {clear, track}, {LC::clear(), LC::enable(true)}, false, true, {cleared, resumed}},
    };
    for (const Case& c : cases) {
        // No engine tick runs in these cases, so every command queued by the steps is still
        // pending when it is compared.
        ModelHarness h;
        OperatorModel& m = h.build();
        for (const auto& step : c.steps) step(m);
        EXPECT_EQ(h.pendingCommands(), c.commands) << c.name;
        EXPECT_EQ(h.engine().emergencyStop().lockedOut(), c.lockedOut) << c.name;
        EXPECT_EQ(m.trackingEnabled(), c.tracking) << c.name;
        EXPECT_EQ(h.logLines(), c.lines) << c.name;
    }
}

TEST(OperatorEStopTest, ClearDropsAnEnableQueuedBeforeIt)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.setTracking(true);  // queues an enable the engine has not sent yet
    m.engageEStop();
    m.clearEStop();
    EXPECT_TRUE(m.awaitingResume());
    // The engine's next ticks send the stop and the clear; the lock-out holds the enable at the
    // gate, so it never reaches the rig.
    for (int i = 1; i <= 30; ++i) h.engine().tickAt(i / 60.0);
    // The emulated firmware is reached through the link's transport. The cast gives null for any
    // other transport, hence the assertion before it is used.
    const auto rig = std::dynamic_pointer_cast<MockArduinoTransport>(h.engine().linkClient()->transport());
    ASSERT_TRUE(rig);
    // Disabled is the state a clear leaves behind. Had the early enable got through after it, the
    // drivers would be powered without anyone pressing Resume.
    EXPECT_EQ(rig->firmware().state(), RigState::disabled);
    EXPECT_EQ(h.engine().linkClient()->pendingAttempts(HostCommand::enable(true)), 0);
}

// The MIDI controller's stop engages the shared latch on the MIDI thread at once, ahead of a
// Track pressed just before it and still queued for the main thread. That Track, handled
// after the stop landed, does not resume it (a resume once cleared the whole latch, the new
// stop with it), and nothing reaches the rig but the stop.
TEST(OperatorEStopTest, AMidiStopOutlivesATrackQueuedBeforeIt)
{
    ModelHarness h;
    h.midiService->addSource(11, 501, "Knob Box");
    // The notes bound here, 60 for the stop and 61 for Track on channel 0, are the ones delivered
    // below with status byte 0x90. The update succeeds only if both bindings do.
    h.midi->updateMap([](MidiMap& map) {
        return map.bind(Kind::eStop, MidiMessage::noteOn(0, 60, 100), JogMode::automatic) &&
               map.bind(Kind::trackToggle, MidiMessage::noteOn(0, 61, 100), JogMode::automatic);
    });
    h.midi->open();
    OperatorModel& m = h.build();
    m.start();
    // The time is kept outside the lambda and captured by reference, so each batch of ticks
    // carries on from the last and the engine's clock does not jump back.
    double t = 0;
    auto tick = [&](int count) {
        for (int i = 0; i < count; ++i) h.engine().tickAt(t += 1 / 60.0);
    };
    // Brings the rig to the state in which a Track would normally resume it: stopped, cleared and
    // waiting. Without this the Track below would have nothing to resume and the test would prove
    // nothing.
    m.engageEStop();
    m.clearEStop();
    tick(30);
    ASSERT_TRUE(m.awaitingResume());
    const auto rig = std::dynamic_pointer_cast<MockArduinoTransport>(h.engine().linkClient()->transport());
    ASSERT_TRUE(rig);
    ASSERT_EQ(rig->firmware().state(), RigState::disabled);

    h.midiService->deliver({{0x90, 61, 100}});  // Track, queued for the main thread
    // The two flags start out opposite to what is expected, so the checks fail if the posted probe
    // never runs.
    struct Seen {
        bool engaged = false;
        bool tracking = true;
        std::vector<LinkCommand> queued;
    } afterTrack;
    // Posted between the two MIDI messages, so the main queue runs the Track, then this probe,
    // then the stop's own event. The snapshot is taken before the tick, while the queued commands
    // are still there to be seen.
    h.queue->post([&] {
        afterTrack = {h.emergencyStop->engaged(), m.trackingEnabled(), h.pendingCommands()};
        tick(1);  // an engine tick between the Track and the stop's own event on the main thread
    });
    h.midiService->deliver({{0x90, 60, 100}});  // the stop: engaged here, on the MIDI thread
    // Checked before the main queue runs, which shows that the latch was set during delivery and
    // did not wait for the main thread.
    ASSERT_TRUE(h.emergencyStop->engaged());
    h.queue->runUntilIdle();

    EXPECT_TRUE(afterTrack.engaged);
    EXPECT_FALSE(afterTrack.tracking);
    // The stop is the sole command queued at this point: the late Track added neither a clear nor
    // an enable.
    EXPECT_EQ(afterTrack.queued, std::vector<LinkCommand>{LinkCommand::eStop()});
    // Half a second of ticks gives a wrongly queued enable time to reach the emulated firmware
    // before its state is checked.
    tick(30);
    EXPECT_TRUE(h.emergencyStop->engaged());
    EXPECT_TRUE(h.emergencyStop->lockedOut());
    EXPECT_FALSE(m.awaitingResume());
    EXPECT_FALSE(m.trackingEnabled());
    EXPECT_EQ(rig->firmware().state(), RigState::estopped);
    EXPECT_EQ(h.engine().linkClient()->pendingAttempts(HostCommand::enable(true)), 0);
    EXPECT_EQ(h.lastLog(), "E-STOP engaged — rig latched, tracking off");
}

TEST(OperatorEStopTest, TrackIsRefusedWhileThePromptIsOpen)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.engageEStop();
    m.clearEStop();
    m.handleRestoredPosition(RestoredPositionEvent{3, 0, 20, false, true, true});
    m.setTracking(true);
    EXPECT_FALSE(m.trackingEnabled());
    // The refused Track must not use up the pending resume: the operator still has to resume once
    // the prompt is answered.
    EXPECT_TRUE(m.awaitingResume());
    EXPECT_EQ(h.lastLog(), "Tracking unavailable — finish the rig re-zero prompt first (the motors are released)");
}

// ---- Restored position and the rig pose ----

TEST(OperatorRestoreTest, PromptAnswers)
{
    struct Case {
        std::string name;
        bool physical;
        std::function<void(OperatorModel&)> answer;
        bool zeroed;
        std::optional<std::string> line;
    };
    const std::string confirmed =
        "Manual re-zero confirmed — both axes set to 0° at the hand-turned pose; re-enabling drivers";
    const std::vector<Case> cases = {
        {"confirm", true, [](OperatorModel& m) { m.confirmRezero(); }, true, confirmed},
        {"keep", true, [](OperatorModel& m) { m.keepRestoredPosition(); }, false,
         "Kept the restored rig position (not re-zeroed) — re-enabling drivers"},
        {"confirm on the virtual rig", false, [](OperatorModel& m) { m.confirmRezero(); }, false, std::nullopt},
        {"session stop", true, [](OperatorModel& m) { m.stop(); }, false, std::nullopt},
    };
    for (const Case& c : cases) {
        ModelHarness h;
        // Saved angles are planted before the model is built. A confirmed re-zero must delete
        // them, as they describe the old zero, while every other answer must leave them alone.
        h.defaults.setDouble(Keys::panAngleDeg, 30);
        h.defaults.setDouble(Keys::tiltAngleDeg, 1);
        OperatorModel& m = h.build();
        m.setUsingPhysicalRig(c.physical);
        m.handleRestoredPosition(RestoredPositionEvent{30, 1, 20, false, true, true});
        const size_t lines = m.eventLog().size();
        c.answer(m);
        // Whatever the answer, even a session stop, the prompt closes and the hold on the rig is
        // released; a hold left set would outlive its prompt.
        EXPECT_FALSE(m.restorePrompt()) << c.name;
        EXPECT_FALSE(h.engine().manualRezeroHoldBox.get()) << c.name;
        // A confirmed re-zero queues exactly one command. Keeping the position, or confirming on
        // the virtual rig, queues none.
        EXPECT_EQ(h.pendingCommands().size(), c.zeroed ? 1u : 0u) << c.name;
        EXPECT_EQ(h.defaults.contains(Keys::panAngleDeg), !c.zeroed) << c.name;
        EXPECT_EQ(m.eventLog().size(), lines + (c.line ? 1 : 0)) << c.name;
        if (c.line) {
            EXPECT_EQ(h.lastLog(), *c.line) << c.name;
        }
    }

    // A fresh model that never had a prompt: late or repeated answers must neither zero the rig
    // nor write to the log.
    ModelHarness h;
    OperatorModel& m = h.build();
    m.confirmRezero();  // no prompt: nothing
    m.keepRestoredPosition();
    EXPECT_TRUE(h.pendingCommands().empty());
    EXPECT_TRUE(m.eventLog().empty());
}

TEST(OperatorRestoreTest, RigPoseIsSavedAtMostOnceASecondAfterARealChange)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    int writes = 0;
    // Writes of the timestamp key stand for pose saves: the comparison adds 1 for that key and 0
    // for any other.
    h.defaults.addObserver([&](const std::string& key) { writes += key == Keys::angleTimestamp; });
    struct Step {
        double afterSec;
        OperatorReadout readout;
        int writesSoFar;
    };
    // The pose -179.5 arrives 0.5, 0.8 and 1.0 seconds after the last write and is saved on the
    // third arrival. It has not changed since the first, so the comparison has to be with the
    // saved pose, not with the previous readout, or a change made within the second would be lost.
    const std::vector<Step> steps = {
        {0, readoutAt(10, 0, false), 0},   // the emulation's pose: never saved
        {0, readoutAt(179.98, 1), 1},      // first real pose
        {1.0 / 12, readoutAt(179.98, 1), 1},
        {2, readoutAt(-179.99, 1), 1},     // 0.03° across the wrap: no change
        {0.5, readoutAt(-179.93, 1), 2},   // 0.06°: a change
        {0.5, readoutAt(-179.5, 1), 2},    // within a second of the last write
        {0.3, readoutAt(-179.5, 1), 2},
        {0.2, readoutAt(-179.5, 1), 3},    // a second after the last write
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        h.clock.advance(steps[i].afterSec);
        m.applyReadout(steps[i].readout);
        EXPECT_EQ(writes, steps[i].writesSoFar) << "step " << i;
    }
    EXPECT_DOUBLE_EQ(*h.defaults.doubleValue(Keys::panAngleDeg), -179.5);
}

// ---- Live tuning file ----

TEST(OperatorTuningFileTest, AppliedOncePerModification)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    const auto file = h.parts.tuningInputPath;
    const auto write = [&](const std::string& text, double mtime) {
        // The temporary stream closes at the end of this statement. That has to happen before the
        // file is dated, since a later flush would replace the chosen date with the current time.
        std::ofstream(file, std::ios::trunc) << text;
        dateFile(file, mtime);
        m.pollTuningInput();
        h.queue->runUntilIdle();  // the read on the file queue, then its result on the main one
    };
    // Values are brought into range before use: an smQ of 50 becomes 30, and any non-zero
    // estimator, even 0.0001, switches it on and is logged as 1.
    write(R"({"smQ": 50, "feelSmooth": 0.3, "estimator": 0.0001})", 1.7e9);
    EXPECT_EQ(h.lastLog(), "Live tuning applied — estimator=1, smQ=30.00, feelSmooth=0.300");
    EXPECT_DOUBLE_EQ(m.smoothness(), 0.3);
    EXPECT_DOUBLE_EQ(m.smQ(), 30);  // the file wins over the feel mapping's smQ
    EXPECT_DOUBLE_EQ(h.engine().smoothConfigBox.get().q, 30);
    EXPECT_TRUE(h.engine().estimatorConfigBox.get().on);
    // A value from the file is queued for saving like one set by hand.
    EXPECT_EQ(m.pendingPersistence().count(Keys::smoothness), 1u);
    const size_t lines = m.eventLog().size();

    m.pollTuningInput();  // unchanged
    h.queue->runUntilIdle();
    EXPECT_EQ(m.eventLog().size(), lines);
    write(R"({"smQ": 50, "feelSmooth": 0.3, "estimator": 0.0001})", 1.7e9 + 5);  // same text, new date
    EXPECT_EQ(m.eventLog().size(), lines + 1);
    // A poll that finds no file must not forget the last date handled; otherwise the same file put
    // back would be applied a second time.
    std::filesystem::remove(file);
    m.pollTuningInput();
    h.queue->runUntilIdle();
    write(R"({"smQ": 50, "feelSmooth": 0.3, "estimator": 0.0001})", 1.7e9 + 5);  // back with its old date
    EXPECT_EQ(m.eventLog().size(), lines + 1);
    // An unknown key, a string where a number belongs and a null are each skipped, and with
    // nothing left to apply no line is logged.
    write(R"({"colour": 2, "gate": "wide", "smooth": null})", 1.7e9 + 9);  // nothing usable: silent
    EXPECT_EQ(m.eventLog().size(), lines + 1);
    write("[1, 2]", 1.7e9 + 10);
    EXPECT_EQ(h.lastLog(), "Live tuning file ignored — it is not a JSON object: " + file.string());
    m.pollTuningInput();
    h.queue->runUntilIdle();
    EXPECT_EQ(m.eventLog().size(), lines + 2);  // reported once
}

TEST(OperatorTuningFileTest, ReadOffTheMainQueueAndLargeFilesRefusedUnread)
{
    ModelHarness h;
    // A file queue of its own lets the test step the reading and the applying separately. It has
    // to be in place before the model is built.
    auto files = std::make_shared<ManualTaskQueue>();
    h.parts.fileQueue = files;
    OperatorModel& m = h.build();
    // Clears out work queued while building, so that the count of 1 below stands for the tuning
    // read alone.
    files->runUntilIdle();
    const auto file = h.parts.tuningInputPath;
    std::ofstream(file) << R"({"gate": 0.2})";
    dateFile(file, 1.7e9);
    m.pollTuningInput();
    // Running the main queue first shows that the poll merely hands the read over. The gate of 0.2
    // in the file is limited to 0.06, the value watched for below.
    h.queue->runUntilIdle();
    EXPECT_NE(m.ffGate(), 0.06);  // the main queue did not read it
    EXPECT_EQ(files->runUntilIdle(), 1);
    EXPECT_NE(m.ffGate(), 0.06);  // the reader hands the values back ...
    h.queue->runUntilIdle();
    EXPECT_DOUBLE_EQ(m.ffGate(), 0.06);  // ... and the main queue applies them

    const std::string ignoredLarge = "Live tuning file ignored — it is larger than 64 KB: " + file.string();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::optional<std::string> log;  // the line it adds, if any
        bool read;                       // whether anything is read
    };
    // Size is judged on a link's target, not on the link. Pipes and folders are passed over
    // silently, and opening a pipe without a writer would block the reader. The nested file is
    // under 64 KB, so it is read and then refused by the parser, whose depth must not exhaust the
    // stack.
    const Case cases[] = {
        {"100 MB", [](const auto& f) { test::makeSparseFile(f, off_t(100) << 20); }, ignoredLarge, false},
        {"a link to 1 GiB",
         [&](const auto& f) {
             // A sparse file has the full size without its data being written, so the test stays
             // quick and needs little disk space.
             test::makeSparseFile(h.temp.path() / "big", off_t(1) << 30);
             std::filesystem::create_symlink(h.temp.path() / "big", f);
         },
         ignoredLarge, false},
        {"a pipe", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, std::nullopt, false},
        {"a folder", [](const auto& f) { std::filesystem::create_directory(f); }, std::nullopt, false},
        {"60 KB nested 30k deep", [](const auto& f) { std::ofstream(f) << test::nestedArrays(30'000); },
         "Live tuning file ignored — it is not a JSON object: " + file.string(), true},
    };
    // Starts later than the first file's date and grows by 10 seconds per case, so each file
    // counts as a new modification.
    double mtime = 1.8e9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path may hold a file, a link, a pipe or a folder from the case before. Removing a
        // link leaves its target, so the big file is deleted separately.
        std::filesystem::remove_all(file);
        std::filesystem::remove_all(h.temp.path() / "big");
        c.make(file);
        dateFile(file, mtime += 10);
        const size_t lines = m.eventLog().size();
        m.pollTuningInput();
        // The refusal comes before anything reaches the file queue: oversized files, pipes and
        // folders cost no read.
        EXPECT_EQ(files->runUntilIdle(), c.read ? 1 : 0);
        h.queue->runUntilIdle();
        EXPECT_EQ(m.eventLog().size(), lines + (c.log ? 1 : 0));
        if (c.log) {
            EXPECT_EQ(h.lastLog(), *c.log);
        }
        m.pollTuningInput();  // reported once, not again until the file changes
        EXPECT_EQ(files->runUntilIdle(), 0);
        EXPECT_EQ(m.eventLog().size(), lines + (c.log ? 1 : 0));
    }
    EXPECT_DOUBLE_EQ(m.ffGate(), 0.06);

    // Grown past the limit between the check and the read: read no further than the limit.
    test::makeSparseFile(h.temp.path() / "grown", off_t(100) << 20);
    // Calls the reader directly, past the size check made by the poll, to show that the reader
    // enforces the limit itself.
    EXPECT_EQ(LiveTuningRead::from(h.temp.path() / "grown").ignoredBecause, LiveTuningInput::tooLargeReason);
}

// ---- Bench clips and session jobs ----

TEST(OperatorClipTest, ScenarioIdFromACustomLabel)
{
    struct Case {
        std::string scenario;
        std::string label;
        std::string id;
    };
    // The label matters only for the custom scenario. Runs of spaces and punctuation become one
    // dash and none is left at the ends, so "  Stage left -- take #2! " gives "Stage-left-take-2".
    // Letters such as ü survive, and a label with nothing usable falls back to "custom".
    for (const Case& c : {Case{"S1-still-subject", "ignored", "S1-still-subject"},
                          Case{"custom", "  Stage left -- take #2! ", "Stage-left-take-2"},
                          Case{"custom", "?!. --", "custom"}, Case{"custom", "", "custom"},
                          Case{"custom", "Bühne 2", "Bühne-2"}}) {
        EXPECT_EQ(OperatorModel::clipScenarioId(c.scenario, c.label), c.id) << c.label;
    }
}

TEST(OperatorClipTest, StartsOnceAndNoticesASilentSelfStop)
{
    ModelHarness h;
    OperatorModel& m = h.build();
    m.startClipRecording();
    const auto folder = m.lastClipDirectory();
    // Time passes between the two starts so that a folder named by the time would come out
    // different if a second recording did begin.
    h.clock.advance(2);
    m.startClipRecording();
    EXPECT_EQ(m.lastClipDirectory(), folder);
    // Stops the recorder behind the model's back. The model finds out at its next state update
    // and, having no reason to report, adds no line.
    h.clips->stop();  // stops without a reason, as if by itself
    const size_t lines = m.eventLog().size();
    m.updateClipState();
    EXPECT_FALSE(m.isRecordingClip());
    EXPECT_FALSE(m.clipStoppedReason());
    EXPECT_EQ(m.eventLog().size(), lines);
    h.queue->runUntilIdle();
}

// A clip the last run was recording when it died is pointed out in the event log once, and kept.
TEST(OperatorClipTest, AClipTheLastRunNeverFinishedIsPointedOutOnceAtStart)
{
    ModelHarness h;
    // Recreates what an interrupted run leaves: a movie beside the recording marker. It must exist
    // before the model is built, because leftovers are looked for at start.
    const auto folder = h.temp.path() / "clips" / "S1-20250101-000000";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "clip.mov") << "movie";
    // Opening the stream is enough to create the marker; it may be empty.
    std::ofstream(folder / ClipRecorder::kRecordingMarker);
    OperatorModel& m = h.build();
    h.queue->runUntilIdle();
    const std::string line = "Bench clip did not finish recording — " + folder.string() +
                             " (kept; it plays up to where the recording stopped)";
    const auto first = h.logLines();
    EXPECT_EQ(std::count(first.begin(), first.end(), line), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "clip.mov"));

    // Pointed out once: the next start says nothing more about it.
    m.stop();
    // The new model is built on the same harness and so sees the same clip folder. The first
    // start's line is absent from its log, so a count of 0 means the clip was not reported again.
    h.model.reset();
    h.build();
    h.queue->runUntilIdle();
    const auto lines = h.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0);
}

TEST(OperatorSessionJobsTest, TheTraceCapEndsTheTraceAtExactly512MiB)
{
    // One byte below the cap the trace must go on, and at the cap it must stop, which pins the
    // comparison to "at least".
    for (const uint64_t size : {LoopTelemetryRecorder::kCapBytes - 1, LoopTelemetryRecorder::kCapBytes}) {
        ModelHarness h;
        OperatorModel& m = h.build();
        m.start();
        m.toggleLoopTrace();
        // Lets the queued work create the trace file; resizing a file that does not exist would
        // throw.
        h.queue->advance(0.05);
        std::filesystem::resize_file(m.telemetryTracePath(), size);
        m.enforceTraceCap();
        EXPECT_EQ(m.isRecordingTelemetry(), size < LoopTelemetryRecorder::kCapBytes) << size;
        if (size == LoopTelemetryRecorder::kCapBytes) {
            EXPECT_EQ(h.lastLog(), "Loop trace recording stopped — reached the 512 MB cap");
        }
        // The recorder is stopped and its queue drained before the file is removed, so no late
        // write touches it.
        m.stop();
        h.queue->runUntilIdle();
        std::filesystem::remove(m.telemetryTracePath());
    }
}

}  // namespace
}  // namespace varn::testing
