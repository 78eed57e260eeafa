/*
 * Exercises the settings window as a whole: its tabs, focus, tooltips, theme and ways of closing,
 * with fake services behind it. Fixture tests open it through one helper that waits until it is
 * active, since focus can only be judged on an active window. The guard that keeps a newly opened
 * window from editing a text field runs on the services' manual clock, so tests pass its time span
 * by advancing that clock instead of waiting. Whether a setting changed is read from the stored
 * calibration or from a snapshot of the saved defaults.
 */
#include "Varn/ui/settings/CalibrationField.hpp"
#include "Varn/ui/settings/DiagnosticsSettingsView.hpp"
#include "Varn/ui/settings/MidiSettingsView.hpp"
#include "Varn/ui/settings/InitialFocusDefuser.hpp"
#include "Varn/ui/settings/RigCalibrationSettingsView.hpp"
#include "Varn/ui/settings/SettingsWindow.hpp"
#include "Varn/ui/common/ReadableToolTips.hpp"
#include "tests/support/FocusTable.hpp"
#include "tests/support/LabelledIcons.hpp"
#include "tests/support/ThemeSwitch.hpp"
#include "tests/support/ToolTipProbe.hpp"
#include "tests/ui_settings/SettingsTestServices.hpp"

#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

using Row = RigCalibrationSettingsView::Row;

class SettingsWindowTest : public ::testing::Test {
protected:
    // Can be called again after a close, which is how the reopening tests use it. A failed ASSERT
    // leaves only this helper, so the calling test carries on with the failure recorded.
    void open()
    {
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
    }

    // Focus changes are examined on a later turn of the event loop.
    void settle() { QTest::qWait(5); }

    QLineEdit* field(Row row) const { return window.rigPane()->row(row)->textField(); }

    // Has to be declared before the window, which is built from these services and must be
    // destroyed before them.
    test::SettingsTestServices services;
    SettingsWindow window{*services.midi,      services.calibration, services.connection, services.flight,
                          *services.crash,     services.defaults,    services.clock};
};

// The desktop switches between light and dark while the window is open: the captions of every
// pane follow.
TEST(SettingsWindowThemeTest, CaptionsFollowALiveThemeSwitch)
{
    // A plain TEST because a fixture would build its window before the body runs, and the light
    // palette must be in place first for the later switch to be a real change.
    test::ApplicationPalette light(test::lightPalette());
    test::SettingsTestServices services;
    SettingsWindow window{*services.midi, services.calibration, services.connection, services.flight,
                          *services.crash, services.defaults, services.clock};
    window.present();
    QApplication::processEvents();
    // The lower bound keeps the test from passing when hardly any captions were found.
    EXPECT_GE(test::expectCaptionsFollowThemeSwitch(window, [] { QApplication::processEvents(); }), 15);
}

// The focus table over every pane: after a click on any control, no key and no wheel turn
// changes a setting. The tabs themselves are chosen by the table, one pane after another.
TEST_F(SettingsWindowTest, FocusTableOnEveryPane)
{
    open();
    int rows = 0;
    for (int tab = 0; tab < window.tabView()->count(); ++tab) {
        SCOPED_TRACE(window.tabView()->tabText(tab).toStdString());
        window.tabView()->setCurrentIndex(tab);
        QApplication::processEvents();
        // The dump of the saved defaults serves as the fingerprint of all settings: if a key or a
        // wheel turn changes one, the text differs. The last callback picks out the tab bar, as
        // switching panes is this loop's job.
        const test::FocusTable table{&window, [&] { return services.defaults.snapshot().dump(); },
                                     [] { QApplication::processEvents(); },
                                     [](QWidget* w) { return qobject_cast<QTabBar*>(w) != nullptr; }};
        rows += table.run();
    }
    EXPECT_GE(rows, 20) << "the table reached the panes' controls";
}

TEST_F(SettingsWindowTest, TabsInOrderOpeningOnTheRigPaneAtAFixedSize)
{
    QTabWidget* tabs = window.tabView();
    ASSERT_EQ(tabs->count(), 3);
    // In a Qt tab title a single & marks the shortcut letter; the doubled one is displayed as one
    // &.
    EXPECT_EQ(tabs->tabText(0), "Rig && Calibration");
    EXPECT_EQ(tabs->tabText(1), "MIDI Controller");
    EXPECT_EQ(tabs->tabText(2), "Diagnostics");
    EXPECT_EQ(tabs->widget(0), static_cast<QWidget*>(window.rigPane()));
    EXPECT_EQ(tabs->widget(1), static_cast<QWidget*>(window.midiPane()));
    EXPECT_EQ(tabs->widget(2), static_cast<QWidget*>(window.diagnosticsPane()));
    open();
    EXPECT_EQ(window.tab(), SettingsWindow::Tab::rig);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->size(), QSize(480, 660));
    EXPECT_EQ(window.size(), QSize(480, 660));
    // Begins with diagnostics and ends on the rig pane, which is the current one, so each of the
    // three calls is a real change of tab.
    for (auto tab : {SettingsWindow::Tab::diagnostics, SettingsWindow::Tab::midi, SettingsWindow::Tab::rig}) {
        window.setTab(tab);
        EXPECT_EQ(window.tab(), tab);
    }
    test::expectLabelledSymbolsSpaced(window);
    // Closing only hides the window; its panes and their state stay.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_NE(window.rigPane(), nullptr);
}

