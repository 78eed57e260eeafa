// The one rule for keyboard focus and the wheel in every window of the application: a live
// setting, a saved framing or the tuning changes from the keyboard or the wheel only where the
// operator put the focus on purpose, and a ring shows where that is.
//
// - A click gives the focus only to a text field (or to selectable text, or a list); every
//   other control acts on the click and leaves the focus where it was. Tab and Shift+Tab still
//   reach every control.
// - Focus that arrives by itself is dropped: handed on by a control that disabled or hid
//   itself, or picked by the toolkit when a window comes to the front (outside dialogs). Focus
//   the operator gave (a click into a field, Tab, a shortcut) is kept, also when the window
//   comes back to the front; a window that is closed forgets it.
// - The arrow keys do nothing on a focused button (the toolkit would walk the focus with them,
//   from button to button into a slider, or check the next radio button).
// - A control that holds the focus shows a ring around it (a text field shows its own).
// - The wheel turns a slider, picker, stepper or tab bar only while it holds the focus;
//   otherwise the notch goes on to the panel around it, which scrolls.
//
// Installed once on the application, before or after the windows are built. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QFocusFrame;
class QKeyEvent;
class QWidget;

namespace varn::ui {

class DeliberateFocus final : public QObject {
    Q_OBJECT

public:
    // Installs the filter on the running application; once, however often it is called.
    static void install();

    // Whether `widget` edits text: typing is what its focus is for.
    static bool isTextField(const QWidget* widget);
    // Whether a click may give `widget` the focus: a text field, selectable text or a list,
    // where the keys move a cursor or a selection and change no setting.
    static bool takesClickFocus(const QWidget* widget);
    // Whether the wheel would change `widget`'s value.
    static bool turnsWithWheel(const QWidget* widget);

    // The widget the ring surrounds, if it is shown.
    static QWidget* ringedWidget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;

    static void limitClickFocus(QWidget* widget);
    bool focusArrived(QWidget* widget, Qt::FocusReason reason);
    void focusLeft(QWidget* widget, Qt::FocusReason reason);
    void showRing(QWidget* widget);

    QPointer<QFocusFrame> ring_;
    // The focus just left a control that disabled or hid itself: where the toolkit hands it
    // next is not the operator's choice.
    bool handedOn_ = false;
};

}  // namespace varn::ui
