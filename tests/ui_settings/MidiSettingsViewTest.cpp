/*
 * Tests the MIDI settings pane on top of a real input manager and a fake MIDI service. Sources or
 * a failure are set on the fake first, then open() starts the manager and builds the view.
 * Messages travel from the fake through the main queue to the manager, and the view follows the
 * manager's device, map, learning state and recent messages. Choices made in the view go the other
 * way, into the manager and the stored defaults. Because the queue's clock is driven by hand, a
 * delivered message has no effect until it is advanced.
 */
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/settings/MidiLearnRow.hpp"
#include "Varn/ui/settings/MidiSettingsView.hpp"
#include "Varn/ui/settings/RigJogSensitivityRow.hpp"
#include "tests/ui_settings/SettingsTestServices.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

using K = MidiAction::Kind;

class MidiSettingsViewTest : public ::testing::Test {
protected:
    // The manager opens before the view is built, so sources and failures have to be set up on the
    // fake service before this call to be seen at opening.
    std::unique_ptr<MidiSettingsView> open()
    {
        services.midi->open();
        auto view = std::make_unique<MidiSettingsView>(*services.midi);
        view->resize(480, 660);
        return view;
    }

    // One delivery from the MIDI thread, then the main queue's turn (with the monitor's flush).
    void deliver(std::vector<uint8_t> bytes)
    {
        // The outer braces make a delivery holding a single message, which is itself a list of
        // bytes.
        services.midiService->deliver({std::move(bytes)});
        services.main.advance(0.1);
    }

    // Row 0 is "None" and the devices start at row 1. Emitting the signal leaves the picker's
    // index alone, so an index checked later was set by the view.
    void choose(MidiSettingsView& view, int index) { Q_EMIT view.devicePicker()->activated(index); }

    // Gives null if no row has the action. The rows belong to the view and are usable only while
    // it lives.
    MidiLearnRow* learnRow(MidiSettingsView& view, const MidiAction& action)
    {
        for (MidiLearnRow* row : view.learnRows())
            if (row->item().action == action) return row;
        return nullptr;
    }

    test::SettingsTestServices services;
};

TEST_F(MidiSettingsViewTest, WithoutSourcesTheNoticeShowsAndWhyMidiIsUnavailable)
{
    // Built before MIDI is opened, as the settings window is: learning is offered until MIDI fails.
    MidiSettingsView view0(*services.midi);
    for (MidiLearnRow* row : view0.learnRows()) EXPECT_TRUE(row->learnButton()->isEnabled());
    // Set before open(), because opening is when the client is created and can fail.
    services.midiService->failClient = true;
    auto view = open();
    // Both views are checked: the one that existed before the failure has to update itself, the
    // other one starts in the failed state.
    for (MidiSettingsView* v : {&view0, view.get()}) {
        for (MidiLearnRow* row : v->learnRows()) {
            EXPECT_FALSE(row->learnButton()->isEnabled()) << row->item().label.toStdString();
            EXPECT_TRUE(row->learnButton()->toolTip().startsWith("MIDI is unavailable"));
        }
    }
    EXPECT_TRUE(view->deviceRow()->isHidden());
    EXPECT_FALSE(view->noDevicesNotice()->isHidden());
    EXPECT_EQ(view->countLabel()->text(), "0 inputs");
    EXPECT_FALSE(view->unavailableLabel()->isHidden());
    EXPECT_EQ(view->unavailableLabel()->text().toStdString(), services.midiService->error);
    EXPECT_EQ(view->statusLabel()->text(), "Not connected");
}

