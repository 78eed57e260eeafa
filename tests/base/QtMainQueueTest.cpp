#include "Varn/base/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace varn
