// The tracking start bar and the emergency-stop control: their looks as tables, and their
// presses going to the model's operations with the state read at the time of the press.
#include "tests/ui_operator/OperatorUiFixture.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/EStopControl.hpp"
#include "Varn/ui/operator/TrackingStartBar.hpp"

#include <QCheckBox>
#include <QTest>

#include <cmath>
#include <vector>

namespace varn::test {
namespace {

using ui::EStopControl;
using ui::EStopPressTiming;
using ui::TrackingStartBar;

// lookFor takes the tracking flag and needs no model or widget, so the texts, symbols and colours
// are checked here apart from the handling of presses. The foreground changes with the fill, white
// on green and black on yellow, so the two belong together when a colour is altered.
TEST(TrackingStartBar, LooksFollowTheTrackingState)
{
    const auto off = TrackingStartBar::lookFor(false);
    EXPECT_EQ(off.look.text, "Start tracking");
    EXPECT_EQ(off.look.symbol, "play.fill");
    EXPECT_EQ(off.look.foreground, QColor(Qt::white));
    EXPECT_EQ(off.look.fill, ui::colour(ui::NamedColour::green));
    EXPECT_EQ(off.tooltip, "Arm the rig and start tracking the locked subject");
    const auto on = TrackingStartBar::lookFor(true);
    EXPECT_EQ(on.look.text, "Stop tracking");
    EXPECT_EQ(on.look.symbol, "stop.fill");
    EXPECT_EQ(on.look.foreground, QColor(Qt::black));
    EXPECT_EQ(on.look.fill, ui::colour(ui::NamedColour::yellow));
    EXPECT_EQ(on.tooltip, "Stop tracking and ramp the rig to a halt");
}

// Runs the four combinations of the two flags through stateFor, then passes the state it returned
// to lookFor. With both flags set, a clear has been asked for but the latch still stands, so the
// answer is latched and the control does not offer Resume yet.
TEST(EStopControl, TheLatchWinsOverAClearWaitingForResume)
{
    struct Case {
        bool eStopped, awaitingResume;
        EStopControl::State state;
        const char* title;
        const char* symbol;
        ui::NamedColour colour;
        bool captioned;
    };
    const Case cases[] = {
        {false, false, EStopControl::State::armed, "E-STOP", "exclamationmark.octagon.fill", ui::NamedColour::red, false},
        {true, false, EStopControl::State::latched, "Clear E-STOP", "lock.open", ui::NamedColour::orange, true},
        {true, true, EStopControl::State::latched, "Clear E-STOP", "lock.open", ui::NamedColour::orange, true},
        {false, true, EStopControl::State::cleared, "Resume rig", "play.fill", ui::NamedColour::green, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto state = EStopControl::stateFor(c.eStopped, c.awaitingResume);
        EXPECT_EQ(state, c.state);
        const auto look = EStopControl::lookFor(state);
        EXPECT_EQ(look.title, c.title);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.fill, ui::colour(c.colour));
        // Checks whether there is a caption, not its wording. Armed is the one state without a
        // caption.
        EXPECT_EQ(!look.caption.isEmpty(), c.captioned);
    }
}

// When a press on the emergency stop counts, as scripts of (time, what happens, what it does).
TEST(EStopPressTiming, ARoleThatReArmsTakesNoPressMeantForTheStop)
{
    using Role = EStopPressTiming::Role;
    using A = EStopPressTiming::Action;
    // The role steps tell the timing which role the button has from that moment, press and release
    // are the operator's input, and advance is a check of the time with no input, which is how a
    // hold can complete while the button is still down.
    enum class Op { roleLatched, roleCleared, roleArmed, press, release, advance };
    struct Step {
        double t;
        Op op;
        // A step that names no action asserts that nothing happens, so the shorter steps in the
        // scripts are checks as well.
        A does = A::none;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The scripts turn on a settling time of 0.8 s after a role change and a hold of 1 s. In the
    // run of clicks, the press at 1.4 is long past 0.8 s from the role change but 0.7 s after the
    // press before it, so it is ignored too. The press at 3 comes 0.85 s after the last release
    // and counts, and the clear follows on its release at 3.05.
    const std::vector<Case> cases = {
        {"the stop counts on the press at once, also the moment it is back",
         {{0, Op::press, A::engage},
          {0.05, Op::release},
          {0.1, Op::roleCleared},
          {1.5, Op::roleArmed},
          {1.5, Op::press, A::engage}}},
        {"Clear ignores a click in its first 0.8 s",
         {{0, Op::roleLatched}, {0.4, Op::press}, {0.5, Op::release}, {0.79, Op::press}, {0.85, Op::release}}},
        {"Clear takes a click once settled", {{0, Op::roleLatched}, {0.8, Op::press}, {0.9, Op::release, A::clear}}},
        {"a run of clicks is ignored to its end",
         {{0, Op::roleLatched},
          {0.7, Op::press},
          {0.75, Op::release},
          {1.4, Op::press},
          {1.45, Op::release},
          {2.1, Op::press},
          {2.15, Op::release},
          {3, Op::press},
          {3.05, Op::release, A::clear}}},
        {"a press begun while settling stays ignored however long it is held",
         {{0, Op::roleLatched}, {0.5, Op::press}, {2, Op::release}}},
        {"a click never resumes",
         {{0, Op::roleCleared}, {1, Op::press}, {1.1, Op::release}, {1.5, Op::press}, {1.6, Op::release}}},
        {"Resume held for 1 s resumes while held",
         {{0, Op::roleCleared}, {1, Op::press}, {1.99, Op::advance}, {2, Op::advance, A::resume}, {2.5, Op::release}}},
        {"a hold released early resumes nothing",
         {{0, Op::roleCleared}, {1, Op::press}, {1.9, Op::release}, {3, Op::advance}}},
        {"a hold released after 1 s between two checks resumes",
         {{0, Op::roleCleared}, {1, Op::press}, {2.05, Op::release, A::resume}}},
        {"a hold begun while settling never resumes", {{0, Op::roleCleared}, {0.5, Op::press}, {3, Op::advance}}},
        {"a role change drops the press under way",
         {{0, Op::roleCleared}, {1, Op::press}, {1.5, Op::roleLatched}, {2.5, Op::advance}, {2.6, Op::release}}},
        {"a clear's release does not count for the Resume that replaced it",
         {{0, Op::roleLatched}, {1, Op::press}, {1.05, Op::roleCleared}, {1.1, Op::release}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each script, so that no role, settling time or press under way
        // carries over into the next one.
        EStopPressTiming timing;
        for (const Step& step : c.steps) {
            // Role changes yield no action, so this stays none for them and the comparison below
            // holds for those steps too.
            A did = A::none;
            switch (step.op) {
            case Op::roleLatched: timing.setRole(Role::latched, step.t); break;
            case Op::roleCleared: timing.setRole(Role::cleared, step.t); break;
            case Op::roleArmed: timing.setRole(Role::armed, step.t); break;
            case Op::press: did = timing.press(step.t); break;
            case Op::release: did = timing.release(step.t); break;
            case Op::advance: did = timing.advance(step.t); break;
            }
            EXPECT_EQ(did, step.does) << "at " << step.t;
        }
    }
}

// Checks that a press acts on the model's tracking state and not on the button's text, which
// changes when the feed is flushed. A button that went by its text would ask for a start twice in
// the two quick presses.
TEST_F(OperatorUiFixture, TrackingButtonReadsTheModelAtEachPress)
{
    // The model has to be built before the feed and the bar, which both take it.
    build();
    ui::OperatorChangeFeed feed(model());
    TrackingStartBar bar(model(), feed);
    EXPECT_FALSE(bar.autoLock()->isChecked());
    EXPECT_EQ(bar.button()->look().text, "Start tracking");

    // Two quick presses: on, then off, without the view redrawing in between.
    bar.button()->click();
    EXPECT_TRUE(model().trackingEnabled());
    bar.button()->click();
    EXPECT_FALSE(model().trackingEnabled());
    bar.button()->click();
    // The third press switched tracking on again. The flush passes the model's change to the bar,
    // so the new text and tooltip can be read after it.
    feed.flush();
    EXPECT_EQ(bar.button()->look().text, "Stop tracking");
    EXPECT_EQ(bar.button()->toolTip(), "Stop tracking and ramp the rig to a halt");

    bar.autoLock()->click();
    EXPECT_TRUE(model().autoSelect());
    // The opposite direction: the model is changed behind the checkbox, and the checkbox follows
    // after the flush.
    model().setAutoSelect(false);
    feed.flush();
    EXPECT_FALSE(bar.autoLock()->isChecked());
}

// Walks one control through the whole cycle: engage, latch reported by the rig, clear, latch
// released, resume. The test plays the rig through link and the passing of time through the
// harness clock, so each change of state has one known cause.
TEST_F(OperatorUiFixture, EmergencyStopSequenceThroughTheModel)
{
    build();
    ui::OperatorChangeFeed feed(model());
    EStopControl control(model(), feed, harness.clock);
    const QSize size = control.sizeHint();
    // Stands in for a report from the rig. It starts from the current readout and changes the
    // latch flag alone, and it flushes the feed so that the control's state is up to date on
    // return.
    auto link = [&](bool eStopped) {
        OperatorReadout r = readout();
        r.link.eStopped = eStopped;
        apply(r);
        feed.flush();
    };
    // Goes 0.01 s past the settling time so that the next press lies clearly beyond the limit. It
    // is needed after each change to a role that ignores early presses.
    auto settle = [&] { harness.clock.advance(EStopPressTiming::settleSec + 0.01); };

    // Tracking is switched on first, so that finding it off after the stop shows the stop's own
    // effect.
    model().setTracking(true);
    control.button()->click();
    EXPECT_FALSE(model().trackingEnabled());
    EXPECT_EQ(harness.lastLog(), "E-STOP engaged — rig latched, tracking off");
    // Until the rig reports the latch the control still reads E-STOP; a second press engages again.
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::armed);
    control.button()->click();
    // Both presses must have queued a stop command: the second one may not be dropped because the
    // first is still waiting for the rig's answer.
    const auto commands = harness.pendingCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), LinkCommand::eStop()), 2);