TEST_F(MidiSettingsViewTest, DevicePickerConnectsStoresAndRescans)
{
    // The second number is the one the manager reports as the active device and stores as the
    // choice. The maker's name is optional, and the picker appends it only for the source that has
    // one.
    services.midiService->addSource(100, 1, "Keys 49");
    services.midiService->addSource(101, 2, "Grid", "Intech");
    auto view = open();
    EXPECT_FALSE(view->deviceRow()->isHidden());
    EXPECT_TRUE(view->noDevicesNotice()->isHidden());
    EXPECT_EQ(view->countLabel()->text(), "2 inputs");
    ASSERT_EQ(view->devicePicker()->count(), 3);
    EXPECT_EQ(view->devicePicker()->itemText(0), "None");
    EXPECT_EQ(view->devicePicker()->itemText(1), "Keys 49");
    EXPECT_EQ(view->devicePicker()->itemText(2), "Grid — Intech");
    // The name hint picked the grid controller.
    EXPECT_EQ(view->devicePicker()->currentIndex(), 2);
    EXPECT_EQ(view->statusLabel()->text(), "Connected · Grid");
    EXPECT_EQ(view->statusDot()->colour(), colour(NamedColour::green));

    choose(*view, 1);
    EXPECT_EQ(services.midi->activeDeviceID(), 1);
    EXPECT_EQ(services.defaults.intValue(MidiInputManager::selectedDeviceKey), 1);
    EXPECT_EQ(view->statusLabel()->text(), "Connected · Keys 49");

    choose(*view, 0);
    // "None" removes the stored key and does not store an empty choice. The rescan below can
    // therefore fall back to the preferred device.
    EXPECT_EQ(services.midi->activeDeviceID(), std::nullopt);
    EXPECT_FALSE(services.defaults.contains(MidiInputManager::selectedDeviceKey));
    EXPECT_EQ(view->statusLabel()->text(), "Not connected");
    EXPECT_EQ(view->statusDot()->colour(), withOpacity(secondaryText(view->palette()), 0.4));
    EXPECT_EQ(view->devicePicker()->currentIndex(), 0);

    // Rescan connects the preferred device without storing a choice.
    view->rescanButton()->click();
    EXPECT_EQ(services.midi->activeDeviceID(), 2);
    EXPECT_FALSE(services.defaults.contains(MidiInputManager::selectedDeviceKey));
    EXPECT_EQ(view->devicePicker()->currentIndex(), 2);

    // Drops the source added last, the grid controller. The count changes only after the rescan,
    // and with one source left it uses the singular.
    services.midiService->sources.pop_back();
    view->rescanButton()->click();
    EXPECT_EQ(view->countLabel()->text(), "1 input");
}

TEST_F(MidiSettingsViewTest, AnActiveDeviceMissingFromTheListShowsADash)
{
    services.midiService->addSource(100, 1, "Keys 49");
    auto view = open();
    services.midiService->addSource(101, 2, "Pads");  // plugged in, not yet listed
    // Connecting looks the device up among the current sources, while the view takes the name from
    // the manager's older list and finds none there.
    services.midi->connect(2);
    EXPECT_EQ(view->statusLabel()->text(), "Connected · —");
}

TEST_F(MidiSettingsViewTest, LearnRowsBindAndUnbind)
{
    services.midiService->addSource(100, 1, "Grid");
    auto view = open();
    QStringList labels;
    for (MidiLearnRow* row : view->learnRows()) labels << row->item().label;
    EXPECT_EQ(labels, QStringList({"Pan jog (rig)", "Tilt jog (rig)", "Pan trim (framing)", "Tilt trim (framing)",
                                   "Pan dial mode", "Tilt dial mode", "Re-center", "Store 1", "Store 2", "Store 3",
                                   "Store 4", "Recall 1", "Recall 2", "Recall 3", "Recall 4", "E-STOP", "Track"}));
    // Slots count from 0 in the action and from 1 in the label, so slot 2 is "Recall 3".
    EXPECT_EQ(learnRow(*view, MidiAction::recallSlot(2))->item().label, "Recall 3");
    EXPECT_TRUE(view->learnBanner()->isHidden());

    MidiLearnRow* pan = learnRow(*view, K::panRigJog);
    MidiLearnRow* estop = learnRow(*view, K::eStop);
    EXPECT_EQ(pan->bindingLabel()->text(), "unbound");
    EXPECT_FALSE(pan->unbindButton()->isEnabled());
    EXPECT_EQ(opacityOf(pan->unbindButton()), 0.25);

    pan->learnButton()->click();
    EXPECT_EQ(pan->learnButton()->text(), "…");
    EXPECT_TRUE(pan->learnButton()->isEnabled());
    // One learn runs at a time: the other rows are locked, while the learning row stays enabled.
    EXPECT_FALSE(estop->learnButton()->isEnabled());
    EXPECT_FALSE(view->learnBanner()->isHidden());
    EXPECT_EQ(view->learnBannerText()->text(), "Move/press a control to bind Pan jog (rig)…");
    pan->learnButton()->click();  // pressing it again keeps the learn running
    EXPECT_EQ(services.midi->learningAction(), MidiAction(K::panRigJog));
    view->learnCancelButton()->click();
    EXPECT_EQ(services.midi->learningAction(), std::nullopt);
    EXPECT_TRUE(view->learnBanner()->isHidden());
    EXPECT_TRUE(estop->learnButton()->isEnabled());

    pan->learnButton()->click();
    // A control change on channel 3 (counted from 0), controller 7, value 65. The label then reads
    // "CC #7" with no channel, so the learned binding does not keep the one it arrived on.
    deliver({0xB3, 7, 65});
    EXPECT_EQ(pan->bindingLabel()->text(), "CC #7");
    EXPECT_EQ(pan->bindingLabel()->palette().color(QPalette::WindowText), colour(NamedColour::cyan));
    EXPECT_EQ(pan->learnButton()->text(), "Learn");
    EXPECT_TRUE(pan->unbindButton()->isEnabled());
    EXPECT_EQ(opacityOf(pan->unbindButton()), 1.0);
    EXPECT_TRUE(view->learnBanner()->isHidden());

    pan->unbindButton()->click();
    EXPECT_EQ(pan->bindingLabel()->text(), "unbound");
    EXPECT_FALSE(services.midi->map().hasBinding(K::panRigJog));
    // Unbinding saves the changed map and does not delete the key, so a stored value is still
    // there with no binding for this action in it.
    const auto stored = services.defaults.value(MidiInputManager::mapKey);
    ASSERT_TRUE(stored.has_value());
}

