// A named thread that runs posted closures one at a time, in order, with delayed
// posts and repeating timers. Engines own one each ("operator.control.loop",
// "vision.tracker", "varn.flightrecorder.writer", ...).
#pragma once

#include "core/base/TaskQueue.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace varn {

class SerialQueue final : public TaskQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue() override;  // shutdown()

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task) override;
    void postAfter(double delaySec, Task task) override;
    void sync(Task task) override;
    std::unique_ptr<TimerHandle> scheduleRepeating(double firstDelaySec, double intervalSec,
                                                   double leewaySec, Task task) override;
    bool isCurrent() const override;

    // Stops taking work, runs what was already posted for immediate execution, drops
    // delayed posts and timers, and joins the thread. Later posts are dropped.
    // Called on the queue itself, it stops the queue and leaves the join to the destructor
    // of a process-wide reaper, so a task may release the last owner of its own queue.
    void shutdown();

    const std::string& name() const { return name_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer;
    class Handle;

    void run();
    void scheduleTimerLocked(const std::shared_ptr<Timer>& timer, Clock::time_point due);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    // Delayed posts and timer fires, ordered by due time then by insertion.
    std::multimap<std::pair<Clock::time_point, uint64_t>, Task> delayed_;
    std::map<uint64_t, std::shared_ptr<Timer>> timers_;
    uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    std::thread::id threadId_;
    std::thread thread_;
};

}  // namespace varn
