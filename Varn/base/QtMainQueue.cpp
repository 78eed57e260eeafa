#include "Varn/base/QtMainQueue.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

int toMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return int(std::min(std::ceil(seconds * 1000.0), 2.0e9));
}

class QtTimerHandle final : public TimerHandle {
public:
    explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
    ~QtTimerHandle() override { cancel(); }
    void cancel() override
    {
        if (!timer_) return;
        QPointer<QTimer> timer = timer_;
        timer_.clear();
        // The timer lives on the main thread; stop and delete it there.
        QMetaObject::invokeMethod(timer, [timer] {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        }, Qt::QueuedConnection);
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

QtMainQueue::QtMainQueue(QObject* context) : context_(context) {}
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task)
{
    if (!task) return;
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(double delaySec, Task task)
{
    if (!task) return;
    const int ms = toMilliseconds(delaySec);
    QMetaObject::invokeMethod(context_, [ms, context = context_, task = std::move(task)]() mutable {
        QTimer::singleShot(ms, context, std::move(task));
    }, Qt::QueuedConnection);
}

void QtMainQueue::sync(Task task)
{
    if (!task) return;
    if (isCurrent()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(context_, std::move(task), Qt::BlockingQueuedConnection);
}

std::unique_ptr<TimerHandle> QtMainQueue::scheduleRepeating(double firstDelaySec, double intervalSec,
                                                            double leewaySec, Task task)
{
    auto* timer = new QTimer();
    timer->moveToThread(context_->thread());
    timer->setParent(context_);
    // A generous leeway lets Qt coalesce; a tight one asks for a precise timer.
    timer->setTimerType(leewaySec <= 0.002 ? Qt::PreciseTimer : Qt::CoarseTimer);
    const int interval = std::max(1, toMilliseconds(intervalSec));
    const int first = toMilliseconds(firstDelaySec);
    auto shared = std::make_shared<Task>(std::move(task));
    QObject::connect(timer, &QTimer::timeout, timer, [shared] { (*shared)(); });
    QPointer<QTimer> guarded = timer;
    QMetaObject::invokeMethod(context_, [guarded, first, interval, shared] {
        if (!guarded) return;
        guarded->setInterval(interval);
        if (first == interval) {
            guarded->start();
            return;
        }
        QTimer::singleShot(first, guarded, [guarded, interval, shared] {
            if (!guarded) return;
            guarded->start(interval);
            (*shared)();
        });
    }, Qt::QueuedConnection);
    return std::make_unique<QtTimerHandle>(timer);
}

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace varn
