// A TaskQueue for tests: nothing runs until the test pumps it, and time is virtual,
// so timers and delayed posts fire exactly when the test advances past them.
#pragma once

#include "core/base/TaskQueue.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>

namespace varn {

class ManualClock;

class ManualTaskQueue final : public TaskQueue {
public:
    // With a clock, advancing the queue advances the clock too.
    explicit ManualTaskQueue(ManualClock* clock = nullptr);

    void post(Task task) override;
    void postAfter(double delaySec, Task task) override;
    void sync(Task task) override;  // runs inline
    std::unique_ptr<TimerHandle> scheduleRepeating(double firstDelaySec, double intervalSec,
                                                   double leewaySec, Task task) override;
    bool isCurrent() const override;

    // Runs every task that is ready now, including ones posted while running.
    // Returns how many ran.
    int runUntilIdle();
    // Moves virtual time forward by `seconds`, running everything that falls due on the way.
    int advance(double seconds);

    double now() const { return now_; }
    size_t pendingCount() const { return ready_.size() + delayed_.size(); }

private:
    struct Timer;
    void scheduleTimer(const std::shared_ptr<Timer>& timer, double due);

    ManualClock* clock_;
    double now_ = 0;
    uint64_t sequence_ = 0;
    std::deque<Task> ready_;
    std::multimap<std::pair<double, uint64_t>, Task> delayed_;
    std::thread::id owner_;
};

}  // namespace varn
