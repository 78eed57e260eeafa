// The tracking start bar and the emergency-stop control: their looks as tables, and their
// presses going to the model's operations with the state read at the time of the press.
#include "tests/ui_operator/OperatorUiFixture.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/operator/EStopControl.hpp"
#include "Varn/ui/operator/TrackingStartBar.hpp"

#include <QCheckBox>

namespace varn::test {
namespace {

using ui::EStopControl;
using ui::TrackingStartBar;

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
        EXPECT_EQ(!look.caption.isEmpty(), c.captioned);
    }
}

TEST_F(OperatorUiFixture, TrackingButtonReadsTheModelAtEachPress)
{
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
    feed.flush();
    EXPECT_EQ(bar.button()->look().text, "Stop tracking");
    EXPECT_EQ(bar.button()->toolTip(), "Stop tracking and ramp the rig to a halt");

    bar.autoLock()->click();
    EXPECT_TRUE(model().autoSelect());
    model().setAutoSelect(false);
    feed.flush();
    EXPECT_FALSE(bar.autoLock()->isChecked());
}

TEST_F(OperatorUiFixture, EmergencyStopSequenceThroughTheModel)
{
    build();
    ui::OperatorChangeFeed feed(model());
    EStopControl control(model(), feed);
    const QSize size = control.sizeHint();
    auto link = [&](bool eStopped) {
        OperatorReadout r = readout();
        r.link.eStopped = eStopped;
        apply(r);
        feed.flush();
    };

    model().setTracking(true);
    control.button()->click();
    EXPECT_FALSE(model().trackingEnabled());
    EXPECT_EQ(harness.lastLog(), "E-STOP engaged — rig latched, tracking off");
    // Until the rig reports the latch the control still reads E-STOP; a second press engages again.
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::armed);
    control.button()->click();
    const auto commands = harness.pendingCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), LinkCommand::eStop()), 2);

    link(true);
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    EXPECT_EQ(control.button()->look().text, "Clear E-STOP");
    control.button()->click();
    EXPECT_TRUE(model().awaitingResume());
    feed.flush();
    // Still latched while the rig reports it.
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    link(false);
    EXPECT_EQ(control.state(), EStopControl::State::cleared);
    EXPECT_FALSE(control.caption()->isHidden());

    control.button()->click();
    EXPECT_FALSE(model().awaitingResume());
    EXPECT_TRUE(model().trackingEnabled());
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::armed);
    EXPECT_TRUE(control.caption()->isHidden());
    // One size in every state.
    EXPECT_EQ(control.sizeHint(), size);
}

// The operator's stop stands until the operator clears it: a model built while it stands
// (after a switch to the simulator and back) shows it latched, and a rig that reports itself
// unlatched after a reconnect does not unlatch the window.
TEST_F(OperatorUiFixture, TheOperatorsStopStaysLatchedWhateverTheRigReports)
{
    harness.emergencyStop->engage();
    build();
    ui::OperatorChangeFeed feed(model());
    EStopControl control(model(), feed);
    auto link = [&](bool eStopped) {
        OperatorReadout r = readout();
        r.link.isConnected = true;
        r.link.eStopped = eStopped;
        apply(r);
        feed.flush();
    };
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    EXPECT_TRUE(model().controlEngine()->emergencyStop().lockedOut());
    link(false);
    EXPECT_EQ(control.state(), EStopControl::State::latched);

    control.button()->click();
    EXPECT_EQ(harness.pendingCommands(), std::vector<LinkCommand>{LinkCommand::clear()});
    feed.flush();
    EXPECT_EQ(control.state(), EStopControl::State::cleared);
    EXPECT_TRUE(model().controlEngine()->emergencyStop().lockedOut());

    // Within one model: latched once the rig reports the stop, and it stays so.
    control.button()->click();  // Resume
    feed.flush();
    control.button()->click();  // E-STOP
    link(true);
    EXPECT_EQ(control.state(), EStopControl::State::latched);
    link(false);
    EXPECT_EQ(control.state(), EStopControl::State::latched);
}

TEST_F(OperatorUiFixture, StartTrackingWhileWaitingForResumeResumesTheRig)
{
    build();
    ui::OperatorChangeFeed feed(model());
    TrackingStartBar bar(model(), feed);
    EStopControl control(model(), feed);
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
