/*
 * Runs tasks one at a time on a thread of its own. Callers add to the ready or delayed tasks in
 * State under its mutex and wake the thread; State::run takes them out and calls them with the
 * mutex released, so tasks may post again. Shutdown lets tasks already posted finish, drops the
 * delayed ones and joins the thread. The thread holds a share of State, which therefore outlives a
 * queue destroyed from inside its own task.
 */
#include "core/base/SerialQueue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace varn {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration toDuration(double seconds)
{
    // Written this way round so that NaN gives zero too. The cap keeps the cast in range: 1e9
    // seconds are 1e18 nanoseconds, which fit a signed 64-bit count.
    if (!(seconds > 0)) return SteadyClock::duration::zero();
    seconds = std::min(seconds, 1e9);
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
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
        // Destroying a thread object that is still joinable would end the process.
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

struct Timer {
    SteadyClock::duration interval{};
    TaskQueue::Task task;
    // Atomic because the queue thread reads it without holding the mutex.
    std::atomic<bool> cancelled{false};
};

}  // namespace

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    // Delayed posts and timer fires, ordered by due time then by insertion.
    std::multimap<std::pair<SteadyClock::time_point, uint64_t>, Task> delayed;
    uint64_t sequence = 0;
    bool stopping = false;
    std::thread::id threadId;
    std::thread thread;

    // The caller holds the mutex, but the stored closure runs without it and locks again to put
    // the timer back. It captures a plain this because it is stored inside State itself; a shared
    // pointer there would keep State alive through its own contents.
    void scheduleTimerLocked(const std::shared_ptr<Timer>& timer, SteadyClock::time_point due)
    {
        delayed.emplace(std::make_pair(due, sequence++), [this, timer, due] {
            if (timer->cancelled) return;
            timer->task();
            if (timer->cancelled) return;
            // With a period of 1 s, a fire due at 10 that ends at 12.5 would be next due at 11,
            // already past, so it is set to 13.5 and the missed fires are not made up.
            auto next = due + timer->interval;
            const auto now = SteadyClock::now();
            // A queue that fell behind fires once and then keeps the period from now.
            if (next < now) next = now + timer->interval;
            std::lock_guard lock(mutex);
            if (!stopping) scheduleTimerLocked(timer, next);
        });
    }

    void run(const std::string& name)
    {
#if defined(__linux__)
        // Linux thread names are at most 15 characters.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
        (void)name;
#endif
        std::unique_lock lock(mutex);
        for (;;) {
            if (!ready.empty()) {
                Task task = std::move(ready.front());
                ready.pop_front();
                lock.unlock();
                task();
                task = nullptr;  // release captures before taking the lock again
                lock.lock();
                continue;
            }
            // Looked at only once ready is empty, so everything posted before the shutdown still
            // runs. Delayed tasks come after this test and are dropped, even those already due.
            if (stopping) break;
            if (!delayed.empty()) {
                auto first = delayed.begin();
                if (first->first.first <= SteadyClock::now()) {
                    Task task = std::move(first->second);
                    delayed.erase(first);
                    lock.unlock();
                    task();
                    task = nullptr;
                    lock.lock();
                    continue;
                }
                // Wakes at the due time or earlier when something is added; either way the loop
                // looks at both queues afresh, which also covers spurious wake-ups.
                wake.wait_until(lock, first->first.first);
                continue;
            }
            wake.wait(lock);
        }
        // Dropped closures may post or release owners: destroy them without the lock.
        auto dropped = std::move(delayed);
        delayed.clear();
        lock.unlock();
        dropped.clear();
    }
};

SerialQueue::SerialQueue(std::string name) : state_(std::make_shared<State>()), name_(std::move(name))
{
    // Held while the thread starts: run blocks on this mutex until thread and threadId are stored,
    // so even the first task gets a correct answer from isCurrent.
    std::lock_guard lock(state_->mutex);
    state_->thread = std::thread([state = state_, name = name_] { state->run(name); });
    state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::post(Task task)
{
    if (!task) return;
    {
        std::lock_guard lock(state_->mutex);
        // After shutdown a task is dropped without notice.
        if (state_->stopping) return;
        state_->ready.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::postAfter(double delaySec, Task task)
{
    if (!task) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->delayed.emplace(std::make_pair(SteadyClock::now() + toDuration(delaySec), state_->sequence++),
                                std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(Task task)
{
    if (!task) return;
    // Waiting here for its own thread would never end, so the task runs in place, ahead of
    // anything queued.
    if (isCurrent()) {
        task();
        return;
    }
    // Shared because std::function needs a copyable closure and a promise cannot be copied. It
    // also keeps the promise alive until set_value has returned, even if the waiting caller is
    // already gone.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(state_->mutex);
        // Returns without having run the task. Once queued, though, it does run, since the thread
        // empties ready before it stops.
        if (state_->stopping) return;
        state_->ready.push_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    state_->wake.notify_one();
    finished.wait();
}

std::unique_ptr<TimerHandle> SerialQueue::scheduleRepeating(double firstDelaySec, double intervalSec,
                                                            double /*leewaySec*/, Task task)
{
    auto timer = std::make_shared<Timer>();
    timer->interval = toDuration(intervalSec);
    // Keeps a zero interval from firing without pause.
    if (timer->interval <= SteadyClock::duration::zero()) timer->interval = std::chrono::milliseconds(1);
    timer->task = std::move(task);
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) state_->scheduleTimerLocked(timer, SteadyClock::now() + toDuration(firstDelaySec));
    }
    state_->wake.notify_one();
    return std::make_unique<CancelFlagHandle<Timer>>(timer);
}

// Needs no lock, as threadId is not written again after the constructor.
bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

void SerialQueue::shutdown()
{
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Moving the thread out under the lock lets only one call join it. A later call, such as
        // the destructor's after an explicit shutdown, finds nothing joinable and returns.
        thread = std::move(state_->thread);
    }
    state_->wake.notify_all();
    if (!thread.joinable()) return;
    // A thread cannot join itself, so a shutdown from one of the queue's own tasks hands the
    // thread to the Reaper. The loop then ends after that task and the others already posted.
    if (thread.get_id() == std::this_thread::get_id()) {
        Reaper::shared().adopt(std::move(thread));
        return;
    }
    thread.join();
}

}  // namespace varn
