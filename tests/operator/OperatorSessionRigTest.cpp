// Operator sessions that move the rig: jogs from the pad and a MIDI dial, framing slots
// recalled with rig moves and idle parking on the built-in emulation; then a whole session
// over a pseudo-terminal whose far end runs the rig firmware, with the lines on the wire in
// the scenario's table: the restored-position prompt and its answer, the emergency stop.
#include "tests/operator/PtySession.hpp"

#include "core/base/Format.hpp"

#include <gtest/gtest.h>

namespace varn::testing {
namespace {

using Keys = OperatorModel::Keys;

// A held jog from the pad: the view writes the speed once on press and 0 on release.
std::vector<Action> holdJog(OperatorModel& m, double from, double until, double degPerSec)
{
    return {{from, [&m, degPerSec] { m.setManualPanJogVelocity(degPerSec); }},
            {until, [&m] { m.setManualPanJogVelocity(0); }}};
}

std::vector<Action> operator+(std::vector<Action> a, const std::vector<Action>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OperatorSessionRigTest, JogStoreAndRecallAFraming)
{
    SessionHarness h;
    h.cameraFeeding = false;
    OperatorModel& m = h.buildSession();
    h.play(std::vector<Action>{{0, [&] { m.start(); }},
                               {3.2, [&] { m.saveFramingSlot(1); }},
                               {6.5, [&] { m.recallFramingSlot(1); }}} +
               holdJog(m, 1, 3, 3) + holdJog(m, 3.5, 5.5, -3),
           9);
    h.expectTimeline({
        {3.2, "log: Saved framing to slot 2"},
        {6.5, "log: Recalling slot 2 — panning to "},
        {6.5, "log: Framing recall complete — rig at "},
    }, 2.5);
    ASSERT_TRUE(m.framingSlots().memoryAt(1));
    const double stored = m.framingSlots().memoryAt(1)->headingDeg;
    EXPECT_NEAR(stored, 6, 1);
    EXPECT_NEAR(h.rigPanDeg(), stored, 0.2);
}

// The engine lets a held jog expire 250 ms after its last write; the model keeps one alive
// while it is held, and drops it for good on release, emergency stop and session stop.
TEST(OperatorSessionRigTest, AHeldJogRunsUntilReleasedStoppedOrEStopped)
{
    struct Case {
        const char* name;
        std::function<std::vector<Action>(OperatorModel&)> end;  // from 3 s on
    };
    const std::vector<Case> cases = {
        {"release", [](OperatorModel& m) { return std::vector<Action>{{3, [&m] { m.setManualPanJogVelocity(0); }}}; }},
        {"e-stop, clear and resume",
         [](OperatorModel& m) {
             return std::vector<Action>{{3, [&m] { m.engageEStop(); }},
                                        {3.5, [&m] { m.clearEStop(); }},
                                        {4, [&m] { m.resumeAfterEStop(); }}};
         }},
        {"session stop and a new start",
         [](OperatorModel& m) { return std::vector<Action>{{3, [&m] { m.stop(); }}, {4, [&m] { m.start(); }}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        h.cameraFeeding = false;
        OperatorModel& m = h.buildSession();
        std::vector<Action> actions = c.end(m);
        actions.push_back({0, [&m] { m.start(); }});
        actions.push_back({1, [&m] { m.setManualPanJogVelocity(3); }});
        double atEnd = 0;
        actions.push_back({3, [&] { atEnd = h.rigPanDeg(); }});
        h.play(actions, 6);
        EXPECT_NEAR(atEnd, 6, 0.5);  // 2 s at 3°/s: the one press held for its whole length
        EXPECT_NEAR(h.rigPanDeg(), atEnd, 0.1);
        EXPECT_EQ(m.heldPanJogDegPerSec(), 0);
        EXPECT_EQ(m.controlEngine()->manualJogVelBox.get(), 0);
    }
}

TEST(OperatorSessionRigTest, AMidiDialJogsTheRigAndTheJogPadNudges)
{
    SessionHarness h;
    h.cameraFeeding = false;
    h.midi->updateMap([](MidiMap& map) {
        map.bind(MidiAction::Kind::panRigJog, MidiMessage::controlChange(0, 21, 1), JogMode::relativeTwosComplement);
        map.bind(MidiAction::Kind::panDialModeToggle, MidiMessage::noteOn(0, 64, 100), JogMode::automatic);
        return true;
    });
    h.midi->open();
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.start(); }},
            {1, [&] { h.midiIn({0xB0, 21, 4}); }},
            {2, [&] { m.nudgePan(+1); }},
            {3, [&] { h.midiIn({0x90, 64, 100}); }},
            {3.5, [&] { h.midiIn({0xB0, 21, 3}); }}},
           4);
    // 4 detents of 1/32° at the slow end of the dial, then a tap of 0.5 % of the 60° view.
    EXPECT_NEAR(h.rigPanDeg(), 4 * 0.03125 + 0.3, 0.03);
    h.expectTimeline({{3, "log: Pan dial → framing bias"}});
    EXPECT_NEAR(m.framingBias(), 0.06, 1e-9);  // the dial now moves the framing, not the rig
}

TEST(OperatorSessionRigTest, IdleParkAndWake)
{
    SessionHarness h;
    h.cameraFeeding = false;
    OperatorModel& m = h.buildSession();
    h.play({{0, [&] { m.setIdleParkMinutes(0.05); }}, {0, [&] { m.start(); }}, {5, [&] { m.nudgePan(-1); }}}, 6);
    h.expectTimeline({
        {3, "log: Idle 0 min — drivers parked (Track / jog / nudge / recall wakes the rig)"},
        {3, "rig: disabled"},
        {5, "log: Waking from idle park — re-enabling drivers"},
        {5, "rig: enabled"},
    });
    EXPECT_FALSE(m.driversParked());
    EXPECT_TRUE(h.hasLine("log: Idle"));
}

// ---- Over a pseudo-terminal ----

TEST(OperatorSessionRigTest, RestoredPositionAndEmergencyStopOverASerialRig)
{
    PtySession h;
    if (!h.rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    // The rig was last seen at pan 12°, tilt 2°; its firmware has since rebooted at zero.
    h.defaults.setDouble(Keys::panAngleDeg, 12);
    h.defaults.setDouble(Keys::tiltAngleDeg, 2);
    OperatorModel& m = h.buildSession();
    h.connection->selectTarget(RigConnectionTarget::serial(h.rig.pty.slavePath()));
    h.playBoth({{0, [&] { m.start(); }},
                {3, [&] { m.setTracking(true); }},
                {4, [&] { m.confirmRezero(); }},
                {5, [&] { m.setTracking(true); }},
                {6, [&] { m.engageEStop(); }},
                {7, [&] { m.clearEStop(); }},
                {9, [&] { m.resumeAfterEStop(); }}},
               10);
    h.expectTimeline(
        {
            {0, "log: Restored rig position: pan 12.0° (signed +12.0°), tilt +2.00° (firmware rebooted)"},
            {0, "log: Drivers RELEASED for manual re-zero"},
            {0, "wire: Z 9600 3129"},
            {0, "wire: EN 0"},
            {3, "log: Tracking unavailable — finish the rig re-zero prompt first (the motors are released)"},
            {4, "log: Manual re-zero confirmed — both axes set to 0° at the hand-turned pose; re-enabling drivers"},
            {4, "log: Manual re-zero finished — restoring driver power"},
            {4, "wire: Z 0 0"},
            {4, "wire: EN 1"},
            {5, "log: Tracking enabled"},
            {6, "log: E-STOP engaged — rig latched, tracking off"},
            {6, "wire: E"},
            {7, "log: E-STOP cleared — rig DISABLED. Press Resume (or Track) to re-enable."},
            {7, "wire: C"},
            {9, "log: Rig re-enabled — tracking resumed"},
            {9, "wire: EN 1"},
        },
        2.5);
    // Between the clear and the resume nothing powered the drivers.
    for (const auto& e : h.timeline)
        if (e.t > 7 && e.t < 9) {
            EXPECT_NE(e.line, "wire: EN 1") << h.dump();
        }
    EXPECT_FALSE(h.defaults.contains(Keys::tiltAngleDeg) && *h.defaults.doubleValue(Keys::tiltAngleDeg) == 2);
    m.stop();
    h.playBoth({}, 10.5);
    EXPECT_TRUE(h.hasLine("wire: EN 0", 10));
}

// The emergency stop is the operator's standing order: it outlives the model that took it (a
// switch to the simulator and back builds a new one). The new model shows it latched, and its
// Clear releases the rig's latch without powering the drivers; only Resume does.
TEST(OperatorSessionRigTest, TheEmergencyStopOutlivesTheModelThatTookIt)
{
    PtySession h;
    if (!h.rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    const RigConnectionTarget serial = RigConnectionTarget::serial(h.rig.pty.slavePath());
    OperatorModel* m = &h.buildSession();
    h.connection->selectTarget(serial);
    h.playBoth({{0, [&] { m->start(); }}, {2, [&] { m->keepRestoredPosition(); }}, {3, [&] { m->engageEStop(); }}},
               4);
    ASSERT_TRUE(h.hasLine("wire: E", 3)) << h.dump();
    m->stop();
    h.playBoth({}, 4.5);
    h.model.reset();

    // The next model, over the same rig.
    m = &h.buildSession();
    h.connection->selectTarget(serial);
    EXPECT_TRUE(m->eStopLatched());
    EXPECT_FALSE(m->awaitingResume());
    EXPECT_TRUE(m->controlEngine()->emergencyStop().lockedOut());
    EXPECT_TRUE(m->controlEngine()->emergencyStop().engaged());
    const size_t from = h.timeline.size();
    h.playBoth({{0, [&] { m->start(); }},
                {2, [&] { m->keepRestoredPosition(); }},
                {3, [&] { m->setTracking(true); }},
                {4, [&] { m->clearEStop(); }},
                {7, [&] { m->resumeAfterEStop(); }}},
               8);
    std::vector<SessionHarness::Entry> second(h.timeline.begin() + std::ptrdiff_t(from), h.timeline.end());
    for (const auto& e : second) {
        if (e.t < 7) {
            EXPECT_NE(e.line, "wire: EN 1") << h.dump();
        }
    }
    h.timeline = second;
    h.expectTimeline({
        {3, "log: Tracking unavailable — E-stop is latched — clear + resume first"},
        {4, "log: E-STOP cleared — rig DISABLED. Press Resume (or Track) to re-enable."},
        {4, "wire: C"},
        {7, "log: Rig re-enabled — tracking resumed"},
        {7, "wire: EN 1"},
    });
    EXPECT_EQ(h.rig.firmware->state(), RigState::enabled);
    EXPECT_FALSE(m->eStopLatched());
    EXPECT_FALSE(h.emergencyStop->lockedOut());
}

// The pose of the last second of motion is written when the session stops or the application
// quits: the next launch re-seeds a rebooted rig from where it really stood.
TEST(OperatorSessionRigTest, TheLastPoseIsWrittenAtStopAndQuit)
{
    const std::vector<std::pair<const char*, std::function<void(OperatorModel&)>>> ends = {
        {"session stop", [](OperatorModel& m) { m.stop(); }},
        {"quit", [](OperatorModel& m) { m.prepareForQuit(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        PtySession h;
        if (!h.rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        OperatorModel& m = h.sessionOnTheRig();
        h.playBoth({{2.5, [&] { m.setManualPanJogVelocity(3); }}}, 3.2);
        // The jog ends half a second after a pose write, and the session a little later: both
        // within the second in which no other write may come.
        const auto written = [&] { return h.defaults.doubleValue(Keys::panAngleDeg).value_or(0); };
        const double before = written();
        while (written() == before) h.stepBoth();
        const double writtenAt = h.elapsed();
        h.playBoth({{writtenAt + 0.5, [&] { m.setManualPanJogVelocity(0); }}}, writtenAt + 0.8);
        const double rigPan = wrapDegreesSigned(m.readoutMotion().rigPanAngleDeg);
        ASSERT_GT(std::abs(rigPan - written()), 1);
        end(m);
        EXPECT_NEAR(written(), rigPan, 1e-9);
    }
}

// A re-zero is kept: a readout built before the rig echoed the zero carries the old pose and
// must not write it back.
TEST(OperatorSessionRigTest, AReZeroIsNotUndoneByAnOlderReadout)
{
    PtySession h;
    if (!h.rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    OperatorModel& m = h.sessionOnTheRig();
    h.playBoth({{2.5, [&] { m.setManualPanJogVelocity(3); }}, {3.5, [&] { m.setManualPanJogVelocity(0); }}}, 5);
    ASSERT_GT(std::abs(*h.defaults.doubleValue(Keys::panAngleDeg)), 2);
    OperatorReadout beforeEcho;
    beforeEcho.state = m.readoutState();
    beforeEcho.motion = m.readoutMotion();
    beforeEcho.link = m.readoutLink();
    beforeEcho.traffic = m.readoutTraffic();
    beforeEcho.latency = m.readoutLatency();
    m.rezeroAxes(OperatorModel::rezeroButtonMessage);
    // The readout's hop reaches the main thread only now.
    m.applyReadout(beforeEcho);
    EXPECT_FALSE(h.defaults.contains(Keys::panAngleDeg));
    // Every pose written from here on is the zeroed one.
    while (h.elapsed() < 8) {
        h.stepBoth();
        if (const auto pan = h.defaults.doubleValue(Keys::panAngleDeg)) {
            ASSERT_LT(std::abs(*pan), 0.5) << "at " << h.elapsed() << " s\n" << h.dump();
        }
    }
    ASSERT_TRUE(h.defaults.doubleValue(Keys::panAngleDeg));
    EXPECT_NEAR(*h.defaults.doubleValue(Keys::panAngleDeg), 0, 0.05);
    EXPECT_NEAR(*h.defaults.doubleValue(Keys::tiltAngleDeg), 0, 0.05);
}

}  // namespace
}  // namespace varn::testing
