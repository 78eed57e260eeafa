#include "core/base/SerialQueue.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace varn {

namespace {

std::chrono::steady_clock::duration toDuration(double seconds)
{
    if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
    seconds = std::min(seconds, 1e9);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Threads whose queue was shut down from inside one of its own tasks; joined at exit.
class Reaper {
public:
    static Reaper& shared()
    {
        static Reaper reaper;
        return reaper;
    }
    void adopt(std::thread thread)
    {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }
    ~Reaper()
    {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace

struct SerialQueue::Timer {
    uint64_t id = 0;
    Clock::duration interval{};
    Task task;
    std::atomic<bool> cancelled{false};
};

class SerialQueue::Handle final : public TimerHandle {
public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    ~Handle() override { cancel(); }
    void cancel() override { timer_->cancelled = true; }

private:
    std::shared_ptr<Timer> timer_;
};

SerialQueue::SerialQueue(std::string name) : name_(std::move(name))
{
    thread_ = std::thread([this] { run(); });
    std::lock_guard lock(mutex_);
    threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::post(Task task)
{
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::postAfter(double delaySec, Task task)
{
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        delayed_.emplace(std::make_pair(Clock::now() + toDuration(delaySec), nextSequence_++), std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(Task task)
{
    if (!task) return;
    if (isCurrent()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            ready_.push_back([task = std::move(task), done] {
                task();
                done->set_value();
            });
            accepted = true;
        }
    }
    if (!accepted) return;
    wake_.notify_one();
    finished.wait();
}

std::unique_ptr<TimerHandle> SerialQueue::scheduleRepeating(double firstDelaySec, double intervalSec,
                                                            double /*leewaySec*/, Task task)
{
    auto timer = std::make_shared<Timer>();
    timer->interval = toDuration(intervalSec);
    if (timer->interval <= Clock::duration::zero()) timer->interval = std::chrono::milliseconds(1);
    timer->task = std::move(task);
    {
        std::lock_guard lock(mutex_);
        timer->id = nextSequence_;
        if (!stopping_) scheduleTimerLocked(timer, Clock::now() + toDuration(firstDelaySec));
    }
    wake_.notify_one();
    return std::make_unique<Handle>(timer);
}

void SerialQueue::scheduleTimerLocked(const std::shared_ptr<Timer>& timer, Clock::time_point due)
{
    // The pending fire keeps the timer alive; cancelling through the handle makes it a no-op.
    delayed_.emplace(std::make_pair(due, nextSequence_++), [this, timer, due] {
        if (timer->cancelled) return;
        timer->task();
        if (timer->cancelled) return;
        auto next = due + timer->interval;
        const auto now = Clock::now();
        // A queue that fell behind fires once and then keeps the period from now.
        if (next < now) next = now + timer->interval;
        std::lock_guard lock(mutex_);
        if (!stopping_) scheduleTimerLocked(timer, next);
    });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

void SerialQueue::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (isCurrent()) {
        Reaper::shared().adopt(std::move(thread_));
        return;
    }
    thread_.join();
}

void SerialQueue::run()
{
#if defined(__linux__)
    // Linux thread names are at most 15 characters.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
#endif
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (!delayed_.empty()) {
            auto first = delayed_.begin();
            if (first->first.first <= Clock::now()) {
                Task task = std::move(first->second);
                delayed_.erase(first);
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            wake_.wait_until(lock, first->first.first);
            continue;
        }
        wake_.wait(lock);
    }
    // Dropped closures may post or release owners: destroy them without the lock.
    auto dropped = std::move(delayed_);
    delayed_.clear();
    lock.unlock();
    dropped.clear();
}

}  // namespace varn
