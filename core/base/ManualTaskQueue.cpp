/*
 * Runs posted tasks and timers on virtual time that moves only when advance is called. Immediate
 * tasks wait in ready_, timed ones in delayed_, and runUntilIdle takes from ready_ first.
 * Repeating timers are delayed tasks that put themselves back after each run.
 */
#include "core/base/ManualTaskQueue.hpp"

#include "core/base/Clock.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

struct ManualTaskQueue::Timer {
    double interval = 0;
    Task task;
    bool cancelled = false;
};

ManualTaskQueue::ManualTaskQueue(ManualClock* clock) : clock_(clock), owner_(std::this_thread::get_id()) {}

void ManualTaskQueue::post(Task task)
{
    if (task) ready_.push_back(std::move(task));
}

void ManualTaskQueue::postAfter(double delaySec, Task task)
{
    if (!task) return;
    const double delay = std::isfinite(delaySec) && delaySec > 0 ? delaySec : 0.0;
    // The sequence number orders tasks that share a due time by when they were added.
    delayed_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
}

void ManualTaskQueue::sync(Task task)
{
    if (task) task();
}

std::unique_ptr<TimerHandle> ManualTaskQueue::scheduleRepeating(double firstDelaySec, double intervalSec,
                                                                double /*leewaySec*/, Task task)
{
    auto timer = std::make_shared<Timer>();
    // An interval of zero would make the timer due again at once, and runUntilIdle would never
    // return.
    timer->interval = std::isfinite(intervalSec) && intervalSec > 0 ? intervalSec : 1e-3;
    timer->task = std::move(task);
    const double first = std::isfinite(firstDelaySec) && firstDelaySec > 0 ? firstDelaySec : 0.0;
    scheduleTimer(timer, now_ + first);
    return std::make_unique<CancelFlagHandle<Timer>>(timer);
}

void ManualTaskQueue::scheduleTimer(const std::shared_ptr<Timer>& timer, double due)
{
    // The next due time counts from the last one, so there is no drift: first delay 1 and interval
    // 1 fire at 1, 2 and 3. The second check lets a task cancel its own timer.
    delayed_.emplace(std::make_pair(due, sequence_++), [this, timer, due] {
        if (timer->cancelled) return;
        timer->task();
        if (!timer->cancelled) scheduleTimer(timer, due + timer->interval);
    });
}

bool ManualTaskQueue::isCurrent() const { return std::this_thread::get_id() == owner_; }

int ManualTaskQueue::runUntilIdle()
{
    int count = 0;
    for (;;) {
        if (!ready_.empty()) {
            // Taken out of the queue before it runs, because the task may post more.
            Task task = std::move(ready_.front());
            ready_.pop_front();
            task();
            ++count;
            continue;
        }
        auto first = delayed_.begin();
        if (first != delayed_.end() && first->first.first <= now_) {
            Task task = std::move(first->second);
            delayed_.erase(first);
            task();
            ++count;
            continue;
        }
        return count;
    }
}

int ManualTaskQueue::advance(double seconds)
{
    const double target = now_ + (std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    int count = runUntilIdle();
    for (;;) {
        auto first = delayed_.begin();
        if (first == delayed_.end() || first->first.first > target) break;
        const double due = first->first.first;
        // Clock and queue step to each due time in turn, so a task sees the moment it was due and
        // not the target.
        if (clock_ && due > now_) clock_->advance(due - now_);
        now_ = std::max(now_, due);
        count += runUntilIdle();
    }
    if (clock_ && target > now_) clock_->advance(target - now_);
    now_ = target;
    return count;
}

}  // namespace varn
