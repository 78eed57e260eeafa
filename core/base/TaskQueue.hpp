// The queue abstraction every engine runs on: closures posted in order, delayed
// posts and repeating timers. SerialQueue runs them on a named thread;
// ManualTaskQueue runs them when a test pumps it, on virtual time.
#pragma once

#include <functional>
#include <memory>

namespace varn {

// A repeating timer created by a TaskQueue. Destroying the handle cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

// The usual handle of a queue's timer: it sets the `cancelled` flag of the timer's state,
// which the queue checks before each firing. Cancels when destroyed.
template <class TimerState>
class CancelFlagHandle final : public TimerHandle {
public:
    explicit CancelFlagHandle(std::shared_ptr<TimerState> timer) : timer_(std::move(timer)) {}
    ~CancelFlagHandle() override { cancel(); }
    void cancel() override { timer_->cancelled = true; }

private:
    std::shared_ptr<TimerState> timer_;
};

class TaskQueue {
public:
    using Task = std::function<void()>;

    virtual ~TaskQueue() = default;

    virtual void post(Task task) = 0;
    virtual void postAfter(double delaySec, Task task) = 0;

    // Runs `task` on the queue and waits for it; runs it inline when called on the queue.
    virtual void sync(Task task) = 0;

    // First fire after `firstDelaySec`, then every `intervalSec`. `leewaySec` is how late a
    // fire may be; the queue never fires early.
    virtual std::unique_ptr<TimerHandle> scheduleRepeating(double firstDelaySec, double intervalSec,
                                                           double leewaySec, Task task) = 0;

    // True when called from the code the queue is running.
    virtual bool isCurrent() const = 0;

    // Posts a call that does nothing when `target` is gone by the time it runs.
    template <class T>
    void postWeak(const std::weak_ptr<T>& target, std::function<void(T&)> fn)
    {
        post([target, fn = std::move(fn)] {
            if (auto strong = target.lock()) fn(*strong);
        });
    }

    template <class T>
    void postWeakAfter(double delaySec, const std::weak_ptr<T>& target, std::function<void(T&)> fn)
    {
        postAfter(delaySec, [target, fn = std::move(fn)] {
            if (auto strong = target.lock()) fn(*strong);
        });
    }
};

}  // namespace varn
