/*
 * Drives the calibration rows of the rig settings pane through their real widgets and checks both
 * what reaches the calibration store and what comes back on screen. Each test gets a fresh
 * fixture: services that keep settings in memory, and a view built on their calibration store.
 * Edits go in as text followed by Return, or as clicks on a switch, a stepper or the reset button.
 * Results are read from the store's current calibration and version counter, and from the rows'
 * text, caption and note. Calibrations applied straight to the store check the other direction,
 * from store to view.
 */
#include "Varn/ui/common/Stepper.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/settings/CalibrationField.hpp"
#include "Varn/ui/settings/RigCalibrationSettingsView.hpp"
#include "tests/ui_settings/SettingsTestServices.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

using Row = RigCalibrationSettingsView::Row;

class RigCalibrationSettingsViewTest : public ::testing::Test {
protected:
    // setText only replaces the text in the field; the Return key is what makes the row take it
    // over, so both steps are needed to stand in for a user's entry.
    void commit(Row row, const QString& text)
    {
        QLineEdit* edit = view.row(row)->textField();
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Must stay declared before the view: members are built in this order and destroyed in
    // reverse, and the view is built from the store and the connection held here.
    test::SettingsTestServices services;
    RigCalibrationSettingsView view{services.calibration, services.connection};
};

// The nine text rows and the inversion switch together stand for the ten calibration fields the
// reset test changes.
TEST_F(RigCalibrationSettingsViewTest, ShowsEveryFieldWithItsDefaultCaption)
{
    struct Case {
        Row row;
        QString text;
        QString caption;
    };
    // The expected texts depend on the US English default locale that the services set before the
    // view is built: 2000 reads "2,000" and 1564.44 reads "1,564.44".
    const Case cases[] = {
        {Row::panStepsPerDegree, "800", "default 800"},      {Row::panMaxSlew, "25", "default 25"},
        {Row::panMaxAccel, "2,000", "default 2,000"},         {Row::tiltStepsPerDegree, "1,564.44", "default 1,564.44"},
        {Row::tiltMaxSlew, "7", "default 7"},                 {Row::tiltMaxAccel, "2,000", "default 2,000"},
        {Row::tiltSoftLimit, "20", "default 20"},             {Row::cameraFov, "60", "default 60"},
        {Row::microstep, "8", "default 8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view.row(c.row)->textField()->text(), c.text);
        EXPECT_EQ(view.row(c.row)->defaultCaption()->text(), c.caption);
    }
    // Only the pan acceleration carries the slipped-steps line; the tilt acceleration has none.
    ASSERT_NE(view.row(Row::panMaxAccel)->helpLabel(), nullptr);
    EXPECT_EQ(view.row(Row::tiltMaxAccel)->helpLabel(), nullptr);
    EXPECT_FALSE(view.panInversionSwitch()->isChecked());
}

// A number outside the range is stored at the nearest limit (75 becomes 60), while text that is no
// number leaves the stored value alone ("abc" keeps 60). "nan" differs from both: typed while 180
// is stored, it brings back the default 60 instead of keeping 180.
TEST_F(RigCalibrationSettingsViewTest, CommittedValuesAreStoredClampedByTheStoreAndTheRowSaysWhy)
{
    struct Case {
        Row row;
        QString typed;
        // Compared exactly, without a tolerance, so 72.54 has to be stored as 72.5 and not merely
        // be displayed that way.
        double stored;
        QString shown;
        QString note;  // empty: no note
    };
    // In order: each commit starts from what the one before stored.
    const Case cases[] = {
        {Row::panMaxSlew, "0", 1, "1", "0 is below 1, the least this setting takes — stored 1"},
        {Row::panMaxSlew, "75", 60, "60", "75 is above 60, the most this setting takes — stored 60"},
        {Row::panMaxSlew, "abc", 60, "60", "“abc” is not a number — kept 60"},
        {Row::panMaxSlew, " ", 60, "60", "Nothing entered — kept 60"},
        {Row::panMaxSlew, "33", 33, "33", ""},
        {Row::tiltSoftLimit, "25", 21, "21", "25 is above 21, the most this setting takes — stored 21"},
        {Row::tiltSoftLimit, "-5", 0, "0", "-5 is below 0, the least this setting takes — stored 0"},
        {Row::tiltSoftLimit, "0.0001", 0, "0", "0.0001 has more decimals than this field keeps — stored 0"},
        {Row::microstep, "0", 1, "1", "0 is below 1, the least this setting takes — stored 1"},
        {Row::microstep, "512", 256, "256", "512 is above 256, the most this setting takes — stored 256"},
        {Row::microstep, "0.0001", 256, "256", "“0.0001” is not a whole number — kept 256"},
        {Row::cameraFov, "72.54", 72.5, "72.5", "72.54 has more decimals than this field keeps — stored 72.5"},
        {Row::cameraFov, "200", 180, "180", "200 is above 180, the most this setting takes — stored 180"},
        {Row::cameraFov, "nan", 60, "60", "“nan” is not a usable number — stored 60"},
        {Row::tiltMaxSlew, "0.1", 0.5, "0.5", "0.1 is below 0.5, the least this setting takes — stored 0.5"},
        {Row::panStepsPerDegree, "1e9", 100000, "100,000",
         "1e9 is above 100,000, the most this setting takes — stored 100,000"},
        {Row::panStepsPerDegree, "99999", 99999, "99,999", ""},
    };
    // Covers just the rows used in the table above. A row added there without a case here reads
    // -1, which no entry expects, so the comparison fails instead of passing unnoticed.
    const auto read = [this](Row row) -> double {
        const Calibration& c = services.calibration.calibration();
        switch (row) {
        case Row::panMaxSlew: return c.panMaxSlewDegPerSec;
        case Row::tiltSoftLimit: return c.tiltSoftLimitDegrees;
        case Row::microstep: return c.microstep;
        case Row::cameraFov: return c.hfovDegrees;
        case Row::tiltMaxSlew: return c.tiltMaxSlewDegPerSec;
        case Row::panStepsPerDegree: return c.panStepsPerDegree;
        default: return -1;
        }
    };
    for (const auto& c : cases) {
        commit(c.row, c.typed);
        EXPECT_EQ(read(c.row), c.stored) << c.typed.toStdString();
        EXPECT_EQ(view.row(c.row)->textField()->text(), c.shown);
        // The view itself is never shown in this test, so isVisible() would be false for every
        // note; isVisibleTo(&view) asks whether the note would appear once the view does.
        const QLabel* note = view.row(c.row)->noteLabel();
        EXPECT_EQ(note->isVisibleTo(&view), !c.note.isEmpty()) << c.typed.toStdString();
        if (!c.note.isEmpty()) {
            EXPECT_EQ(note->text(), c.note);
        }
    }
    // Saved at once under the store's key.
    const auto saved = services.defaults.value(CalibrationStore::kDefaultsKey);
    ASSERT_TRUE(saved.has_value());

    // Committing the value the field already holds stores nothing.
    const int64_t version = services.calibration.version();
    // The pan slew still holds 33 from the fifth table entry, as the later ones touch other rows.
    // "33.0" is another text for the same number: the version must not move, and the field returns
    // to its own spelling, "33".
    commit(Row::panMaxSlew, "33");
    commit(Row::panMaxSlew, "33.0");
    EXPECT_EQ(services.calibration.version(), version);
    EXPECT_EQ(view.row(Row::panMaxSlew)->textField()->text(), "33");
}

TEST_F(RigCalibrationSettingsViewTest, ResetToDefaultsRestoresAllTenFields)
{
    EXPECT_FALSE(view.resetButton()->isEnabled());
    // Every one of the ten fields is moved off its default and kept inside its range, so a field
    // the reset forgot would show up in the comparison with Calibration::defaults().
    Calibration changed;
    changed.panStepsPerDegree = 400;
    changed.tiltStepsPerDegree = 900;
    changed.panMaxSlewDegPerSec = 30;
    changed.tiltMaxSlewDegPerSec = 9;
    changed.tiltSoftLimitDegrees = 12;
    changed.panMaxAccelDegPerSec2 = 1000;
    changed.tiltMaxAccelDegPerSec2 = 1500;
    changed.hfovDegrees = 70;
    changed.microstep = 16;
    changed.panDirectionInverted = true;
    // Applied to the store directly and not typed, so the checks after it also prove that the
    // button, the switch and the fields follow the store.
    services.calibration.apply(changed);
    EXPECT_TRUE(view.resetButton()->isEnabled());
    EXPECT_TRUE(view.panInversionSwitch()->isChecked());
    EXPECT_EQ(view.row(Row::microstep)->textField()->text(), "16");

    view.resetButton()->click();
    EXPECT_EQ(services.calibration.calibration(), Calibration::defaults());
    EXPECT_FALSE(view.resetButton()->isEnabled());
    EXPECT_FALSE(view.panInversionSwitch()->isChecked());
    EXPECT_EQ(view.row(Row::tiltStepsPerDegree)->textField()->text(), "1,564.44");

    // Any change that survives clamping enables it again.
    commit(Row::tiltSoftLimit, "19.5");
    // 19.5 lies inside the range of 0 to 21 and differs from the default 20, so it is stored as
    // typed and there is something to reset again.
    EXPECT_TRUE(view.resetButton()->isEnabled());
}

// Compares the whole calibration with a default one that differs in a single field, so a click
// that touched another field would fail. The version counts store changes: one click must add
// exactly one, in either direction.
TEST_F(RigCalibrationSettingsViewTest, PanInversionChangesOnlyThatField)
{
    const int64_t version = services.calibration.version();
    view.panInversionSwitch()->click();
    Calibration expected;
    expected.panDirectionInverted = true;
    EXPECT_EQ(services.calibration.calibration(), expected);
    EXPECT_EQ(services.calibration.version(), version + 1);
    view.panInversionSwitch()->click();
    EXPECT_EQ(services.calibration.calibration(), Calibration::defaults());
    EXPECT_EQ(services.calibration.version(), version + 2);
}

TEST_F(RigCalibrationSettingsViewTest, SteppersChangeOnlyTheirOwnAxis)
{
    // One click moves the acceleration by 50, from the default 2000 to 2050.
    view.row(Row::tiltMaxAccel)->stepper()->upButton()->click();
    EXPECT_EQ(services.calibration.calibration().tiltMaxAccelDegPerSec2, 2050);
    EXPECT_EQ(services.calibration.calibration().panMaxAccelDegPerSec2, 2000);
    EXPECT_EQ(view.row(Row::tiltMaxAccel)->textField()->text(), "2,050");
    // Pan goes down to 1950 while tilt keeps the 2050 of the click before, so a step must start
    // from the current calibration and not from an older copy that would undo the other axis.
    view.row(Row::panMaxAccel)->stepper()->downButton()->click();
    EXPECT_EQ(services.calibration.calibration().panMaxAccelDegPerSec2, 1950);
    EXPECT_EQ(services.calibration.calibration().tiltMaxAccelDegPerSec2, 2050);
    // The soft limit steps to the top of its range, past its default.
    for (int i = 0; i < 4; ++i) view.row(Row::tiltSoftLimit)->stepper()->upButton()->click();
    EXPECT_EQ(services.calibration.calibration().tiltSoftLimitDegrees, 21);
}

TEST_F(RigCalibrationSettingsViewTest, AChangeMadeElsewhereShowsAtOnceAndEndsTheNote)
{
    // 200 is clamped to 180 and leaves a note, which gives the outside change below something to
    // clear.
    commit(Row::cameraFov, "200");
    EXPECT_TRUE(view.row(Row::cameraFov)->noteLabel()->isVisibleTo(&view));

    // Starts from a copy of the current calibration, because apply takes a whole one; only the
    // field of view differs.
    Calibration measured = services.calibration.calibration();
    measured.hfovDegrees = 68.25;
    services.calibration.apply(measured);
    // One decimal is shown, so 68.25 appears as 68.3 although the store holds the exact value.
    EXPECT_EQ(view.row(Row::cameraFov)->textField()->text(), "68.3");
    EXPECT_FALSE(view.row(Row::cameraFov)->noteLabel()->isVisibleTo(&view));
    EXPECT_TRUE(view.resetButton()->isEnabled());

    // Committing the field as shown keeps the measured value; the text is only its rounding.
    const int64_t version = services.calibration.version();
    // Return on the untouched text: if the row read "68.3" back as a number, it would overwrite
    // 68.25 and raise the version.
    QTest::keyClick(view.row(Row::cameraFov)->textField(), Qt::Key_Return);
    EXPECT_EQ(services.calibration.calibration().hfovDegrees, 68.25);
    EXPECT_EQ(services.calibration.version(), version);
}

}  // namespace
}  // namespace varn::ui