    link(true);
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    EXPECT_EQ(control.button()->look().text, "Clear E-STOP");
    settle();
    control.button()->click();
    EXPECT_TRUE(model().awaitingResume());
    feed.flush();
    // Still latched while the rig reports it.
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    // The clear was already given, so the rig's release of the latch is what moves the control on
    // to cleared.
    link(false);
    EXPECT_EQ(control.state(), EStopControl::State::cleared);
    EXPECT_FALSE(control.caption()->isHidden());

    // Cleared is a new role with its own settling time. Without this step the click and the hold
    // below would be ignored for coming too early, and the click would say nothing about whether
    // clicks resume.
    settle();
    // A click does not resume; a press held until the pill has filled does, while still held.
    control.button()->click();
    EXPECT_TRUE(model().awaitingResume());
    QTest::mousePress(control.button(), Qt::LeftButton);
    harness.clock.advance(EStopPressTiming::holdSec / 2);
    // The clock stands at half the hold, so the progress comes to rest at 0.5. The retrying check
    // runs the event loop until the control has updated its button, and value_or covers the time
    // before any progress is set.
    QTRY_VERIFY(std::abs(control.button()->progress().value_or(0) - 0.5) < 1e-6);
    EXPECT_TRUE(model().awaitingResume());
    harness.clock.advance(EStopPressTiming::holdSec / 2);
    // Resuming happens with the button still down; the release comes two lines further on and must
    // not set off anything more.
    QTRY_VERIFY(!model().awaitingResume());
    EXPECT_TRUE(model().trackingEnabled());
    QTest::mouseRelease(control.button(), Qt::LeftButton);
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::armed);
    EXPECT_TRUE(control.caption()->isHidden());
    EXPECT_FALSE(control.button()->progress().has_value());
    // One size in every state.
    EXPECT_EQ(control.sizeHint(), size);
}

