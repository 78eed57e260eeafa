/*
 * Checks number fields that show and edit a bound value in the user's locale. Two tables cover the
 * static formatting and parsing; the other tests drive a decimal and a whole-number field, each
 * tied to a plain member by a getter and a setter. Typed text reaches the member on Return, Enter
 * or loss of focus, and a stepper click writes at once. In the other direction, a changed member
 * shows after refresh() or a new locale.
 */
#include "Varn/ui/common/Stepper.hpp"
#include "Varn/ui/settings/CalibrationField.hpp"
#include "tests/support/QtWidgetsApp.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

namespace varn::ui {
namespace {

const QLocale kUS(QLocale::English, QLocale::UnitedStates);
const QLocale kDE(QLocale::German, QLocale::Germany);

TEST(CalibrationFieldFormat, FormatsInTheLocaleWithTrailingZerosDropped)
{
    test::widgetsApp();
    struct Case {
        QLocale locale;
        double value;
        int decimals;
        QString text;
    };
    // Rounding comes first, then the dropping of zeros: 20.04 becomes 20.0 and then 20. Zeros
    // before the decimal separator must survive, as in 800 and 100,000, and -0.01 must not leave a
    // minus in front of its zero.
    const Case cases[] = {
        {kUS, 800, 2, "800"},        {kUS, 1564.44, 2, "1,564.44"}, {kUS, 2000, 0, "2,000"},
        {kUS, 0.5, 1, "0.5"},        {kUS, 7.25, 2, "7.25"},        {kUS, 20.04, 1, "20"},
        {kUS, -0.01, 1, "0"},        {kDE, 1564.44, 2, "1.564,44"}, {kDE, 0.5, 1, "0,5"},
        {kUS, 100000, 2, "100,000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalibrationField::format(c.locale, c.value, c.decimals), c.text)
            << c.value << " " << c.locale.name().toStdString();
}

TEST(CalibrationFieldFormat, ParsesTheLocalesNumbersAndRejectsTheRest)
{
    test::widgetsApp();
    struct Case {
        QLocale locale;
        QString text;
        std::optional<double> value;
    };
    // Spaces around a number are ignored, but the rest must parse as a whole, so 12abc is refused
    // instead of read as 12. Negative numbers pass, as parsing knows no range.
    const Case cases[] = {
        {kUS, "1,564.44", 1564.44}, {kUS, " 25 ", 25.0},   {kUS, "0.5", 0.5},     {kUS, "-3", -3.0},
        {kUS, "abc", std::nullopt}, {kUS, "", std::nullopt}, {kUS, "12abc", std::nullopt},
        {kDE, "1.564,44", 1564.44}, {kDE, "0,5", 0.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalibrationField::parse(c.locale, c.text), c.value) << c.text.toStdString();
    EXPECT_EQ(CalibrationIntField::parse(kUS, "1,000"), 1000);
    // A fraction is refused, neither rounded nor cut.
    EXPECT_EQ(CalibrationIntField::parse(kUS, "8.5"), std::nullopt);
}

// A field bound to a plain value in a shown, active window beside a second text field.
class CalibrationFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setLocale(kUS);
        auto* layout = new QVBoxLayout(&window);
        // The range {1, 60} limits the stepper only. The default 1564.44 lies far outside it and
        // is used for the caption, where it shows the locale's separators.
        field = new CalibrationField("Max safe slew", "°/s", {[this] { return value; }, [this](double v) {
                                                                  value = v;
                                                                  ++writes;
                                                              }},
                                     {1, 60}, 1, 2, 1564.44, std::nullopt, &window);
        intField = new CalibrationIntField("Microstep", "1/n", {[this] { return intValue; }, [this](int64_t v) {
                                                                   intValue = v;
                                                               }},
                                           {1, 256}, 1, 8, QStringLiteral("Reference only."), &window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(intField);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // Focus changes reach the fields only in an active window, and the commit on focus loss
        // depends on them. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Leaves the text uncommitted. The Backspace clears the selection by itself, so an empty text
    // really empties the field although no further key is sent.
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    // Declared before the window because members are built in this order, and a widget needs the
    // application to exist first.
    QApplication& app = test::widgetsApp();
    QWidget window;
    double value = 25;
    // Counts the setter's calls, which also reveals a write that leaves the value as it was.
    int writes = 0;
    int64_t intValue = 1000;
    // The window is the parent of these three and deletes them.
    CalibrationField* field = nullptr;
    CalibrationIntField* intField = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(CalibrationFieldTest, ShowsTheValueAndTheDefaultCaption)
{
    EXPECT_EQ(field->textField()->text(), "25");
    EXPECT_EQ(field->defaultCaption()->text().toStdString(), "default 1,564.44");
    // The integer field shows the locale's digits; its caption plain digits.
    EXPECT_EQ(intField->textField()->text(), "1,000");
    EXPECT_EQ(intField->defaultCaption()->text(), "default 8");
}

TEST_F(CalibrationFieldTest, CommitsOnReturnAndOnFocusOutWithoutClamping)
{
    type(field->textField(), "33");
    EXPECT_EQ(writes, 0);  // typing alone writes nothing
    QTest::keyClick(field->textField(), Qt::Key_Return);
    EXPECT_EQ(value, 33);

    // Outside the stepper's range: written as typed, the owner decides.
    type(field->textField(), "75");
    // Moving the focus is the only commit here; Return is not pressed.
    other->setFocus();
    EXPECT_EQ(value, 75);
    EXPECT_EQ(field->textField()->text(), "75");

    type(intField->textField(), "512");
    // Enter is the keypad's key and has a code of its own, so it is tried besides Return.
    QTest::keyClick(intField->textField(), Qt::Key_Enter);
    EXPECT_EQ(intValue, 512);
}

TEST_F(CalibrationFieldTest, TextThatDoesNotParseIsDroppedAndTheValueShownAgain)
{
    for (const QString& bad : {QString("abc"), QString(""), QString("1.2.3"), QString("--1")}) {
        // The member stays 25 through all rounds, so the count starts again for each text.
        writes = 0;
        type(field->textField(), bad);
        QTest::keyClick(field->textField(), Qt::Key_Return);
        EXPECT_EQ(writes, 0) << bad.toStdString();
        EXPECT_EQ(field->textField()->text(), "25") << bad.toStdString();
    }
    type(intField->textField(), "8.5");
    QTest::keyClick(intField->textField(), Qt::Key_Return);
    EXPECT_EQ(intValue, 1000);
    EXPECT_EQ(intField->textField()->text(), "1,000");
}

TEST_F(CalibrationFieldTest, StepperStepsWithinTheRange)
{
    struct Case {
        double start;
        int clicksUp;  // negative: down
        double expected;
    };
    // The limit applies after the step: 59.5 + 1 = 60.5 becomes 60, and 1.5 - 1 = 0.5 becomes 1. A
    // start outside the range is pulled in by the first click, so 75 - 1 = 74 ends at 60.
    const Case cases[] = {{25, 1, 26}, {59.5, 1, 60}, {60, 3, 60}, {1.5, -1, 1}, {1, -2, 1}, {75, -1, 60}};
    for (const auto& c : cases) {
        value = c.start;
        // The field is not told when the member changes, so it has to read it again before the
        // click.
        field->refresh();
        QToolButton* button = c.clicksUp > 0 ? field->stepper()->upButton() : field->stepper()->downButton();
        for (int i = 0; i < std::abs(c.clicksUp); ++i) button->click();
        EXPECT_EQ(value, c.expected) << c.start;
        EXPECT_EQ(field->textField()->text(), CalibrationField::format(kUS, c.expected, 2));
    }
    intValue = 256;
    intField->refresh();
    intField->stepper()->upButton()->click();
    EXPECT_EQ(intValue, 256);
    intField->stepper()->downButton()->click();
    EXPECT_EQ(intValue, 255);
}

TEST_F(CalibrationFieldTest, FollowsTheBoundValueAndTheLocale)
{
    value = 12.5;
    field->refresh();
    EXPECT_EQ(field->textField()->text(), "12.5");
    value = 1564.44;
    // No refresh() comes before this: the new locale alone makes the field read the member again
    // and rewrite both text and caption.
    field->setLocale(kDE);
    EXPECT_EQ(field->textField()->text().toStdString(), "1.564,44");
    EXPECT_EQ(field->defaultCaption()->text().toStdString(), "default 1.564,44");
    // Typed text is read in the new locale too, so the comma is the decimal separator and 2,5
    // means 2.5.
    type(field->textField(), "2,5");
    QTest::keyClick(field->textField(), Qt::Key_Return);
    EXPECT_EQ(value, 2.5);
}

TEST_F(CalibrationFieldTest, HelpLineOnlyWhenGivenStartingUnderTheTextField)
{
    // Without a help text there is no label at all, so callers must check for null.
    EXPECT_EQ(field->helpLabel(), nullptr);
    ASSERT_NE(intField->helpLabel(), nullptr);
    EXPECT_EQ(intField->helpLabel()->text(), "Reference only.");
    // Both positions are mapped to the field, since x() alone counts from the direct parent.
    EXPECT_EQ(intField->helpLabel()->mapTo(intField, QPoint(0, 0)).x(), CalibrationFieldRow::kHelpIndent);
    EXPECT_EQ(intField->textField()->mapTo(intField, QPoint(0, 0)).x(), CalibrationFieldRow::kHelpIndent);
}

}  // namespace
}  // namespace varn::ui
