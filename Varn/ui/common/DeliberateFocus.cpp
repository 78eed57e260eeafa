#include "Varn/ui/common/DeliberateFocus.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>

namespace varn::ui {

namespace {

// Set on a widget while the focus it holds (or last held in a window now in the background)
// was given by the operator.
constexpr const char* kDeliberate = "varnDeliberateFocus";

// A ring in the accent colour just outside the focused control; the desktop style draws little
// or nothing for a focused slider, switch or picker.
class FocusRing final : public QFocusFrame {
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.85f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const double radius = std::min(r.height() / 2, 6.0);
        p.drawRoundedRect(r, radius, radius);
    }
};

DeliberateFocus* installed()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app ? app->findChild<DeliberateFocus*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool inPopup(const QWidget* widget)
{
    return widget->window()->windowType() == Qt::Popup;
}

bool isArrowKey(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

}  // namespace

void DeliberateFocus::install()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed()) return;
    app->installEventFilter(new DeliberateFocus(app));
    // Widgets polished before the filter came see their policy limited now.
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->testAttribute(Qt::WA_WState_Polished)) limitClickFocus(widget);
}

bool DeliberateFocus::isTextField(const QWidget* widget)
{
    if (!widget) return false;
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
        // A stepper whose number cannot be typed is a control like any other.
        const auto* edit = spin->findChild<const QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        return !spin->isReadOnly() && (!edit || !edit->isReadOnly());
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

bool DeliberateFocus::takesClickFocus(const QWidget* widget)
{
    return isTextField(widget) || qobject_cast<const QLabel*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
           inPopup(widget);
}

bool DeliberateFocus::turnsWithWheel(const QWidget* widget)
{
    if (qobject_cast<const QAbstractSlider*>(widget)) return !qobject_cast<const QScrollBar*>(widget);
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTabBar*>(widget);
}

QWidget* DeliberateFocus::ringedWidget()
{
    const DeliberateFocus* self = installed();
    return self && self->ring_ && self->ring_->isVisible() ? self->ring_->widget() : nullptr;
}

void DeliberateFocus::limitClickFocus(QWidget* widget)
{
    const Qt::FocusPolicy policy = widget->focusPolicy();
    if (!(policy & Qt::ClickFocus) || takesClickFocus(widget)) return;
    widget->setFocusPolicy(policy & Qt::TabFocus ? Qt::TabFocus : Qt::NoFocus);
}

bool DeliberateFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Polish: limitClickFocus(widget); return false;
    case QEvent::FocusIn: return !focusArrived(widget, static_cast<QFocusEvent*>(event)->reason());
    case QEvent::FocusOut: focusLeft(widget, static_cast<QFocusEvent*>(event)->reason()); return false;
    case QEvent::MouseButtonPress: handedOn_ = false; return false;
    case QEvent::KeyPress:
        handedOn_ = false;
        // Consumed: it neither walks the focus nor reaches the panels around.
        return isArrowKey(static_cast<QKeyEvent*>(event)->key()) && qobject_cast<QAbstractButton*>(widget);
    case QEvent::Wheel:
        if (!turnsWithWheel(widget) || widget->hasFocus()) return false;
        // Ignored and consumed here, so the application offers it to the parent widgets.
        event->ignore();
        return true;
    case QEvent::Close:
        if (widget->isWindow())
            if (QWidget* focus = widget->focusWidget()) focus->setProperty(kDeliberate, QVariant());
        return false;
    default: return false;
    }
}

bool DeliberateFocus::focusArrived(QWidget* widget, Qt::FocusReason reason)
{
    if (widget->isWindow() || inPopup(widget)) return true;
    bool deliberate = true;
    switch (reason) {
    case Qt::MouseFocusReason: deliberate = takesClickFocus(widget); break;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason: deliberate = !handedOn_; break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        // Given back to what held it before the window went to the background, or picked by
        // the toolkit for a window that opens; a dialog is meant to be worked from the keys.
        deliberate = widget->property(kDeliberate).toBool() || qobject_cast<QDialog*>(widget->window());
        break;
    default: break;  // a shortcut, or the program's own choice
    }
    handedOn_ = false;
    if (!deliberate) {
        widget->setProperty(kDeliberate, QVariant());
        // Silently: a field that never had the focus for the operator reports no finished
        // edit (which would write its value back) as it loses it.
        const QSignalBlocker silent(widget);
        widget->clearFocus();
        return false;
    }
    widget->setProperty(kDeliberate, true);
    showRing(isTextField(widget) || qobject_cast<QAbstractItemView*>(widget) ? nullptr : widget);
    return true;
}

void DeliberateFocus::focusLeft(QWidget* widget, Qt::FocusReason reason)
{
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        handedOn_ = !widget->isVisible() || !widget->isEnabled();
    const bool backgrounded = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                              reason == Qt::MenuBarFocusReason;
    if (!backgrounded) widget->setProperty(kDeliberate, QVariant());
    if (ring_ && ring_->widget() == widget) ring_->setWidget(nullptr);
}

void DeliberateFocus::showRing(QWidget* widget)
{
    if (!widget) {
        if (ring_) ring_->setWidget(nullptr);
        return;
    }
    // The ring lives beside the control; it goes when the control's parent does.
    if (!ring_) ring_ = new FocusRing(widget);
    ring_->setWidget(widget);
}

}  // namespace varn::ui
