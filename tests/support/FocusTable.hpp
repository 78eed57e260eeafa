// The focus table of a window: one row per clickable control. Each control is clicked as the
// pointer would, whatever the click opened is closed, and then the keys and the wheel an
// operator might hit afterwards without looking go to the window: the arrow keys six times
// each, Page Up, Page Down, Space, and a wheel turn each way over the control. None of it may
// change what the window holds (its settings, saved framings or tuning, and every value its
// controls show); the click itself may. After the click only a text field may hold the keys.
#pragma once

#include "Varn/ui/common/DeliberateFocus.hpp"
#include "Varn/ui/common/SegmentedControl.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace varn::test {

struct FocusTable {
    QWidget* window = nullptr;              // shown and active
    std::function<std::string()> held;      // what the window holds beyond its controls, as text
    std::function<void()> settle;           // runs the window's queues and events
    std::function<bool(QWidget*)> skip;     // controls not to click (one that ends the window)

    static bool isControl(QWidget* w)
    {
        if (qobject_cast<QScrollBar*>(w)) return false;
        // The parts of a picker or stepper are the control's own.
        if (qobject_cast<QLineEdit*>(w) && (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
                                            qobject_cast<QComboBox*>(w->parentWidget())))
            return false;
        return qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w) ||
               qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QTabBar*>(w) ||
               qobject_cast<ui::SegmentedControl*>(w);
    }

    static std::string nameOf(QWidget* w)
    {
        QString name = w->accessibleName();
        if (auto* b = qobject_cast<QAbstractButton*>(w); name.isEmpty() && b) name = b->text();
        if (name.isEmpty()) name = w->toolTip().left(40);
        return (QString(w->metaObject()->className()) + " \"" + name + "\"").toStdString();
    }

    // Every value a control of the window shows, and what the window holds besides.
    std::string state() const
    {
        std::string s = held ? held() : std::string();
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (qobject_cast<QScrollBar*>(w)) continue;
            if (auto* slider = qobject_cast<QAbstractSlider*>(w)) s += "|" + std::to_string(slider->value());
            else if (auto* combo = qobject_cast<QComboBox*>(w)) s += "|" + std::to_string(combo->currentIndex());
            else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) s += "|" + spin->text().toStdString();
            else if (auto* seg = qobject_cast<ui::SegmentedControl*>(w)) s += "|" + std::to_string(seg->currentIndex());
            else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
                s += b->isChecked() ? "|on" : "|off";
        }
        return s;
    }

    static bool usable(const QPointer<QWidget>& w)
    {
        return w && w->isVisible() && w->isEnabled() && w->window()->isActiveWindow();
    }

    void press(Qt::Key key) const
    {
        QTest::keyClick(window->windowHandle(), key);
        settle();
    }

    void wheelOver(QWidget* w, int notch) const
    {
        const QPointF local = QRectF(w->rect()).center();
        QWheelEvent turn(local, w->mapToGlobal(local), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false, Qt::MouseEventSynthesizedBySystem);
        QApplication::sendEvent(w, &turn);
        settle();
    }

    // Closes what the click opened: a picker's list, a dialog, another window.
    void closeWhatOpened(const std::set<QWidget*>& before) const
    {
        for (QComboBox* combo : window->findChildren<QComboBox*>())
            if (combo->view() && combo->view()->isVisible()) combo->hidePopup();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window && top->isVisible() && !before.count(top)) top->close();
        QApplication::setActiveWindow(window);
        settle();
    }

    // Returns the number of rows run.
    int run() const
    {
        std::vector<QPointer<QWidget>> controls;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (isControl(w) && w->isVisible() && w->isEnabled() && !(skip && skip(w))) controls.emplace_back(w);
        int rows = 0;
        for (const QPointer<QWidget>& control : controls) {
            settle();
            if (!usable(control)) continue;  // an earlier click hid or disabled it
            const std::string name = nameOf(control);
            SCOPED_TRACE(name);
            for (QWidget* p = control->parentWidget(); p; p = p->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(p)) {
                    area->ensureWidgetVisible(control, 0, 0);
                    break;
                }
            }
            std::set<QWidget*> before;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible()) before.insert(top);
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              control->mapTo(window, control->rect().center()));
            closeWhatOpened(before);
            ++rows;

            // The window's own: a closed picker's list may stay the application's focus widget.
            QWidget* focus = window->focusWidget();
            EXPECT_TRUE(!focus || ui::DeliberateFocus::isTextField(focus))
                << "the keys went to " << nameOf(focus) << " after the click";
            const std::string held = state();
            for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
                for (int i = 0; i < 6; ++i) press(key);
                EXPECT_EQ(state(), held) << "after the arrow key " << key << " six times";
            }
            for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Space}) {
                press(key);
                EXPECT_EQ(state(), held) << "after the key " << key;
            }
            if (control) {
                for (int notch : {-120, 120}) wheelOver(control, notch);
                EXPECT_EQ(state(), held) << "after the wheel";
            }
            // A field clicked into keeps what was typed uncommitted; the next row starts afresh.
            if (QWidget* typing = window->focusWidget()) {
                const QSignalBlocker quiet(typing);
                typing->clearFocus();
            }
        }
        return rows;
    }
};

}  // namespace varn::test