// A role that re-arms is faded while it ignores presses, and takes its full colour when it
// takes them; the stop never is.
TEST_F(OperatorUiFixture, EmergencyStopFadesWhileItIgnoresPresses)
{
    // The fade is read from the alpha of the fill colour, with 255 as full colour. The test
    // latches the control through a rig report, finds it faded, then moves the clock past the
    // settling time.
    build();
    ui::OperatorChangeFeed feed(model());
    EStopControl control(model(), feed, harness.clock);
    const auto opaque = [&] { return control.button()->look().fill.alpha() == 255; };
    EXPECT_TRUE(opaque());
    control.button()->click();
    OperatorReadout r = readout();
    r.link.eStopped = true;
    apply(r);
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    EXPECT_FALSE(opaque());
    EXPECT_NE(control.caption()->text().indexOf("Takes no click within 0.8 s"), -1);
    harness.clock.advance(EStopPressTiming::settleSec + 0.01);
    // No model change or flush marks the end of the settling time, so the control has to notice it
    // by itself. The retrying check gives its event loop time to do so.
    QTRY_VERIFY(opaque());
}

// The operator's stop stands until the operator clears it: a model built while it stands
// (after a switch to the simulator and back) shows it latched, and a rig that reports itself
// unlatched after a reconnect does not unlatch the window.
TEST_F(OperatorUiFixture, TheOperatorsStopStaysLatchedWhateverTheRigReports)
{
    // Engaged before build, so that the new model starts out with the stop already standing.
    harness.emergencyStop->engage();
    build();
    ui::OperatorChangeFeed feed(model());
    EStopControl control(model(), feed, harness.clock);
    // Also marks the link as connected, so that the report passes for one from a rig that has just
    // come back.
    auto link = [&](bool eStopped) {
        OperatorReadout r = readout();
        r.link.isConnected = true;
        r.link.eStopped = eStopped;
        apply(r);
        feed.flush();
    };
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    // The lockout is checked in the engine as well as on the control, since the display alone
    // would not show that motion is held back.
    EXPECT_TRUE(model().controlEngine()->emergencyStop().lockedOut());
    link(false);
    EXPECT_EQ(control.state(), EStopControl::State::latched);

    // The clock has not been moved since the control was built, and still the click clears: a
    // control that comes up latched takes its first click without a settling time.
    control.button()->click();
    EXPECT_EQ(harness.pendingCommands(), std::vector<LinkCommand>{LinkCommand::clear()});
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::cleared);
    // Clearing changes what the control shows, but the engine stays locked out until the rig is
    // resumed.
    EXPECT_TRUE(model().controlEngine()->emergencyStop().lockedOut());

    // Within one model: latched once the rig reports the stop, and it stays so.
    model().resumeAfterEStop();
    feed.flush();
    control.button()->click();  // E-STOP
    link(true);
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    // The same report turned the control to cleared in the sequence test, where a clear had been
    // given before it. Here none was, so it stays latched.
    link(false);
    EXPECT_EQ(control.state(), EStopControl::State::latched);
}

// Covers the second way out of the wait for Resume: one press of the start bar both resumes the
// rig and starts tracking, and the emergency-stop control returns to armed from that same press.
TEST_F(OperatorUiFixture, StartTrackingWhileWaitingForResumeResumesTheRig)
{
    build();
    ui::OperatorChangeFeed feed(model());
    TrackingStartBar bar(model(), feed);
    EStopControl control(model(), feed, harness.clock);
    // Engaging and clearing go straight to the model with no rig report in between, so the latch
    // flag is never reported and the control shows cleared after one flush.
    model().engageEStop();
    model().clearEStop();
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::cleared);
    bar.button()->click();
    feed.flush();
    EXPECT_EQ(bar.button()->look().text, "Stop tracking");
    EXPECT_EQ(control.state(), EStopControl::State::armed);
    EXPECT_EQ(harness.lastLog(), "Rig re-enabled — tracking resumed");
}

}  // namespace
}  // namespace varn::test
