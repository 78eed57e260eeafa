// The controls panel: every control writes the operator model and follows it, the camera
// picker and its captions, the typed field of view with its commit rules, the notes that come
// and go with the model, and the help popovers of its rows.
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/ui/common/DoubleSlider.hpp"
#include "Varn/ui/common/HelpPopover.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/operator/AutoCalibrateFovButton.hpp"
#include "Varn/ui/operator/FramingFeelSection.hpp"
#include "Varn/ui/operator/InfoButton.hpp"
#include "Varn/ui/operator/OperatorControlsView.hpp"
#include "Varn/ui/operator/PanelCard.hpp"
#include "tests/ui_operator_panels/PanelsFixture.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace varn::test {
namespace {

using ui::FramingFeelSection;
using ui::OperatorControlsView;

// Gives each test its own panel over the fixture's model. The panel is really shown, because
// isVisible is false for any child of a hidden window and the tests lean on it throughout.
class ControlsViewTest : public PanelsFixture {
protected:
    ControlsViewTest()
    {
        // The tests type and compare numbers with a decimal point, so the locale is fixed. It has
        // to come before the view is made, so that whatever default locale the widgets take up
        // when built is this one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view = std::make_unique<OperatorControlsView>(model());
        view->resize(OperatorControlsView::panelWidth, 900);
        view->show();
        // Lets the pending show and layout events run, so that positions and visibility are
        // settled before a test reads them.
        QApplication::processEvents();
    }

    // Enters a value as an operator would. Selecting the old text first makes the typing replace
    // it, as otherwise "62.5" would be added to what is there, and Return commits the entry.
    void typeFieldOfView(const QString& text)
    {
        QLineEdit* field = view->fovField();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Reads the calibration store and not the field, so that a test can tell the value kept from
    // the text shown.
    double storedFov() const { return h.calibration->calibration().hfovDegrees; }

    // Held by pointer because it must be built in the constructor's body, after the locale is set.
    std::unique_ptr<OperatorControlsView> view;
};

TEST_F(ControlsViewTest, PanelFrame)
{
    EXPECT_EQ(view->width(), 320);
    EXPECT_EQ(view->sourceCard()->title(), "Source");
    EXPECT_EQ(view->feelCard()->title(), "Framing feel");
    EXPECT_EQ(view->rigCard()->title(), "Rig");
    EXPECT_EQ(view->sourceCard()->body()->spacing(), 8);
    EXPECT_EQ(view->feelCard()->body()->spacing(), 14);
}

// The picker shows the active camera, which is distinct from the camera the operator has selected.
// setCameras sets both the list and the active id, and the caption for an external source goes by
// the active one.
TEST_F(ControlsViewTest, CameraPickerShowsTheRunningCamera)
{
    // No camera: the no-camera row, no picker, no caption; the field of view stays.
    setCameras({}, std::nullopt);
    EXPECT_TRUE(view->noCameraRow()->isVisible());
    EXPECT_FALSE(view->cameraArea()->isVisible());
    EXPECT_TRUE(view->fovField()->isVisible());

    // Cameras without an active one: the first is shown, no caption.
    setCameras({builtIn(), external()}, std::nullopt);
    EXPECT_FALSE(view->noCameraRow()->isVisible());
    QComboBox* picker = view->cameraPicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(1), "Stage cam HDMI");
    // With no active id the picker falls back to the first entry. An id that is not in the list,
    // further down, gives -1 instead.
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_FALSE(view->externalSourceCaption()->isVisible());

    setCameras({builtIn(), external()}, external().uniqueID);
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_TRUE(view->externalSourceCaption()->isVisible());
    setCameras({builtIn(), external()}, builtIn().uniqueID);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_FALSE(view->externalSourceCaption()->isVisible());
    setCameras({builtIn(), external()}, std::string("gone"));
    EXPECT_EQ(picker->currentIndex(), -1) << "an id no entry carries shows no selection";
    EXPECT_FALSE(view->externalSourceCaption()->isVisible());

