// Time for a live session that follows the frames perception has processed instead of the
// wall clock: a host clock the test moves forward, and a loop queue whose repeating timer
// fires only when the test steps it. Everything else posted to the queue runs at once on a
// real serial thread, as it would in the application. With both, the control engine sees
// exactly as many ticks between two camera frames however slow the machine is.
#pragma once

#include "core/base/Clock.hpp"
#include "core/base/SerialQueue.hpp"
#include "core/base/TaskQueue.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace varn::testing {

// A host clock the test sets; any thread may read it.
class SteppedClock final : public Clock {
public:
    explicit SteppedClock(double start = 1000.0) : now_(start) {}
    double monotonicSec() const override { return now_.load(); }
    double wallSec() const override { return 1.7e9 + now_.load(); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }

private:
    std::atomic<double> now_;
};

// A serial queue whose repeating timer (the control engine's tick) is fired by `step`.
class SteppedLoopQueue final : public TaskQueue {
public:
    SteppedLoopQueue(std::string name, SteppedClock& clock)
        : inner_(std::make_shared<SerialQueue>(std::move(name))), clock_(clock)
    {
    }

    void post(Task task) override { inner_->post(std::move(task)); }
    void postAfter(double delaySec, Task task) override { inner_->postAfter(delaySec, std::move(task)); }
    void sync(Task task) override { inner_->sync(std::move(task)); }
    bool isCurrent() const override { return inner_->isCurrent(); }

    std::unique_ptr<TimerHandle> scheduleRepeating(double, double intervalSec, double, Task task) override
    {
        auto timer = std::make_shared<Timer>();
        timer->task = std::move(task);
        std::lock_guard lock(mutex_);
        timer_ = timer;
        interval_ = intervalSec;
        return std::make_unique<CancelFlagHandle<Timer>>(timer);
    }

    // Moves the clock on by one timer interval and runs the timer's task on the queue (when a
    // timer is scheduled), waiting for it.
    void step()
    {
        std::shared_ptr<Timer> timer;
        double interval = 0;
        {
            std::lock_guard lock(mutex_);
            timer = timer_.lock();
            interval = interval_;
        }
        clock_.advance(interval);
        if (timer)
            inner_->sync([timer] {
                if (!timer->cancelled) timer->task();
            });
    }

    void shutdown() { inner_->shutdown(); }

private:
    struct Timer {
        Task task;
        std::atomic<bool> cancelled{false};
    };

    std::shared_ptr<SerialQueue> inner_;
    SteppedClock& clock_;
    std::mutex mutex_;
    std::weak_ptr<Timer> timer_;
    double interval_ = 1.0 / 60;
};

}  // namespace varn::testing