TEST(MidiLearnRowText, BindingTextNamesTheSource)
{
    // A source without a channel leaves it out of the text; one with a channel shows it counted
    // from 0, so channel 0 reads "ch0" and is not mistaken for a missing one.
    EXPECT_EQ(MidiLearnRow::bindingText(MidiSourceID::cc(7)), "CC #7");
    EXPECT_EQ(MidiLearnRow::bindingText(MidiSourceID::cc(7, 0)), "CC ch0 #7");
    EXPECT_EQ(MidiLearnRow::bindingText(MidiSourceID::note(60)), "Note 60");
    EXPECT_EQ(MidiLearnRow::bindingText(MidiSourceID::note(60, 9)), "Note ch9 60");
    // The pane has rows for four slots only. An action outside them gets the name of its kind as
    // its label.
    EXPECT_EQ(MidiActionUI::labelFor(MidiAction::storeSlot(7)), "storeSlot");
    EXPECT_EQ(MidiSettingsView::inputCountText(0), "0 inputs");
    EXPECT_EQ(MidiSettingsView::inputCountText(1), "1 input");
    EXPECT_EQ(MidiSettingsView::inputCountText(3), "3 inputs");
}

TEST_F(MidiSettingsViewTest, SensitivityRowsFollowTheBoundStep)
{
    auto view = open();
    ASSERT_EQ(view->sensitivityRows().size(), 2u);
    RigJogSensitivityRow* tilt = view->sensitivityRows()[1];
    // Unbound: faded and disabled, at the default.
    EXPECT_FALSE(tilt->isEnabled());
    EXPECT_EQ(opacityOf(tilt), 0.25);
    EXPECT_EQ(tilt->detentLabel()->text(), "0.03125°/detent");
    // A turn is 100 detents: 0.03125 × 100 = 3.125 here, and 0.8 × 100 = 80 further down.
    EXPECT_EQ(tilt->turnLabel()->text(), "≈ 3.125°/turn");
    EXPECT_EQ(tilt->resetButton()->toolTip(), "Reset to the default 0.03125°/detent");
    // An edit on an unbound action changes and saves nothing.
    Q_EMIT tilt->slider()->valueChanged(100);
    EXPECT_FALSE(services.midi->map().hasBinding(K::tiltRigJog));
    EXPECT_FALSE(services.defaults.contains(MidiInputManager::mapKey));

    // Binds with a step of 0.8, beyond the slider's upper end of 0.5. The slider stops at its
    // maximum but the labels keep showing 0.8, so following the map must not write the clamped
    // value back.
    services.midi->updateMap([](MidiMap& map) {
        return map.bind(K::tiltRigJog, MidiMessage::controlChange(0, 20, 65), JogMode::automatic, 0.8);
    });
    EXPECT_TRUE(tilt->isEnabled());
    EXPECT_EQ(opacityOf(tilt), 1.0);
    EXPECT_EQ(tilt->detentLabel()->text(), "0.8°/detent");
    EXPECT_EQ(tilt->turnLabel()->text(), "≈ 80°/turn");
    EXPECT_EQ(tilt->slider()->value(), tilt->slider()->maximum());
    EXPECT_TRUE(tilt->resetButton()->isEnabled());

    // The scale is logarithmic from 0.005 to 0.5, a factor of 100. Half the travel is a factor of
    // 10, so the step becomes 0.005 × 10 = 0.05. The tight tolerance below relies on the slider's
    // maximum dividing evenly by two.
    tilt->slider()->setValue(tilt->slider()->maximum() / 2);
    const double moved = services.midi->map().binding(K::tiltRigJog)->jogStep;
    EXPECT_GE(moved, 0.005);
    EXPECT_LE(moved, 0.5);
    EXPECT_NEAR(moved, 0.05, 1e-9);  // halfway up the two decades

    tilt->resetButton()->click();
    // An exact comparison works because 0.03125 is 1/32, which a double holds without rounding.
    EXPECT_EQ(services.midi->map().binding(K::tiltRigJog)->jogStep, 0.03125);
    EXPECT_FALSE(tilt->resetButton()->isEnabled());
    EXPECT_EQ(opacityOf(tilt->resetButton()), 0.25);

    // However close, another step keeps the reset enabled.
    services.midi->updateMap([](MidiMap& map) { return map.setJogStep(0.03125000001, K::tiltRigJog); });
    EXPECT_TRUE(tilt->resetButton()->isEnabled());
    // A step below the range maps to the lowest position, and that position maps back to 0.005,
    // not to the step that was passed in.
    EXPECT_EQ(RigJogSensitivityRow::sliderPosition(0.001), 0);
    EXPECT_NEAR(RigJogSensitivityRow::stepAt(0), 0.005, 1e-12);
}

