/*
 * Hands closures to the thread that owns the context object, as queued calls its event loop runs
 * in turn. Delayed and repeating work first hops to that thread the same way, and the QTimer is
 * started there. A repeating timer and its handle share a state object whose cancelled flag is
 * checked before each run, so cancelling takes effect even while the stop of the QTimer itself is
 * still queued.
 */
#include "Varn/base/QtMainQueue.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace varn {

namespace {

// Rounds up so that a delay is not cut short: 0.0101 s becomes 11 ms. Negative and non-finite
// values give 0, and the cap of 2.0e9 keeps the result within int.
int toMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return int(std::min(std::ceil(seconds * 1000.0), 2.0e9));
}

// What a repeating timer's closures share with its handle: once cancelled, a timeout that is
// already due or a first shot still pending does nothing.
struct TimerState {
    explicit TimerState(TaskQueue::Task t) : task(std::move(t)) {}
    std::atomic<bool> cancelled{false};
    TaskQueue::Task task;
    void fire() const
    {
        // A cancel does not wait for a run that has already passed this test.
        if (!cancelled.load()) task();
    }
};

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(QTimer* timer, std::shared_ptr<TimerState> state) : timer_(timer), state_(std::move(state)) {}
    // Dropping the handle ends the timer, so the caller must keep it for as long as the task
    // should repeat.
    ~QtTimerHandle() override { cancel(); }
    void cancel() override
    {
        // From here on the task never runs again, also when cancelled on another thread.
        state_->cancelled.store(true);
        if (!timer_) return;
        // The closure gets its own guarded pointer, because the handle may be gone when the queued
        // stop runs; the pointer reads null if the timer was deleted first.
        QPointer<QTimer> timer = timer_;
        timer_.clear();
        const auto stop = [timer] {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        };
        // The timer lives on the main thread; it is stopped and deleted there.
        if (QThread::currentThread() == timer->thread()) stop();
        else QMetaObject::invokeMethod(timer, stop, Qt::QueuedConnection);
    }

private:
    QPointer<QTimer> timer_;
    std::shared_ptr<TimerState> state_;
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
    // The delay starts counting when this call runs on the context's thread, not at the moment of
    // posting.
    QMetaObject::invokeMethod(context_, [ms, context = context_, task = std::move(task)]() mutable {
        QTimer::singleShot(ms, context, std::move(task));
    }, Qt::QueuedConnection);
}

void QtMainQueue::sync(Task task)
{
    if (!task) return;
    // A blocking queued call to the caller's own thread would deadlock, so the task runs directly
    // there.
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
    // An interval of 0 would make QTimer fire on every turn of the event loop, so 1 ms is the
    // least.
    const int interval = std::max(1, toMilliseconds(intervalSec));
    const int first = toMilliseconds(firstDelaySec);
    auto state = std::make_shared<TimerState>(std::move(task));
    QObject::connect(timer, &QTimer::timeout, timer, [state] { state->fire(); });
    QPointer<QTimer> guarded = timer;
    QMetaObject::invokeMethod(context_, [guarded, first, interval, state] {
        if (!guarded || state->cancelled.load()) return;
        guarded->setInterval(interval);
        // With equal delays the timer's own first timeout is the first shot. Otherwise a single
        // shot comes first: a first delay of 0 and an interval of 0.5 s run the task at about 0,
        // 500 and 1000 ms.
        if (first == interval) {
            guarded->start();
            return;
        }
        QTimer::singleShot(first, guarded, [guarded, interval, state] {
            if (!guarded || state->cancelled.load()) return;
            // Started before the task runs, so the task's duration does not push back the next
            // shot and a cancel from within the task stops a timer that is already going.
            guarded->start(interval);
            state->fire();
        });
    }, Qt::QueuedConnection);
    return std::make_unique<QtTimerHandle>(timer, state);
}

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace varn
