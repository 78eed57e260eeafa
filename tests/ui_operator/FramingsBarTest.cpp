// The saved framings bar and its jog pad: taps against holds on the arrows (and holds that end
// without a release), the re-centre button, and the chips — save, recall, rename, clear, add,
// remove and the sideways scrolling past four.
#include "tests/ui_operator/OperatorUiFixture.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/operator/BelowPreviewBar.hpp"
#include "Varn/ui/operator/JogPad.hpp"
#include "Varn/ui/operator/SheetOverlay.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace varn::test {
namespace {

using ui::BelowPreviewBar;
using ui::JogArrowButton;
using ui::JogPad;

// Drives the real framings bar over the fixture's model and reads the outcome from the engine's
// jog boxes, the model and the widgets. Time moves only when a test advances the harness queue, so
// a hold of 0.3 s is exact and needs no waiting. A test calls open() first, acts on a button or
// menu, then calls settle() before it looks at chips or tooltips, which follow the model through
// the change feed. Jog values and model state can be read straight after the click.
struct FramingsBarTest : OperatorUiFixture {
    // Declared before the bar, which is built on it, so the bar is destroyed first.
    std::unique_ptr<ui::OperatorChangeFeed> feed;
    std::unique_ptr<BelowPreviewBar> bar;

    void open()
    {
        build();
        feed = std::make_unique<ui::OperatorChangeFeed>(model());
        bar = std::make_unique<BelowPreviewBar>(model(), *feed);
        bar->resize(900, 160);
        bar->show();
    }
    // The order matters: queued work may still change the model, the flush then passes those
    // changes to the widgets, and the last call handles the events the widgets posted.
    void settle()
    {
        harness.queue->runUntilIdle();
        feed->flush();
        QCoreApplication::processEvents();
    }
    JogArrowButton* arrow(JogPad::Arrow a) { return bar->jogPad()->arrow(a); }
    // Reading does not use the value up, so a step stays visible until another one is written.
    double panStep() { return harness.engine().manualJogStepQueueBox.get(); }
    double tiltStep() { return harness.engine().manualTiltJogStepQueueBox.get(); }
    double panVelocity() { return harness.engine().manualJogVelBox.get(); }
    double tiltVelocity() { return harness.engine().manualTiltJogVelBox.get(); }
    // The menu is built for the chip's state at the time of the call and owned here. It is never
    // opened, so no popup loop blocks the test.
    QStringList menuItems(int index)
    {
        std::unique_ptr<QMenu> menu(bar->contextMenu(index));
        QStringList items;
        for (QAction* a : menu->actions()) items << a->text();
        return items;
    }
    // Matches the whole item text, so an entry such as "Clear Slot 1" has to carry the current
    // label. With no match nothing is triggered, and the caller's expectations have to show it.
    void choose(int index, const QString& item)
    {
        std::unique_ptr<QMenu> menu(bar->contextMenu(index));
        for (QAction* a : menu->actions())
            if (a->text() == item) a->trigger();
        settle();
    }
    // This is the text as drawn, which may be shortened; the full label comes from the model.
    QString chipLabel(int index) { return bar->chip(index)->findChild<QLabel*>("label")->text(); }
};

TEST_F(FramingsBarTest, TapStepsAndHoldSlews)
{
    open();
    // Released after 0.2 s: one step (0.3° of the default 60° field of view), no slew.
    QTest::mousePress(arrow(JogPad::Arrow::right), Qt::LeftButton);
    // Short of the 0.25 s at which a hold begins, so the release decides that this was a tap.
    harness.queue->advance(0.2);
    QTest::mouseRelease(arrow(JogPad::Arrow::right), Qt::LeftButton);
    EXPECT_NEAR(panStep(), 0.3, 1e-9);
    EXPECT_EQ(panVelocity(), 0);

    // Up is the negative tilt direction.
    QTest::mouseClick(arrow(JogPad::Arrow::up), Qt::LeftButton);
    // The size is 0.3 × 9/16 = 0.16875, the pan step scaled down in that ratio.
    EXPECT_NEAR(tiltStep(), -0.16875, 1e-9);

    // Held past 0.25 s: a slew at the hold rate, kept fresh while held, then a stop.
    QTest::mousePress(arrow(JogPad::Arrow::left), Qt::LeftButton);
    harness.queue->advance(0.3);
    EXPECT_EQ(panVelocity(), -3);
    // The velocity stays at -3 while held, so only the write count can show that it is being
    // refreshed: at least 4 more writes in the next 0.5 s.
    const auto writes = harness.engine().manualJogVelBox.read().writes;
    harness.queue->advance(0.5);
    EXPECT_GE(harness.engine().manualJogVelBox.read().writes, writes + 4);
    EXPECT_EQ(panVelocity(), -3);
    QTest::mouseRelease(arrow(JogPad::Arrow::left), Qt::LeftButton);
    EXPECT_EQ(panVelocity(), 0);
    // Still the value of the first tap to the right; a step from this left press would have
    // changed it.
    EXPECT_NEAR(panStep(), 0.3, 1e-9);  // no step for a hold
    // A timer of the ended press does nothing later.
    harness.queue->advance(1);
    EXPECT_EQ(panVelocity(), 0);
}

TEST_F(FramingsBarTest, HoldsEndWithoutARelease)
{
    open();
    // Each ending is sent directly to the button, so the cases do not depend on how the window
    // system hands out focus or grabs.
    const std::pair<const char*, std::function<void(QWidget*)>> endings[] = {
        {"window deactivated", [](QWidget* w) { QEvent e(QEvent::WindowDeactivate); QApplication::sendEvent(w, &e); }},
        {"pointer grab taken", [](QWidget* w) { QEvent e(QEvent::UngrabMouse); QApplication::sendEvent(w, &e); }},
        {"focus lost", [](QWidget* w) { QFocusEvent e(QEvent::FocusOut); QApplication::sendEvent(w, &e); }},
        {"blocked by a window", [](QWidget* w) { QEvent e(QEvent::WindowBlocked); QApplication::sendEvent(w, &e); }},
        {"hidden", [](QWidget* w) { w->hide(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        JogArrowButton* down = arrow(JogPad::Arrow::down);
        // Makes each round independent of the one before, as an ending may leave the button
        // hidden.
        down->show();
        QTest::mousePress(down, Qt::LeftButton);
        harness.queue->advance(0.3);
        // Asserted, because a slew that never began would let the zero check after the ending pass
        // for nothing.
        ASSERT_EQ(tiltVelocity(), 2);
        end(down);
        EXPECT_EQ(tiltVelocity(), 0);
        EXPECT_FALSE(down->isPressed());
        // The release that follows steps nothing.
        QTest::mouseRelease(down, Qt::LeftButton);
        harness.queue->advance(0.5);
        EXPECT_EQ(tiltVelocity(), 0);
    }
    // Checked once after all the rounds: neither the endings nor the late releases wrote a tilt
    // step.
    EXPECT_EQ(tiltStep(), 0);
    // A press ended by a hide before the hold begins: neither a step nor a slew.
    JogArrowButton* right = arrow(JogPad::Arrow::right);
    right->show();
    QTest::mousePress(right, Qt::LeftButton);
    right->hide();
    // No time passed between press and hide, so this crosses the 0.25 s mark at which a timer left
    // running would start the slew.
    harness.queue->advance(0.5);
    EXPECT_EQ(panStep(), 0);
    EXPECT_EQ(panVelocity(), 0);
}

TEST_F(FramingsBarTest, RecentreResetsBothBiasesAndTooltipsFollowTracking)
{
    open();
    model().setFramingBias(0.2);
    model().setTiltFramingBias(-0.1);
    static_cast<QToolButton*>(bar->jogPad()->recentre())->click();
    EXPECT_EQ(model().framingBias(), 0);
    EXPECT_EQ(model().tiltFramingBias(), 0);
    EXPECT_TRUE(arrow(JogPad::Arrow::left)->toolTip().startsWith("Jog the pan stage"));
    model().setTracking(true);
    // Tracking is now on for pan and off for tilt, so the two axes must show different tooltips.
    model().setTiltTrackingEnabled(false);
    settle();
    EXPECT_TRUE(arrow(JogPad::Arrow::left)->toolTip().startsWith("Nudge the pan stage while tracking"));
    EXPECT_EQ(arrow(JogPad::Arrow::up)->toolTip(),
              "Jog the tilt stage — tilt tracking is off, so the height stays where you put it");
}

TEST_F(FramingsBarTest, SaveRecallAndTheChipsLook)
{
    open();
    ASSERT_EQ(bar->chipCount(), 4);
    EXPECT_EQ(chipLabel(0), "Slot 1");
    EXPECT_FALSE(bar->recallButton(0)->isEnabled());
    EXPECT_TRUE(bar->saveButton(0)->isEnabled());
    EXPECT_NE(bar->chip(0)->findChild<QWidget*>("dotEmpty"), nullptr);
    // An empty slot offers no Clear entry; it appears once a framing is saved.
    EXPECT_EQ(menuItems(0), QStringList({"Rename…", "Remove slot"}));

    bar->saveButton(0)->click();
    settle();
    EXPECT_TRUE(model().framingSlots().memoryAt(0).has_value());
    EXPECT_TRUE(bar->recallButton(0)->isEnabled());
    EXPECT_NE(bar->chip(0)->findChild<QWidget*>("dotFilled"), nullptr);
    EXPECT_EQ(menuItems(0), QStringList({"Rename…", "Clear Slot 1", "Remove slot"}));
    EXPECT_TRUE(bar->saveButton(0)->toolTip().contains("to Slot 1 — saving again overwrites"));

    bar->recallButton(0)->click();
    // rfind with position 0 is a starts-with test, so the rest of the log line is free to vary.
    EXPECT_EQ(harness.lastLog().rfind("Recall", 0), 0u) << harness.lastLog();

    choose(0, "Clear Slot 1");
    EXPECT_FALSE(model().framingSlots().memoryAt(0).has_value());
    EXPECT_FALSE(bar->recallButton(0)->isEnabled());
}

TEST_F(FramingsBarTest, RenamePrompt)
{
    open();
    // The slot is filled first, since a label is kept only on a slot that holds a framing.
    bar->saveButton(1)->click();
    settle();

    choose(1, "Rename…");
    ASSERT_TRUE(bar->renamingIndex());
    ASSERT_NE(bar->renameField(), nullptr);
    // The field starts from the stored label, not from the "Slot 2" that the chip shows in its
    // place.
    EXPECT_EQ(bar->renameField()->text(), "");
    bar->renameField()->setText("  A long podium label for the keynote  ");
    bar->saveRename();
    settle();
    EXPECT_FALSE(bar->renamingIndex());
    // The outer spaces are trimmed and the inner ones kept.
    EXPECT_EQ(model().framingSlots().labelAt(1), "A long podium label for the keynote");
    // Cut on one line inside the chip; whole in its tooltip and menu.
    EXPECT_TRUE(chipLabel(1).endsWith("…"));
    // Entry 1 is Clear, between Rename and Remove.
    EXPECT_EQ(menuItems(1)[1], "Clear A long podium label for the keynote");

    // Opened afresh with the current label; Escape cancels.
    bar->openRename(1);
    EXPECT_EQ(bar->renameField()->text(), "A long podium label for the keynote");
    QTest::keyClick(bar->renameField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(bar->renamingIndex());
    EXPECT_EQ(model().framingSlots().labelAt(1), "A long podium label for the keynote");

    // Only spaces: the label goes, the chip is numbered again; Return saves.
    bar->openRename(1);
    bar->renameField()->setText("   ");
    QTest::keyClick(bar->renameField(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model().framingSlots().labelAt(1).has_value());
    // Chips are indexed from 0 and numbered from 1, so index 1 falls back to "Slot 2".
    EXPECT_EQ(chipLabel(1), "Slot 2");

    // An empty slot keeps no label.
    bar->openRename(3);
    bar->renameField()->setText("Wide");
    bar->saveRename();
    settle();
    EXPECT_EQ(chipLabel(3), "Slot 4");
}

TEST_F(FramingsBarTest, AddRemoveAndScrollingPastFour)
{
    open();
    EXPECT_FALSE(bar->chipsScroll());
    EXPECT_EQ(bar->addButton()->toolTip(), "Add a saved-framing slot (up to 8)");
    bar->addButton()->click();
    settle();
    ASSERT_EQ(bar->chipCount(), 5);
    EXPECT_TRUE(bar->chipsScroll());
    EXPECT_LE(bar->chipScroller()->width(), BelowPreviewBar::scrollWidth);
    // Three more clicks take the five chips to the limit of eight.
    for (int i = 5; i < 8; ++i) bar->addButton()->click();
    settle();
    EXPECT_EQ(bar->chipCount(), 8);
    // The parent is asked because isHidden() reports a widget's own flag: a button inside a hidden
    // parent still answers false.
    EXPECT_TRUE(bar->addButton()->parentWidget()->isHidden());

    // Removing shifts the later chips left and renumbers them.
    bar->saveButton(7)->click();
    settle();
    choose(2, "Remove slot");
    EXPECT_EQ(bar->chipCount(), 7);
    // Removing index 2 moves the filled slot from 7 to 6, and its number follows from "Slot 8" to
    // "Slot 7".
    EXPECT_TRUE(bar->recallButton(6)->isEnabled());
    EXPECT_EQ(chipLabel(6), "Slot 7");
    EXPECT_FALSE(bar->addButton()->parentWidget()->isHidden());

    // Index 0 serves each time because the rest move left: 7 - 3 = 4 chips, which fit without
    // scrolling.
    for (int i = 0; i < 3; ++i) choose(0, "Remove slot");
    EXPECT_EQ(bar->chipCount(), 4);
    EXPECT_FALSE(bar->chipsScroll());
    for (int i = 0; i < 3; ++i) choose(0, "Remove slot");
    EXPECT_EQ(bar->chipCount(), 1);
    // The last remaining slot cannot be removed.
    EXPECT_FALSE(menuItems(0).contains("Remove slot"));
}

TEST_F(FramingsBarTest, DialReadoutFollowsTheMidiMap)
{
    open();
    EXPECT_TRUE(bar->dialReadout()->isHidden());
    model().midi().updateMap([](MidiMap& map) {
        MidiBinding tilt;
        tilt.action = MidiAction::Kind::tiltRigJog;
        map.bindings.push_back(tilt);
        return true;
    });
    settle();
    EXPECT_FALSE(bar->dialReadout()->isHidden());
    // True picks the tilt dial and false the pan dial. Only tilt is bound, so the pan part stays
    // hidden, again through its parent.
    EXPECT_FALSE(bar->dialMode(true)->isHidden());
    EXPECT_TRUE(bar->dialMode(false)->parentWidget()->isHidden());
    EXPECT_EQ(bar->dialMode(true)->text(), "Jog");
    model().setTiltDialMode(DialMode::framingBias);
    settle();
    EXPECT_EQ(bar->dialMode(true)->text(), "Bias");
    EXPECT_EQ(bar->dialMode(true)->symbol(), "camera.metering.center.weighted");
}

}  // namespace
}  // namespace varn::test
