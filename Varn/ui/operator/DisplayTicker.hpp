// Calls its tick at the refresh rate of the screen a widget is on, from a precise timer: the
// widgets have no display link, so the ticks are laid on an ideal schedule of the screen's
// period (16 and 17 ms alternating at 60 Hz) and a late tick does not push the later ones
// back. After a stall longer than a period the schedule starts again from now instead of
// firing a burst. Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>

class QWidget;

namespace varn::ui {

class DisplayTicker final : public QObject {
    Q_OBJECT

public:
    DisplayTicker(QWidget* widget, std::function<void()> tick);

    void start();
    void stop();
    bool isActive() const { return active_; }
    // The refresh rate of the widget's screen (60 when it tells none).
    double refreshRate() const;
    uint64_t ticks() const { return ticks_; }

private:
    void fire();
    void arm();

    QPointer<QWidget> widget_;
    std::function<void()> tick_;
    QTimer timer_{this};
    QElapsedTimer clock_;
    bool active_ = false;
    double periodNs_ = 1e9 / 60;
    double nextNs_ = 0;
    uint64_t ticks_ = 0;
};

}  // namespace varn::ui