    // Choosing writes the model; the picker keeps showing the running camera until it switches.
    setCameras({builtIn(), external()}, builtIn().uniqueID);
    // Emits the signal of an operator's choice without moving the picker's own index. The handler
    // writes the selected id to the model, and the index stays at 0 until the external camera is
    // reported as active.
    picker->activated(1);
    EXPECT_EQ(model().selectedCameraID(), external().uniqueID);
    EXPECT_EQ(h.lastLog(), "Camera selected: Stage cam HDMI");
    EXPECT_EQ(picker->currentIndex(), 0);
    setCameras({builtIn(), external()}, external().uniqueID);
    EXPECT_EQ(picker->currentIndex(), 1);
}

TEST_F(ControlsViewTest, FieldOfViewCommitsAndSaysWhatBecameOfTheEntry)
{
    EXPECT_EQ(view->fovField()->text(), "60");
    struct Case {
        QString typed;
        double stored;
        QString shown;
        QString note;  // empty: none
    };
    // The rows run in order on one field, and later ones build on earlier ones: "wide" keeps the
    // 62.5 stored by the row before it. The field keeps one decimal, so 62.54 also becomes 62.5,
    // this time with a note. Out-of-range entries are moved to the nearer limit, 0.5 or 180.
    const Case cases[] = {
        {"200", 180, "180", "200 is above 180, the most this setting takes — stored 180"},
        {"0.1", 0.5, "0.5", "0.1 is below 0.5, the least this setting takes — stored 0.5"},
        {"62.5", 62.5, "62.5", ""},
        {"wide", 62.5, "62.5", "“wide” is not a number — kept 62.5"},
        {"62.54", 62.5, "62.5", "62.54 has more decimals than this field keeps — stored 62.5"},
    };
    for (const Case& c : cases) {
        typeFieldOfView(c.typed);
        EXPECT_EQ(storedFov(), c.stored) << c.typed.toStdString();
        EXPECT_EQ(view->fovField()->text(), c.shown) << c.typed.toStdString();
        EXPECT_FALSE(view->fovField()->hasFocus()) << "Return hands the focus back";
        // Also checks that an old note goes away: the plain 62.5 must remove the one left by 0.1.
        EXPECT_EQ(view->fovEntryNote()->isVisible(), !c.note.isEmpty()) << c.typed.toStdString();
        if (!c.note.isEmpty()) {
            EXPECT_EQ(view->fovEntryNote()->text(), c.note);
        }
    }

    // Losing the focus commits too.
    view->fovField()->setFocus();
    view->fovField()->selectAll();
    QTest::keyClicks(view->fovField(), "70");
    view->fovField()->clearFocus();
    // No Return was pressed here, so the loss of focus alone stored the 70.
    EXPECT_EQ(storedFov(), 70);

    // A change from elsewhere shows at once and ends a note about the value before it.
    typeFieldOfView("500");
    // 500 is beyond the limit, which leaves a note for the outside change below to remove.
    EXPECT_TRUE(view->fovEntryNote()->isVisible());
    // The whole calibration is copied, one value changed and the result applied, so the other
    // values stay as they were.
    Calibration c = h.calibration->calibration();
    c.hfovDegrees = 48.04;
    h.calibration->apply(c);
    // The field shows one decimal and drops a trailing zero: 48.04 rounds to 48.0 and reads "48".
    EXPECT_EQ(view->fovField()->text(), "48");
    EXPECT_FALSE(view->fovEntryNote()->isVisible());

    // Passing through the field without typing keeps the measured value, not its rounding.
    view->fovField()->setFocus();
    view->fovField()->clearFocus();
    EXPECT_EQ(storedFov(), 48.04);
}

TEST_F(ControlsViewTest, LensChangeWarningAndStaleButton)
{
    EXPECT_FALSE(view->lensChangeWarning()->isVisible());
    EXPECT_FALSE(view->calibrateButton()->isStale());
    // The last two values are the measured and the calibrated angle. The warning shows each to one
    // decimal, so 71.84 reads 71.8 and 60 reads 60.0.
    model().handleFovCalibrationEvent(
        FovCalibrationEvent{FovCalibrationEvent::Kind::staleFovSuspected, 0, 0, 0, "", 71.84, 60});
    EXPECT_TRUE(view->lensChangeWarning()->isVisible());
    EXPECT_EQ(view->lensChangeWarning()->text(),
              "Lens change detected (~71.8° measured vs 60.0° calibrated) — run Auto Calibrate");
    EXPECT_TRUE(view->calibrateButton()->isStale());

    // Committing the unchanged value still clears it.
    typeFieldOfView("60");
    // The stored value was 60 before as well, so the clearing hangs on the commit and not on a
    // change of value.
    EXPECT_EQ(storedFov(), 60);
    EXPECT_FALSE(view->lensChangeWarning()->isVisible());
    EXPECT_FALSE(view->calibrateButton()->isStale());
}

TEST_F(ControlsViewTest, RigSwitchesWriteAndFollow)
{
    // Pairs a switch with the model's getter and setter for it, as member pointers, so that one
    // loop can check both directions for the three switches.
    struct Switch {
        ui::SwitchToggle* toggle;
        bool (OperatorModel::*get)() const;
        void (OperatorModel::*set)(bool);
    };
    for (const Switch& s : {Switch{view->tiltTrackingSwitch(), &OperatorModel::tiltTrackingEnabled,
                                   &OperatorModel::setTiltTrackingEnabled},
                            Switch{view->tiltMotorSwitch(), &OperatorModel::tiltMotorEnabled,
                                   &OperatorModel::setTiltMotorEnabled},
                            Switch{view->panMotorSwitch(), &OperatorModel::panMotorEnabled,
                                   &OperatorModel::setPanMotorEnabled}}) {
        EXPECT_TRUE(s.toggle->isChecked());
        QTest::mouseClick(s.toggle, Qt::LeftButton);
        // The mouse click must reach the model. The setter call after it goes the other way, and
        // the switch follows at once, with no event processing in between.
        EXPECT_FALSE((model().*s.get)());
        (model().*s.set)(true);
        EXPECT_TRUE(s.toggle->isChecked());
        EXPECT_TRUE(s.toggle->isEnabled());
    }

    // The manual-tilt note sits directly under its row while tilt tracking is off.
    EXPECT_FALSE(view->manualTiltNote()->isVisible());
    model().setTiltTrackingEnabled(false);
    EXPECT_TRUE(view->manualTiltNote()->isVisible());
    // The note's position is compared with the rows holding the switches, through parentWidget,
    // because a switch's own y is measured within its row. The note must lie below the tilt
    // tracking row and above the tilt motor row.
    EXPECT_GT(view->manualTiltNote()->y(), view->tiltTrackingSwitch()->parentWidget()->y());
    EXPECT_LT(view->manualTiltNote()->y(), view->tiltMotorSwitch()->parentWidget()->y());
    model().setTiltTrackingEnabled(true);
    EXPECT_FALSE(view->manualTiltNote()->isVisible());
}

TEST_F(ControlsViewTest, AutoParkParkedNoteAndRezero)
{
    QComboBox* park = view->autoParkPicker();
    EXPECT_EQ(park->currentText(), "30 min");
    // The picker's last choice used here, entry 3, stands for no parking and is stored as 0
    // minutes. As above, activated is emitted directly to act as the operator's choice.
    park->activated(3);
    EXPECT_EQ(model().idleParkMinutes(), 0) << "Never";
    model().setIdleParkMinutes(60);
    EXPECT_EQ(park->currentText(), "1 hour");
    // The model may hold a time the picker does not list. The picker then shows no selection, and
    // choosing an entry still works from there.
    model().setIdleParkMinutes(45);
    EXPECT_EQ(park->currentIndex(), -1) << "no entry carries 45";
    park->activated(0);
    EXPECT_EQ(model().idleParkMinutes(), 15);

    EXPECT_FALSE(view->parkedNote()->isVisible());
    model().setDriversParked(true);
    EXPECT_TRUE(view->parkedNote()->isVisible());
    model().setDriversParked(false);
    EXPECT_FALSE(view->parkedNote()->isVisible());

    model().setUsingPhysicalRig(false);
    EXPECT_FALSE(view->rezeroRow()->isVisible());
    model().setUsingPhysicalRig(true);
    // Asserted and not just expected, since the mouse click below needs the button on screen.
    ASSERT_TRUE(view->rezeroRow()->isVisible());
    QTest::mouseClick(view->rezeroButton(), Qt::LeftButton);
    EXPECT_EQ(h.lastLog(), "Re-zeroed rig position at the current physical heading") << "at once, no dialog";
}

TEST_F(ControlsViewTest, FeelSlidersWriteAndFollowWithoutRoundingTheModel)
{
    FramingFeelSection* feel = view->feel();
    // Ties a slider to its getter and setter in the model and to the text it shows at the model's
    // starting value.
    struct Slider {
        FramingFeelSection::Feel which;
        double (OperatorModel::*get)() const;
        void (OperatorModel::*set)(double);
        const char* firstText;
    };
    for (const Slider& s : {Slider{FramingFeelSection::smoothness, &OperatorModel::smoothness,
                                   &OperatorModel::setSmoothness, "50%"},
                            Slider{FramingFeelSection::stillnessZone, &OperatorModel::stillnessZone,
                                   &OperatorModel::setStillnessZone, "Default"},
                            Slider{FramingFeelSection::leadRoom, &OperatorModel::leadRoom, &OperatorModel::setLeadRoom,
                                   "0%"},
                            Slider{FramingFeelSection::responsiveness, &OperatorModel::responsiveness,
                                   &OperatorModel::setResponsiveness, "50%"}}) {
        const auto& block = feel->feel(s.which);
        EXPECT_EQ(block.value->text(), s.firstText);
        // A move writes at once.
        block.slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // The slider's own value() is the fractional one and is compared with the model, so the
        // check does not depend on the size of a page step.
        EXPECT_DOUBLE_EQ((model().*s.get)(), block.slider->value());
        // A model value between two slider positions moves the handle and stays as it is.
        (model().*s.set)(0.12345);
        // The qualified call reads the whole-number position beneath the fractional value. One
        // unit spans 1000 positions, so 0.12345 lands on 123.
        EXPECT_EQ(block.slider->QSlider::value(), 123);
        // Moving the handle to follow the model must not write back its rounded position. If it
        // did, the model would hold 0.123 here.
        EXPECT_EQ((model().*s.get)(), 0.12345);
    }
    // The loop left 0.12345 in the model, which reads as 12%. The stillness zone reads as a factor
    // instead, and its value 1 gives 3.00×.
    EXPECT_EQ(feel->feel(FramingFeelSection::smoothness).value->text(), "12%");
    model().setStillnessZone(1);
    EXPECT_EQ(feel->feel(FramingFeelSection::stillnessZone).value->text(), "3.00×");
}

TEST_F(ControlsViewTest, TheWheelScrollsThePanelWithoutTurningItsControls)
{
    setCameras({builtIn(), external()}, builtIn().uniqueID);
    // A lower panel leaves the content taller than its view, so that there is something for the
    // wheel to scroll.
    view->resize(OperatorControlsView::panelWidth, 400);
    QApplication::processEvents();
    // The values are taken before the wheel turns and compared after it, so any control that
    // reacted to the wheel shows up as a changed model value.
    const double smoothness = model().smoothness();
    const double bias = model().framingBias();
    const double park = model().idleParkMinutes();
    expectWheelScrollsPastTheControls(view->scrollArea());
    EXPECT_EQ(model().smoothness(), smoothness);
    EXPECT_EQ(model().framingBias(), bias);
    EXPECT_EQ(model().idleParkMinutes(), park);
    EXPECT_EQ(model().camera()->activeDeviceID().value_or(""), builtIn().uniqueID);
}

TEST_F(ControlsViewTest, BiasControls)
{
    FramingFeelSection* feel = view->feel();
    const auto& pan = feel->framingBias();
    const auto& tilt = feel->headroom();
    const QColor secondary = ui::secondaryText(view->palette());
    const QColor cyan = ui::colour(ui::NamedColour::cyan);

    EXPECT_EQ(pan.value->text(), "Center");
    EXPECT_EQ(tilt.value->text(), "Center");
    EXPECT_EQ(pan.value->palette().color(QPalette::WindowText), secondary);
    EXPECT_FALSE(pan.recenter->isVisible());

    // A bias this small still counts as centred, in the text and for the re-center button alike.
    model().setFramingBias(0.005);
    EXPECT_EQ(pan.value->text(), "Center");
    EXPECT_FALSE(pan.recenter->isVisible());
    model().setFramingBias(0.02);
    // The percentage is a share of the 0.4 limit: 0.02 / 0.4 is 5%. A positive bias reads as R.
    EXPECT_EQ(pan.value->text(), "R 5%");
    EXPECT_EQ(pan.value->palette().color(QPalette::WindowText), cyan);
    EXPECT_TRUE(pan.recenter->isVisible());

    // Re-center sets exactly 0, without waking the rig or touching the trim source.
    const double trimBefore = h.model->trimSource().panTrim();
    // The trim is noted beforehand so that the check after the click can show it was left alone,
    // unlike a nudge, which writes it.
    pan.recenter->click();
    EXPECT_EQ(model().framingBias(), 0.0);
    EXPECT_FALSE(pan.recenter->isVisible());
    EXPECT_EQ(h.model->trimSource().panTrim(), trimBefore);

    // The slider writes clamped values directly.
    pan.slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_DOUBLE_EQ(model().framingBias(), 0.4);
    tilt.slider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_DOUBLE_EQ(model().tiltFramingBias(), -0.4);
    EXPECT_EQ(tilt.value->text(), "Headroom \u2212100%");

    // Nudges step by 0.02, stop at the limit and still write the trim source.
    pan.plus->click();
    EXPECT_DOUBLE_EQ(model().framingBias(), 0.4);
    // The nudge from 0.4 to 0.42 is held at 0.4, so the model's value does not move, yet the trim
    // source must still receive it.
    EXPECT_DOUBLE_EQ(h.model->trimSource().panTrim(), 0.4);
    pan.minus->click();
    EXPECT_DOUBLE_EQ(model().framingBias(), 0.38);
    tilt.plus->click();
    // The slider left the tilt bias at its lower limit, so one step up gives -0.4 + 0.02 = -0.38.
    EXPECT_DOUBLE_EQ(model().tiltFramingBias(), -0.38);
    EXPECT_DOUBLE_EQ(h.model->trimSource().tiltBias, -0.38);
    EXPECT_TRUE(pan.plus->autoRepeat()) << "holding repeats";
    EXPECT_EQ(pan.minus->toolTip(), "Nudge the framing bias one step left (hold to repeat)");
    EXPECT_EQ(tilt.plus->toolTip(), "More headroom — the subject sits lower in frame (hold to repeat)");
}

TEST_F(ControlsViewTest, EveryRowCarriesItsHelp)
{
    // findChildren searches the whole tree below the view, so buttons inside the cards and the
    // framing feel section are counted too. A new row with help changes the count of 13.
    const auto buttons = view->findChildren<ui::InfoButton*>();
    EXPECT_EQ(buttons.size(), 13) << "seven rows of source and rig, six of framing feel";
    bool sawQuotes = false;
    for (ui::InfoButton* button : buttons) {
        EXPECT_FALSE(button->helpText().isEmpty());
        // The same text serves as tooltip and popover content, so the two cannot drift apart.
        EXPECT_EQ(button->toolTip(), button->helpText());
        sawQuotes = sawQuotes || button->helpText().contains("RED \"NO SIGNAL\"");
    }
    EXPECT_TRUE(sawQuotes) << "the connection help keeps its own quotes";

    // Relies on the first help button in the object tree being the field of view's. A change in
    // the order in which rows are added can put another one here.
    ui::InfoButton* fov = view->findChildren<ui::InfoButton*>().front();
    fov->click();
    // Asserted because the next line reads the label of the open popover.
    ASSERT_TRUE(fov->isShowing());
    EXPECT_TRUE(fov->popover()->label()->text().startsWith("The lens's horizontal angle of view."));
    fov->setShowing(false);
}

}  // namespace
}  // namespace varn::test
