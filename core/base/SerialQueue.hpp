// A named thread that runs posted closures one at a time, in order, with delayed
// posts and repeating timers. Engines own one each ("operator.control.loop",
// "vision.tracker", "varn.flightrecorder.writer", ...).
#pragma once

#include "core/base/TaskQueue.hpp"

#include <memory>
#include <string>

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
    // Everything the thread touches lives here, shared with the thread, so a task may
    // destroy the SerialQueue object itself without pulling the state from under the loop.
    struct State;
    std::shared_ptr<State> state_;
    std::string name_;
};

}  // namespace varn
