// The application's one focus rule, on a panel holding one control of every kind the windows
// use: a click focuses only a text field, focus that arrives by itself is dropped, the arrow
// keys do not walk from a button, the wheel turns only a focused control, and a ring shows on
// the focused control.
#include "tests/support/QtWidgetsApp.hpp"

#include "Varn/ui/common/DeliberateFocus.hpp"
#include "Varn/ui/common/DoubleSlider.hpp"
#include "Varn/ui/common/SegmentedControl.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace varn::ui {
namespace {

// The raw pointers own nothing: each control is created as a child of the column's content widget,
// so Qt's parent ownership frees it along with the window. Google Test builds a new fixture for
// each test, so every test starts with its own window and the starting values set in the
// constructor.
struct DeliberateFocusTest : ::testing::Test {
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
    SwitchToggle* toggle = nullptr;
    QCheckBox* check = nullptr;
    DoubleSlider* slider = nullptr;
    QComboBox* picker = nullptr;
    SegmentedControl* segments = nullptr;
    QSpinBox* stepper = nullptr;
    QTabBar* tabs = nullptr;
    QLineEdit* field = nullptr;

    DeliberateFocusTest()
    {
        // Qt needs the application object before the first QWidget is constructed, so this has to
        // stay ahead of the window.
        test::widgetsApp();
        window = std::make_unique<QWidget>();
        window->resize(360, 520);
        QVBoxLayout* column = scrollingColumn(window.get(), 8, 8);
        // The controls share this parent rather than the window itself. The "row disabled" case
        // depends on it: disabling button->parentWidget() disables them all at once.
        QWidget* content = column->parentWidget();
        button = new QPushButton("Save", content);
        toggle = new SwitchToggle("Tilt tracking", QString(), Qt::blue, content);
        check = new QCheckBox("Auto-lock", content);
        slider = new DoubleSlider(0, 1, 100, content);
        // The starting values leave room for a downward wheel notch: the slider sits mid-range,
        // the picker on its first entry, the stepper at 3 above its minimum of 2. At the end of
        // its range a control could take the notch without changing, and the wheel test would
        // fail.
        slider->setValue(0.5);
        picker = new QComboBox(content);
        picker->addItems({"30 min", "1 hour", "Never"});
        segments = new SegmentedControl({"Off", "Pan", "Both"}, content);
        stepper = new QSpinBox(content);
        stepper->setRange(2, 8);
        stepper->setValue(3);
        // A spin box holds a line edit of its own. It is read-only here, and the click test
        // expects the stepper to stay unfocused like the buttons.
        stepper->findChild<QLineEdit*>()->setReadOnly(true);
        tabs = new QTabBar(content);
        tabs->addTab("Rig");
        tabs->addTab("MIDI");
        field = new QLineEdit("60", content);
        for (QWidget* w : controls()) column->addWidget(w);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Focus is only real in an active window, so the tests cannot start before this. EXPECT is
        // used because an ASSERT returns from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The order matters: it is the order of creation, which Tab follows by default, and `field`
    // comes last, which the click test uses.
    std::vector<QWidget*> controls() const { return {button, toggle, check, slider, picker, segments, stepper, tabs, field}; }

    void clickOn(QWidget* w)
    {
        // The click goes to the native window, so Qt finds the widget under the point and applies
        // its focus policy as for a real mouse. A click on the picker opens its list, which would
        // catch the input that follows, so it is closed again.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          w->mapTo(window.get(), w->rect().center()));
        if (picker->view()->isVisible()) picker->hidePopup();
        QCoreApplication::processEvents();
    }
    void press(Qt::Key key)
    {
        // Sent to the window, not to a widget, so the key reaches whatever holds the focus, or
        // nothing if no control does.
        QTest::keyClick(window->windowHandle(), key);
        QCoreApplication::processEvents();
    }
    // Tab until `w` holds the focus.
    void tabTo(QWidget* w)
    {
        // No key is pressed if `w` already has the focus. The limit of 20, over twice the nine
        // controls, ends the loop when Tab never arrives. The ASSERT below leaves only this
        // helper, so the calling test goes on.
        for (int i = 0; i < 20 && !w->hasFocus(); ++i) press(Qt::Key_Tab);
        ASSERT_TRUE(w->hasFocus());
    }
    // One notch down over the middle of `w`; true when `w` took it.
    static bool wheelOver(QWidget* w)
    {
        const QPointF local = QRectF(w->rect()).center();
        QWheelEvent notch(local, w->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false, Qt::MouseEventSynthesizedBySystem);
        QApplication::sendEvent(w, &notch);
        return notch.isAccepted();
    }
};

TEST_F(DeliberateFocusTest, AWindowOpensWithNothingFocusedAndTabReachesEveryControl)
{
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    for (QWidget* w : controls()) {
        SCOPED_TRACE(w->metaObject()->className());
        tabTo(w);
        // A ring on every control that holds the keys; a text field shows its own caret.
        EXPECT_EQ(DeliberateFocus::ringedWidget(), w == field ? nullptr : w);
    }
}

TEST_F(DeliberateFocusTest, AClickFocusesOnlyATextFieldAndLeavesAFieldItsFocus)
{
    for (QWidget* w : controls()) {
        SCOPED_TRACE(w->metaObject()->className());
        clickOn(w);
        // The focus stays empty until the last round, which clicks `field` and leaves it focused
        // for the loop below.
        EXPECT_EQ(w->hasFocus(), w == field);
    }
    // The field keeps the keys while the other controls are clicked.
    for (QWidget* w : controls()) {
        SCOPED_TRACE(w->metaObject()->className());
        clickOn(w);
        EXPECT_TRUE(field->hasFocus());
    }
}

TEST_F(DeliberateFocusTest, FocusHandedOnByAControlThatGoesAwayIsDropped)
{
    struct Case {
        const char* name;
        // Runs inside the button's clicked signal, while the button still holds the focus. Qt then
        // hands the focus to the next control in the Tab chain by itself, and that is the focus
        // that must be dropped.
        std::function<void()> goAway;
    };
    const Case cases[] = {
        {"disabled", [&] { button->setEnabled(false); }},
        {"hidden", [&] { button->hide(); }},
        {"row disabled", [&] { button->parentWidget()->setEnabled(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabTo(button);
        const QMetaObject::Connection once = QObject::connect(button, &QPushButton::clicked, c.goAway);
        press(Qt::Key_Space);
        // Each case connects only its own action; left connected, it would run again in the next
        // case.
        QObject::disconnect(once);
        EXPECT_EQ(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(DeliberateFocus::ringedWidget(), nullptr);
        // The keys reach nothing now.
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Space}) press(key);
        // Had the focus landed on the slider or the toggle, an arrow key or Space would have
        // changed one of these values.
        EXPECT_EQ(slider->value(), 0.5);
        EXPECT_FALSE(toggle->isChecked());
        // Both calls are needed: enabling the parent does not enable a button that was itself
        // disabled.
        button->parentWidget()->setEnabled(true);
        button->setEnabled(true);
        button->show();
    }
    // A real Tab still moves the focus on.
    tabTo(button);
    press(Qt::Key_Tab);
    EXPECT_TRUE(toggle->hasFocus());
}

TEST_F(DeliberateFocusTest, TheArrowKeysDoNotWalkFromAButton)
{
    for (QWidget* w : std::initializer_list<QWidget*>{button, toggle, check}) {
        SCOPED_TRACE(w->metaObject()->className());
        tabTo(w);
        // Qt buttons move the focus to a neighbour on an arrow key by default. Six rounds of four
        // directions give a walk many chances to start, and the values checked after the loop show
        // whether a press strayed into the slider or the picker.
        for (int i = 0; i < 6; ++i)
            for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) press(key);
        EXPECT_TRUE(w->hasFocus());
    }
    EXPECT_EQ(slider->value(), 0.5);
    EXPECT_EQ(picker->currentIndex(), 0);
}

TEST_F(DeliberateFocusTest, TheWheelTurnsOnlyAFocusedControl)
{
    struct Case {
        QWidget* control;
        // Returned as double so that one comparison serves the slider's fraction and the integer
        // indexes and values.
        std::function<double()> value;
    };
    const Case cases[] = {
        {slider, [&] { return slider->value(); }},
        {picker, [&] { return double(picker->currentIndex()); }},
        {stepper, [&] { return double(stepper->value()); }},
        {tabs, [&] { return double(tabs->currentIndex()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->metaObject()->className());
        const double before = c.value();
        // Not taken: it goes on to the panel around it.
        EXPECT_FALSE(wheelOver(c.control));
        EXPECT_EQ(c.value(), before);
        EXPECT_FALSE(c.control->hasFocus());

        tabTo(c.control);
        EXPECT_TRUE(wheelOver(c.control));
        EXPECT_NE(c.value(), before);
    }
}

TEST_F(DeliberateFocusTest, FocusGivenOnPurposeOutlivesAnotherWindowButNotAClose)
{
    tabTo(slider);
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Coming back, Qt gives the focus to the control that had it before. That is focus arriving by
    // itself too, yet it must be kept because Tab had put it there.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(slider->hasFocus());
    EXPECT_EQ(DeliberateFocus::ringedWidget(), slider);

    // close() only hides this window, since it is not set to delete itself, so the same controls
    // can be shown again. The slider must not get its focus back.
    window->close();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

}  // namespace
}  // namespace varn::ui
