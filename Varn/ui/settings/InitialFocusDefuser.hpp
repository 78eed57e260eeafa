// Keeps a text field of the settings window from taking keyboard focus by itself when the
// window opens, while the user can still click or tab into a field at once. Watches the
// window: the first activation after it opened arms a 2.5 s guard; while armed, a text field
// that received focus for any reason other than a click, Tab, Shift+Tab or a keyboard
// shortcut gives it up again. The first focus change after the guard window ends the watch;
// closing the window lets the next opening arm the guard again.
//
// Main thread only. Focus changes are examined on a later turn of the event loop, never
// inside the focus event itself.
#pragma once

#include "core/base/Clock.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace varn::ui {

class InitialFocusDefuser final : public QObject {
    Q_OBJECT

public:
    static constexpr double kGuardWindowSec = 2.5;

    // Watches `window` (a top-level widget); `clock` must outlive the defuser.
    explicit InitialFocusDefuser(QWidget* window, const Clock& clock = SystemClock::shared());
    ~InitialFocusDefuser() override;

    bool openPending() const { return openPending_; }
    // True while focus changes are being examined.
    bool isWatching() const { return watching_; }
    double guardDeadline() const { return guardDeadline_; }

    // Whether `widget` edits text (where an unasked-for focus would swallow typing).
    static bool isTextField(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm();
    void check(Qt::FocusReason reason);
    void defuse(bool userAction);
    void stopWatching();

    QPointer<QWidget> window_;
    const Clock& clock_;
    double guardDeadline_ = 0;
    bool openPending_ = true;
    bool watching_ = false;
};

}  // namespace varn::ui
