#include "Varn/ui/operator/DisplayTicker.hpp"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace varn::ui {

DisplayTicker::DisplayTicker(QWidget* widget, std::function<void()> tick)
    : QObject(widget), widget_(widget), tick_(std::move(tick))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DisplayTicker::fire);
}

double DisplayTicker::refreshRate() const
{
    const QScreen* screen = widget_ ? widget_->screen() : nullptr;
    const double rate = screen ? screen->refreshRate() : 0;
    return rate >= 1 && rate <= 1000 ? rate : 60;
}

void DisplayTicker::start()
{
    if (active_) return;
    active_ = true;
    clock_.start();
    periodNs_ = 1e9 / refreshRate();
    nextNs_ = periodNs_;
    arm();
}

void DisplayTicker::stop()
{
    active_ = false;
    timer_.stop();
}

void DisplayTicker::arm()
{
    const double nowNs = double(clock_.nsecsElapsed());
    // A stall longer than a period: start the schedule again from now.
    if (nextNs_ < nowNs - periodNs_) nextNs_ = nowNs + periodNs_;
    const double waitMs = std::max(0.0, (nextNs_ - nowNs) / 1e6);
    timer_.start(int(std::ceil(waitMs - 0.25)));
}

void DisplayTicker::fire()
{
    if (!active_) return;
    ++ticks_;
    // The screen may have changed (the window moved) and with it the rate.
    periodNs_ = 1e9 / refreshRate();
    nextNs_ += periodNs_;
    if (tick_) tick_();
    if (active_) arm();
}

}  // namespace varn::ui
