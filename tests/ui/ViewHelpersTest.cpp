/*
 * Sends a synthetic wheel notch to a slider and a combo box that went through
 * scrollPastUnlessFocused(), first without focus and then with it. Unfocused, a control must leave
 * the event unaccepted and keep its value; focused, it must accept it and change. Both start where
 * a downward notch has room to move them.
 */
#include "tests/support/QtWidgetsApp.hpp"

#include "Varn/ui/common/ViewHelpers.hpp"

#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One notch of the wheel, down, over the middle of `target`; true when `target` took it (an
// ignored one goes on to the parents: the scroll area around the control).
bool wheelDown(QWidget* target)
{
    const QPointF local = QRectF(target->rect()).center();
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false, Qt::MouseEventSynthesizedBySystem);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

}  // namespace

TEST(ViewHelpers, TheWheelScrollsPastAnUnfocusedControlAndAdjustsAFocusedOne)
{
    varn::test::widgetsApp();
    QWidget pane;
    pane.resize(300, 200);
    QVBoxLayout* column = varn::ui::scrollingColumn(&pane, 8, 8);
    // Created without a parent: adding it to the column gives it one, so it is freed with the
    // pane.
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* picker = new QComboBox;
    picker->addItems({"one", "two", "three"});
    column->addWidget(slider);
    column->addWidget(picker);
    varn::ui::scrollPastUnlessFocused(slider);
    varn::ui::scrollPastUnlessFocused(picker);
    pane.show();
    pane.activateWindow();
    // In a window that is not active, setFocus() takes effect only on activation, and the focused
    // half of the test would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));

    struct Case {
        const char* name;
        QWidget* control;
        std::function<int()> value;
    };
    const Case cases[] = {
        {"slider", slider, [slider] { return slider->value(); }},
        {"picker", picker, [picker] { return picker->currentIndex(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = c.value();
        EXPECT_FALSE(wheelDown(c.control));
        EXPECT_EQ(c.value(), before);

        c.control->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(wheelDown(c.control));
        EXPECT_NE(c.value(), before);
        // Leaves nothing focused, so the next control starts from the same state.
        c.control->clearFocus();
    }
}