// Every tooltip longer than 80 characters, on every pane, wraps at a readable width.
TEST_F(SettingsWindowTest, LongToolTipsWrapAtAReadableWidth)
{
    // Installed before any tip is shown, so that the widths measured below are the wrapped ones.
    ReadableToolTips::install();
    open();
    std::size_t count = 0;
    for (auto tab : {SettingsWindow::Tab::rig, SettingsWindow::Tab::midi, SettingsWindow::Tab::diagnostics}) {
        window.setTab(tab);
        QApplication::processEvents();
        for (const test::ShownToolTip& tip : test::showLongToolTips(window.tabView()->currentWidget())) {
            SCOPED_TRACE(tip.text.toStdString());
            // Without this check a tip that never appeared, with width 0, would satisfy the upper
            // bound.
            EXPECT_GT(tip.width, 0) << "shown";
            EXPECT_LE(tip.width, 480);
            ++count;
        }
    }
    EXPECT_GE(count, 3u);
}

TEST_F(SettingsWindowTest, OpeningLeavesNoFieldEditingButClickAndTabStillFocus)
{
    open();
    EXPECT_TRUE(window.focusGuard()->isWatching());
    EXPECT_FALSE(InitialFocusDefuser::isTextField(QApplication::focusWidget()));

    // A field that takes focus by itself gives it up again.
    field(Row::panMaxSlew)->setFocus();
    // setFocus() without an argument carries Qt::OtherFocusReason, unlike the Tab reason and the
    // real click used below. The wait is needed because the field does hold the focus until the
    // guard has had its turn.
    settle();
    EXPECT_FALSE(field(Row::panMaxSlew)->hasFocus());

    // The user's Tab or click keeps it.
    field(Row::panMaxSlew)->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(field(Row::panMaxSlew)->hasFocus());
    QTest::mouseClick(field(Row::tiltMaxSlew), Qt::LeftButton);
    settle();
    EXPECT_TRUE(field(Row::tiltMaxSlew)->hasFocus());
    // Sent to whichever widget has the focus, so Tab moves on from the tilt slew field and must
    // land in a text field again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(InitialFocusDefuser::isTextField(QApplication::focusWidget()));
}

TEST_F(SettingsWindowTest, AfterTheGuardWindowFocusStaysAndTheWatchEnds)
{
    open();
    // Moves the manual clock past the guard's time span, so even a focus change without a user's
    // reason is now left alone.
    services.clock.advance(3.0);
    field(Row::cameraFov)->setFocus();
    settle();
    EXPECT_TRUE(field(Row::cameraFov)->hasFocus());
    EXPECT_FALSE(window.focusGuard()->isWatching());
}

TEST_F(SettingsWindowTest, ReopeningArmsTheGuardAgainButReactivatingDoesNot)
{
    open();
    // The field has to gain its focus after the guard's span; it then still holds it when the
    // window is closed, which is the remembered focus the last part is about.
    services.clock.advance(3.0);
    field(Row::microstep)->setFocus();
    settle();
    ASSERT_TRUE(field(Row::microstep)->hasFocus());

    // Another window comes forward and the settings window back: no new opening.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    EXPECT_FALSE(window.focusGuard()->isWatching());
    EXPECT_TRUE(field(Row::microstep)->hasFocus());

    // Closed and opened again: the field's remembered focus is not restored into editing.
    window.close();
    // Closing makes the next activation count as an opening, which merely coming back from the
    // other window did not.
    EXPECT_TRUE(window.focusGuard()->openPending());
    open();
    settle();
    EXPECT_TRUE(window.focusGuard()->isWatching());
    EXPECT_FALSE(field(Row::microstep)->hasFocus());
    // The clock has stood still since the reopening, so the current time plus the span is exactly
    // the new deadline, counted from this opening and not from the first one.
    EXPECT_DOUBLE_EQ(window.focusGuard()->guardDeadline(),
                     services.clock.monotonicSec() + InitialFocusDefuser::kGuardWindowSec);
}

TEST_F(SettingsWindowTest, CtrlWAndEscapeCloseTheWindowEscapeDroppingAnEdit)
{
    struct Case {
        QKeySequence key;
        QString typed;  // empty: no field edited
        double stored;
    };
    const Case cases[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_W), "", 25},
        {QKeySequence(Qt::Key_Escape), "", 25},
        {QKeySequence(Qt::Key_Escape), "33", 25},  // dropped
        {QKeySequence(Qt::CTRL | Qt::Key_W), "33", 33},  // applied as on leaving the field
    };
    for (const Case& c : cases) {
        open();
        if (!c.typed.isEmpty()) {
            // A click and not setFocus(), as the guard is active again after each opening and
            // would take the focus away.
            QTest::mouseClick(field(Row::panMaxSlew), Qt::LeftButton);
            // Selecting the old text makes the typed digits replace "25" instead of being added to
            // it.
            field(Row::panMaxSlew)->selectAll();
            QTest::keyClicks(field(Row::panMaxSlew), c.typed);
        }
        QTest::keySequence(&window, c.key);
        EXPECT_FALSE(window.isVisible()) << c.key.toString().toStdString();
        EXPECT_EQ(services.calibration.calibration().panMaxSlewDegPerSec, c.stored)
            << c.key.toString().toStdString() << " " << c.typed.toStdString();
        // The same window and store serve all four cases, so the slew is put back to 25; otherwise
        // the 33 stored by an applied edit would carry over into any case after it.
        Calibration reset = services.calibration.calibration();
        reset.panMaxSlewDegPerSec = 25;
        services.calibration.apply(reset);
    }
}

}  // namespace
}  // namespace varn::ui
