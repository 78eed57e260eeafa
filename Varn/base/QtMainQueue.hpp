// The main-thread TaskQueue of the application: closures posted from any thread run
// on the Qt event loop's thread in posting order; delayed posts and timers use QTimer.
#pragma once

#include "core/base/TaskQueue.hpp"

#include <QObject>

#include <memory>

namespace varn {

class QtMainQueue final : public TaskQueue {
public:
    // Binds to the thread that owns `context` (the QApplication's thread).
    explicit QtMainQueue(QObject* context);
    ~QtMainQueue() override;

    void post(Task task) override;
    void postAfter(double delaySec, Task task) override;
    void sync(Task task) override;
    std::unique_ptr<TimerHandle> scheduleRepeating(double firstDelaySec, double intervalSec, double leewaySec,
                                                   Task task) override;
    bool isCurrent() const override;

private:
    QObject* context_;
};

}  // namespace varn
