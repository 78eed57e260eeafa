// Tells when a view really comes on screen and really leaves it, as opposed to its window being
// minimised and restored: the window system's own show and hide events (minimise, restore,
// switching virtual desktops) are ignored, so a session tied to a view keeps running while its
// window is only out of sight. Watches the view through an event filter; the view itself needs
// no hooks. Main thread only.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace varn::ui {

class ScreenPresence final : public QObject {
    Q_OBJECT

public:
    // Watches `view` and is owned by it. `onAppear` runs each time the view is shown by the
    // application (the window opened, the view put in place); `onDisappear` each time it is
    // hidden by the application (the window closed, the view taken away). Either may be empty.
    ScreenPresence(QWidget* view, std::function<void()> onAppear, std::function<void()> onDisappear);

    // Whether the view is on screen in this sense (minimised still counts as on screen).
    bool isPresent() const { return present_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onAppear_;
    std::function<void()> onDisappear_;
    bool present_ = false;
};

}  // namespace varn::ui