TEST_F(MidiSettingsViewTest, MonitorShowsTheNewest30AndScrollsWhenTheCountChanges)
{
    services.midiService->addSource(100, 1, "Grid");
    auto view = open();
    view->show();
    // The scroll bar has a meaningful range only once the shown window has been laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_FALSE(view->noMessagesLabel()->isHidden());
    EXPECT_TRUE(view->monitor()->parentWidget()->isHidden());
    QScrollBar* bar = view->monitor()->verticalScrollBar();

    // The monitor's first appearance does not scroll.
    for (int i = 1; i <= 12; ++i) services.midiService->deliver({{0xB0, 1, uint8_t(i)}});
    // The twelve messages above were delivered without a turn of the queue in between, so the view
    // sees the count go from 0 to 12 in one step. Using deliver() for each would make the later
    // ones ordinary changes, which scroll.
    services.main.advance(0.1);
    QTest::qWait(10);
    EXPECT_TRUE(view->noMessagesLabel()->isHidden());
    // Without something to scroll, a value of 0 would say nothing about whether the view had
    // scrolled.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    for (int i = 13; i <= 45; ++i) deliver({0xB0, 1, uint8_t(i)});
    QTest::qWait(10);
    const QStringList lines = view->monitorLines();
    // Of 45 messages the newest 30 stay on show, so the first line is 45 − 30 + 1 = 16.
    ASSERT_EQ(lines.size(), 30);
    EXPECT_EQ(lines.front(), "CC ch0 #1 = 16");
    EXPECT_EQ(lines.back(), "CC ch0 #1 = 45");
    EXPECT_EQ(bar->value(), bar->maximum());

    // At the manager's cap the count stops changing, and so does the scrolling.
    for (int i = 46; i <= 70; ++i) deliver({0xB0, 1, uint8_t(i)});
    // The next message has to find the manager's list already full, so that it replaces an old
    // entry and leaves the count as it is.
    ASSERT_EQ(services.midi->recentMessages().size(), MidiInputManager::recentCap);
    // Moved away from the bottom, so that any scrolling caused by the next message would show. The
    // last line must still change to 71: the text updates even when the position does not.
    bar->setValue(0);
    deliver({0xB0, 1, 71});
    QTest::qWait(10);
    EXPECT_EQ(view->monitorLines().back(), "CC ch0 #1 = 71");
    EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace varn::ui
