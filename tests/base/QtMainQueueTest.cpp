#include "Varn/base/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace varn {
namespace {

TEST(QtMainQueueTest, PostsFromAnyThreadRunOnTheMainThreadInOrder)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainQueue main(&app);

    std::vector<int> order;
    bool allOnMain = true;
    QEventLoop loop;
    std::thread worker([&] {
        EXPECT_FALSE(main.isCurrent());
        for (int i = 0; i < 20; ++i)
            main.post([&, i] {
                order.push_back(i);
                allOnMain = allOnMain && main.isCurrent();
            });
        int fromSync = 0;
        main.sync([&] { fromSync = 1; });
        EXPECT_EQ(fromSync, 1);
        main.postAfter(0.01, [&] { loop.quit(); });
    });
    int ticks = 0;
    auto timer = main.scheduleRepeating(0.001, 0.001, 0.0, [&] { ++ticks; });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // safety net only
    loop.exec();
    worker.join();
    timer.reset();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_TRUE(allOnMain);
    EXPECT_GT(ticks, 0);
}

// A model that owns its timer's handle may be destroyed by the handle's release: a timeout that
// is already due must not reach it afterwards.
TEST(QtMainQueueTest, ATimerReleasedOnTheMainThreadNeverFiresAgain)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainQueue main(&app);

    int ticks = 0;
    auto timer = main.scheduleRepeating(0.001, 0.001, 0.0, [&] { ++ticks; });
    QElapsedTimer waited;
    waited.start();
    while (ticks == 0 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(ticks, 0);
    // Released from a task of the queue, as a model is released by a posted mode change, while
    // the next timeout is already overdue (the sleep makes it so; it waits for no result).
    int seen = -1;
    main.post([&] {
        timer.reset();
        seen = ticks;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GE(seen, 0);
    EXPECT_EQ(ticks, seen);
}

}  // namespace
}  // namespace varn
