/*
 * Takes keyboard focus away from a text field that got it without the user asking, shortly after a
 * window opens. An event filter on the window notices activation and closing; arm() then adds a
 * second filter on the whole application for as long as the guard runs. That filter posts each
 * focus change within the window to check(), which either ends the watch or hands over to
 * defuse().
 */
#include "Varn/ui/settings/InitialFocusDefuser.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace varn::ui {

namespace {

// Reasons outside these four, such as window activation or a setFocus() call without a reason,
// count as automatic.
bool isUserFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

}  // namespace

InitialFocusDefuser::InitialFocusDefuser(QWidget* window, const Clock& clock)
    : QObject(window), window_(window), clock_(clock)
{
    // The window is also the QObject parent, so the defuser is destroyed along with it.
    window->installEventFilter(this);
    // Already open and active when the defuser is attached: count this as the opening.
    if (window->isVisible() && window->isActiveWindow()) QTimer::singleShot(0, this, [this] { arm(); });
}

InitialFocusDefuser::~InitialFocusDefuser()
{
    // The application object may already be gone at shutdown, and then there is no filter to
    // remove.
    if (qApp) stopWatching();
}

bool InitialFocusDefuser::isTextField(const QWidget* widget)
{
    if (!widget) return false;
    // A spin box is tested as itself because it takes the focus for the line edit inside it.
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

bool InitialFocusDefuser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        // Runs before the window handles the event, so a close request marks the next activation
        // as an opening even if the window then refuses to close.
        if (event->type() == QEvent::WindowActivate) arm();
        else if (event->type() == QEvent::Close) openPending_ = true;
        return false;
    }
    // The application filter sees focus events of all windows, hence the check on the top-level
    // widget below. The reason is copied because the event no longer exists when the timer fires.
    if (watching_ && event->type() == QEvent::FocusIn) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && window_ && widget->window() == window_) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            QTimer::singleShot(0, this, [this, reason] { check(reason); });
        }
    }
    return false;
}

void InitialFocusDefuser::arm()
{
    // Switching away and back is not an opening: the flag stays false until a close event, so such
    // activations end here.
    if (!openPending_) return;
    openPending_ = false;
    // An activation at 100.0 s sets the deadline to 102.5 s. If an earlier watch is still on, the
    // deadline moves and the filter is not installed twice.
    guardDeadline_ = clock_.monotonicSec() + kGuardWindowSec;
    // A window brought forward by a click into one of its fields keeps that focus.
    defuse(QGuiApplication::mouseButtons() != Qt::NoButton);
    if (!watching_ && window_) {
        watching_ = true;
        qApp->installEventFilter(this);
    }
}

void InitialFocusDefuser::check(Qt::FocusReason reason)
{
    if (!watching_) return;
    // No timer ends the guard; the first focus change past the deadline does. One exactly at the
    // deadline is still examined.
    if (clock_.monotonicSec() > guardDeadline_) {
        stopWatching();
        return;
    }
    defuse(isUserFocusReason(reason));
}

void InitialFocusDefuser::defuse(bool userAction)
{
    if (!window_ || userAction) return;
    // focusWidget() can name a child that merely would get focus if the window were active, so
    // hasFocus() has to confirm it.
    QWidget* focused = window_->focusWidget();
    if (!focused || !focused->hasFocus() || !isTextField(focused)) return;
    focused->clearFocus();
}

void InitialFocusDefuser::stopWatching()
{
    if (!watching_) return;
    watching_ = false;
    qApp->removeEventFilter(this);
}

}  // namespace varn::ui
