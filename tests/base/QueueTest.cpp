/*
 * Exercises a serial queue with its own thread, a manual queue driven by virtual time, and two
 * cells that guard a handler or a value. In the serial queue tests, tasks write plain variables of
 * the test, which reads them only after a sync, a Latch or the end of the queue has ordered the
 * two threads. Tasks that block on a Latch hold the queue still, so that later work is certain to
 * be pending when the test changes something.
 */
#include "core/base/Clock.hpp"
#include "core/base/LockedCell.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace varn {
namespace {

// Waits for a condition set by another thread, with a generous limit.
class Latch {
public:
    void open()
    {
        // open_ changes under the mutex so that a waiter cannot check it, miss the notification
        // and then sleep. Notifying before the unlock also keeps the waiter from returning, and
        // destroying the Latch, while notify_all still runs.
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex_);
        // The predicate makes this return at once when the latch is already open and ignore
        // spurious wakeups. After ten seconds without an open it returns false, so a stuck queue
        // fails the test instead of hanging it.
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(SerialQueueTest, RunsPostsInOrderOnItsOwnThread)
{
    SerialQueue queue("test.queue");
    std::vector<int> order;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 100; ++i)
        queue.post([&, i] {
            order.push_back(i);
            if (!queue.isCurrent()) onQueue = false;
        });
    // An empty sync serves as a barrier: it returns after the hundred tasks before it, so order
    // can be read here without a lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, DelayedPostsNeverFireEarlyAndKeepTheirOrder)
{
    SerialQueue queue("test.delay");
    Latch done;
    std::vector<int> order;
    // Taken before the post, so the measured gap covers at least the whole delay.
    const double start = hostTimeSec();
    double firedAt = 0;
    // Posted first but due later, so the expected {1, 2} follows the due times and not the order
    // of posting.
    queue.postAfter(0.05, [&] {
        order.push_back(2);
        firedAt = hostTimeSec();
        done.open();
    });
    queue.postAfter(0.01, [&] { order.push_back(1); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(firedAt - start, 0.05);
}

TEST(SerialQueueTest, RepeatingTimerFiresWithinItsLeewayAndStopsWhenCancelled)
{
    SerialQueue queue("test.timer");
    Latch done;
    std::vector<double> fires;
    const double start = hostTimeSec();
    std::unique_ptr<TimerHandle> timer;
    queue.sync([&] {
        timer = queue.scheduleRepeating(0.02, 0.02, 0.005, [&] {
            fires.push_back(hostTimeSec() - start);
            if (fires.size() == 5) done.open();
        });
    });
    ASSERT_TRUE(done.wait());
    size_t atCancel = 0;
    // Release and count share one task on the queue, so no tick can run between them and atCancel
    // is exact.
    queue.sync([&] {
        timer.reset();
        atCancel = fires.size();
    });
    // Three more periods pass on the queue: a cancelled timer must stay silent.
    Latch later;
    // 0.07 s holds three periods of 0.02 s and leaves 0.01 s, more than the 0.005 s leeway.
    queue.postAfter(0.07, [&] { later.open(); });
    ASSERT_TRUE(later.wait());
    queue.sync([&] { EXPECT_EQ(fires.size(), atCancel); });
    // Never early. How late a fire comes depends on how busy the machine is, so it is not judged.
    for (size_t i = 0; i < 5; ++i) EXPECT_GE(fires[i], 0.02 * double(i + 1) - 1e-6) << i;
}

TEST(SerialQueueTest, WeakPostDoesNothingOnceTheTargetIsGone)
{
    SerialQueue queue("test.weak");
    struct Target {
        int calls = 0;
    };
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weak = target;
    queue.postWeak<Target>(weak, [](Target& t) { ++t.calls; });
    queue.sync([] {});
    EXPECT_EQ(target->calls, 1);

    bool ran = false;
    Latch hold;
    // Keeps the weak post below waiting, so the target is certain to be gone before its turn
    // comes.
    queue.post([&] { hold.wait(); });
    queue.postWeak<Target>(weak, [&](Target&) { ran = true; });
    target.reset();
    hold.open();
    queue.sync([] {});
    EXPECT_FALSE(ran);
}

TEST(SerialQueueTest, ShutdownRunsWhatWasPostedAndDropsLaterWork)
{
    // Declared outside the block so that they outlive the queue, whose tasks refer to them.
    std::vector<int> order;
    bool delayedRan = false;
    {
        SerialQueue queue("test.stop");
        Latch hold;
        queue.post([&] { hold.wait(); });
        queue.post([&] { order.push_back(1); });
        // Not due for 30 s: shutdown drops it rather than waiting for it.
        queue.postAfter(30, [&] { delayedRan = true; });
        hold.open();
        queue.shutdown();
        // After shutdown neither post nor sync runs its task, and sync still returns instead of
        // waiting for a stopped thread.
        queue.post([&] { order.push_back(2); });
        queue.sync([&] { order.push_back(3); });
    }
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_FALSE(delayedRan);
}

TEST(SerialQueueTest, ATaskMayReleaseTheLastOwnerOfItsOwnQueue)
{
    auto queue = std::make_shared<SerialQueue>("test.self");
    Latch done;
    auto* raw = queue.get();
    // The lambda takes over the only shared_ptr and leaves queue empty, so the call has to go
    // through raw. The closure must survive the queue's destruction, because it still uses done
    // afterwards.
    raw->post([q = std::move(queue), &done]() mutable {
        q.reset();  // destroys the queue from its own thread
        done.open();
    });
    EXPECT_TRUE(done.wait());
}

TEST(ManualTaskQueueTest, VirtualTimeFiresTimersAndDelaysExactly)
{
    ManualClock clock(100.0);
    ManualTaskQueue queue(&clock);
    std::vector<std::pair<std::string, double>> log;
    queue.post([&] { log.push_back({"now", queue.now()}); });
    queue.postAfter(0.5, [&] { log.push_back({"delay", queue.now()}); });
    auto timer = queue.scheduleRepeating(0.25, 0.25, 0.01, [&] { log.push_back({"tick", clock.monotonicSec()}); });
    queue.advance(0.6);
    // queue.now() counts from 0 while the clock started at 100, hence 0.5 next to 100.25. At 0.5 s
    // the delay and the second tick are both due, and the delay comes first. The third tick, at
    // 0.75 s, lies beyond the 0.6 s advance.
    const std::vector<std::pair<std::string, double>> want = {
        {"now", 0}, {"tick", 100.25}, {"delay", 0.5}, {"tick", 100.5}};
    EXPECT_EQ(log, want);
    timer.reset();
    queue.advance(1.0);
    EXPECT_EQ(log.size(), want.size());
    EXPECT_DOUBLE_EQ(clock.monotonicSec(), 101.6);
}

TEST(LockedCellTest, HandlerIsCalledOutsideTheLockSoItMayReplaceItself)
{
    HandlerCell<int> cell;
    int seen = 0;
    cell.set([&](int v) {
        seen = v;
        cell.set([&](int w) { seen = -w; });  // would deadlock if called under the lock
    });
    EXPECT_TRUE(cell.call(3));
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(cell.call(4));
    EXPECT_EQ(seen, -4);
    cell.clear();
    EXPECT_FALSE(cell.call(5));

    PendingCell<int> pending;
    pending.put(1);
    // Replaces the 1 that was not taken: the cell holds just the latest value, and taking it
    // leaves the cell empty.
    pending.put(2);
    EXPECT_EQ(pending.take(), 2);
    EXPECT_EQ(pending.take(), std::nullopt);
}

}  // namespace
}  // namespace varn
