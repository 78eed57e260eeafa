/*
 * Checks the inspector's building blocks one at a time, from value sliders and bindings to
 * collapsible cards and small controls. Much of it turns on the line between what the program
 * shows and what the user does: a value put in by code must not come back as a write or a signal,
 * while a user's move must be reported. Tests on SimulatorFixture take the model and the stored
 * defaults from it; the plain ones call widgetsApp() before they create a widget. Cards and groups
 * are destroyed and built again on the same defaults to prove that their state was stored.
 */
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/common/SegmentedControl.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/DisclosureBody.hpp"
#include "Varn/ui/simulator/Bindings.hpp"
#include "Varn/ui/simulator/DisclosureHeader.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/ValueSlider.hpp"

#include <QLabel>
#include <QSlider>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace varn::test {
namespace {

using ui::ValueSlider;

// The value is multiplied by the scale, formatted with the printf-style spec and joined to the
// unit by a blank: 0.12 * 100 with "%.0f" gives "12", then "12 % of max". A negative value that
// rounds to zero keeps its sign, so -0.04 reads "-0.0".
TEST(ValueSliderText, FormatScaleAndUnit)
{
    struct Case {
        double value;
        const char* spec;
        double scale;
        const char* unit;
        const char* text;
    };
    for (const Case& c : std::initializer_list<Case>{
             {80.4, "%.0f", 1, "ms", "80 ms"},
             {0.12, "%.0f", 100, "% of max", "12 % of max"},
             {0.08, "%.0f", 100, "% of max", "8 % of max"},
             {0.1, "%.3f", 1, "", "0.100"},  // no unit, no trailing blank
             {-0.04, "%.1f", 1, "\u00b0", "-0.0 \u00b0"},
             {1234.5, "%.2f", 1, "s", "1234.50 s"},  // a full stop, whatever the locale
         }) {
        EXPECT_EQ(ValueSlider::valueText(c.value, c.spec, c.scale, QString::fromUtf8(c.unit)), QString::fromUtf8(c.text))
            << c.value << " " << c.spec;
    }
}

// The span grows by whole widths of the range, on the side where the value lies. The range -60 to
// 60 is 120 wide, so 60.8 needs one more width (60 + 120 = 180), 195 needs two (60 + 240 = 300)
// and -200 needs two downwards (-60 - 240 = -300). NaN leaves the span equal to the range.
TEST(ValueSliderBinding, AValueBeyondTheRangeStretchesTheSpanAndIsNotWrittenBack)
{
    widgetsApp();
    double stored = 0;
    int writes = 0;
    // The setter counts its calls, so a refresh that wrote the shown value back would be noticed
    // even if the value stayed the same.
    ui::DoubleBinding binding{[&] { return stored; }, [&](double v) {
                                  stored = v;
                                  ++writes;
                              }};
    ValueSlider slider("Sweep center", binding, -60, 60, "\u00b0", "%.1f", 1);
    struct Case {
        double value;  // a step test walks the subject's centre past the slider's end
        double spanLower;
        double spanUpper;
        const char* readout;
    };
    const Case cases[] = {
        {30, -60, 60, "30.0 \u00b0"},      {60.8, -60, 180, "60.8 \u00b0"},  {105.4, -60, 180, "105.4 \u00b0"},
        {195, -60, 300, "195.0 \u00b0"},   {-200, -300, 60, "-200.0 \u00b0"}, {-60, -60, 60, "-60.0 \u00b0"},
        {NAN, -60, 60, "nan \u00b0"},
    };
    for (const Case& c : cases) {
        stored = c.value;
        slider.refresh();
        EXPECT_EQ(slider.spanLower(), c.spanLower) << c.value;
        EXPECT_EQ(slider.spanUpper(), c.spanUpper) << c.value;
        EXPECT_EQ(slider.readout(), QString::fromUtf8(c.readout));
        // NaN has no position on the slider and is near to nothing, so only its span and readout
        // are checked.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(slider.slider()->value(), slider.positionOf(c.value));
            // The handle shows the value, to within one of the slider's positions.
            const double step = (c.spanUpper - c.spanLower) / ValueSlider::positions;
            EXPECT_NEAR(slider.valueAt(slider.slider()->value()), c.value, step) << c.value;
        }
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(slider.lower(), -60);
    EXPECT_EQ(slider.upper(), 60);

    // The user's move writes the value of the position in the span shown.
    stored = 105.4;
    slider.refresh();
    // In the span -60 to 180 the middle position means -60 + 240 / 2 = 60. The slider re-reads its
    // binding by itself after the write, so the span shrinks and the handle jumps from the middle
    // to the end; that jump must not count as a second write.
    slider.slider()->setValue(ValueSlider::positions / 2);
    EXPECT_EQ(writes, 1);
    EXPECT_DOUBLE_EQ(stored, 60);
    // Back within the range: the span is the range again, the handle at the value's place.
    EXPECT_EQ(slider.spanUpper(), 60);
    EXPECT_EQ(slider.slider()->value(), ValueSlider::positions);
}

// The limit of 0.4 either way sits in the binding's path, so 0.55 is kept as 0.4. The limited
// value has to reach both the model and its trimSource(), or the two would disagree about the
// trim.
TEST_F(SimulatorFixture, PanTrimBindingLimitsWrites)
{
    const ui::DoubleBinding trim = ui::panTrimBinding(*model);
    for (const auto& [written, kept] : std::initializer_list<std::pair<double, double>>{{0.55, 0.4}, {-1, -0.4}, {0.1, 0.1}}) {
        trim.set(written);
        EXPECT_DOUBLE_EQ(model->panTrim(), kept) << written;
        EXPECT_DOUBLE_EQ(model->trimSource().panTrim(), kept) << written;
        EXPECT_DOUBLE_EQ(trim.get(), kept);
    }
}

TEST_F(SimulatorFixture, ParamsBindingWritesTheWholeRecord)
{
    model->applyProfile(TuningProfile::builtIns()[2]);
    const ControlParams before = model->params();
    // The binding names a single member, yet the other settings of the profile must survive the
    // write, which is why complete records are compared.
    ui::paramsBinding(*model, &ControlParams::kD).set(1.25);
    ControlParams expected = before;
    expected.kD = 1.25;
    EXPECT_EQ(model->params(), expected);
    EXPECT_FALSE(model->activeProfileName());  // an ordinary change of the record
}

// The state is stored under "section.expanded." plus the title. Cards with the same title
// therefore share it, and a changed title starts again without a stored state.
TEST_F(SimulatorFixture, SectionCardRemembersWhetherItIsExpanded)
{
    // Counts the calls of the content factory, to show that a collapsed card puts off building its
    // body.
    int built = 0;
    auto content = [&built] {
        ++built;
        return new QLabel("body");
    };
    const QString title = "Subject & Scenario";
    {
        ui::SectionCard card(title, "figure.walk", Qt::cyan, QString("Explains the card."), content, defaults);
        EXPECT_TRUE(card.isExpanded());  // no key yet: expanded
        ASSERT_NE(card.content(), nullptr);
        EXPECT_EQ(built, 1);
        card.header()->click();
        EXPECT_FALSE(card.isExpanded());
        EXPECT_EQ(defaults.boolValue("section.expanded.Subject & Scenario"), false);
    }
    {
        // A later card of that title starts collapsed and builds nothing until expanded.
        ui::SectionCard card(title, "figure.walk", Qt::cyan, std::nullopt, content, defaults);
        EXPECT_FALSE(card.isExpanded());
        EXPECT_EQ(card.content(), nullptr);
        EXPECT_EQ(card.infoButton(), nullptr);  // no explanation, no info button
        card.setExpanded(true);
        ASSERT_NE(card.content(), nullptr);
        EXPECT_EQ(built, 2);
        EXPECT_FALSE(card.content()->isHidden());
        EXPECT_EQ(defaults.boolValue("section.expanded.Subject & Scenario"), true);
    }
}

TEST_F(SimulatorFixture, SectionCardExplainsItselfInAPopover)
{
    ui::SectionCard card("Realism", "antenna.radiowaves.left.and.right", Qt::blue, QString("Lag between world and rig."),
                         [] { return new QLabel("body"); }, defaults);
    card.show();
    ASSERT_NE(card.infoButton(), nullptr);
    EXPECT_EQ(card.infoButton()->toolTip(), "Lag between world and rig.");
    // The popover exists only between the click that opens it and its closing, so callers must
    // expect null from infoPopover().
    EXPECT_EQ(card.infoPopover(), nullptr);
    card.infoButton()->click();
    ASSERT_NE(card.infoPopover(), nullptr);
    const auto* text = card.infoPopover()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Lag between world and rig.");
    // Plain text keeps a character such as "<" in an explanation from being read as markup.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->width(), 240);
    card.infoPopover()->close();
    // Lets events posted by the close run before the pointer is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(card.infoPopover(), nullptr);
}

// Unlike a section card, a group without a stored state starts closed. The key is "advanced.open."
// plus the group's id, so opening "leadRoom" leaves "realism" closed.
TEST_F(SimulatorFixture, AdvancedGroupIsClosedUntilOpenedAndRemembers)
{
    {
        ui::AdvancedDisclosure group("leadRoom", defaults);
        EXPECT_FALSE(group.isOpen());
        EXPECT_TRUE(group.body()->isHidden());
        group.header()->click();
        EXPECT_TRUE(group.isOpen());
        EXPECT_FALSE(group.body()->isHidden());
        EXPECT_EQ(defaults.boolValue("advanced.open.leadRoom"), true);
    }
    ui::AdvancedDisclosure again("leadRoom", defaults);
    EXPECT_TRUE(again.isOpen());
    ui::AdvancedDisclosure other("realism", defaults);
    EXPECT_FALSE(other.isOpen());
}

TEST(SegmentedControl, UserChoicesAreReportedShownChoicesAreNot)
{
    widgetsApp();
    ui::SegmentedControl control({"Static", "Auto-sweep", "Walk", "Manual"});
    control.resize(260, 24);
    QSignalSpy chosen(&control, &ui::SegmentedControl::activated);
    control.setCurrentIndex(2);
    EXPECT_EQ(control.currentIndex(), 2);
    EXPECT_EQ(chosen.count(), 0);
    // Every segment keeps room for its whole text in a narrow row.
    for (int i = 0; i < 4; ++i) {
        // The scan walks the row's middle line pixel by pixel: the first loop finds where segment
        // i begins, the second where it ends. A segment that is never hit gets a width of 0 and
        // fails the check.
        const QRect r = QRect(0, 0, 260, 24);
        int x = 0;
        while (x < r.width() && control.segmentAt(QPoint(x, 12)) != i) ++x;
        const int start = x;
        while (x < r.width() && control.segmentAt(QPoint(x, 12)) == i) ++x;
        EXPECT_GE(x - start, QFontMetrics(control.font()).horizontalAdvance(control.segments()[i])) << i;
        if (i == 1) QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint((start + x) / 2, 12));
    }
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);
    EXPECT_EQ(control.currentIndex(), 1);
    // The click left segment 1 current, so the right arrow moves to 2, and a choice by key is
    // reported like one by mouse.
    QTest::keyClick(&control, Qt::Key_Right);
    EXPECT_EQ(control.currentIndex(), 2);
    EXPECT_EQ(chosen.count(), 2);
}

TEST(SwitchToggle, ReportsOnlyTheUsersFlips)
{
    widgetsApp();
    ui::SwitchToggle toggle("Subject lost", "eye.slash", Qt::red);
    // QAbstractButton emits clicked for the user's action but not for setChecked(), whereas
    // toggled would fire for both.
    QSignalSpy flips(&toggle, &QAbstractButton::clicked);
    toggle.setChecked(true);
    EXPECT_EQ(flips.count(), 0);
    // The control is made wider than it asks for and clicked near its left edge, so the click has
    // to work away from the right end as well.
    toggle.resize(toggle.sizeHint().width() + 100, toggle.sizeHint().height());
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(10, toggle.height() / 2));
    EXPECT_FALSE(toggle.isChecked());
    ASSERT_EQ(flips.count(), 1);
    // The signal carries the state after the flip, here off.
    EXPECT_FALSE(flips.at(0).at(0).toBool());
}

}  // namespace
}  // namespace varn::test
