// The engine's serial port: open and close run on the port queue, and a close that comes
// while an open is under way leaves no port open behind it.
#include "Varn/serial/QueuedSerialPort.hpp"

#include "core/base/ManualTaskQueue.hpp"
#include "tests/serial/PtyPair.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

// Runs the port on two hand-cranked queues, so a test decides when the device work happens and
// when its result is handed over. The factory keeps the transport in made, which lets a test
// compare the real device's state with what the port reports.
class QueuedSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        port = std::make_shared<QueuedSerialPort>(pty.slavePath(), 250000, portQueue, drivingQueue,
                                                  [this](const std::string& path, uint32_t baud) {
                                                      made = std::make_shared<PosixSerialTransport>(path, baud);
                                                      return made;
                                                  });
        port->onOpenResult = [this](bool opened) { results.push_back(opened); };
    }

    // Declared first and so destroyed last: the master side outlives the port and transport
    // members that use its slave node.
    testing::PtyPair pty;
    std::shared_ptr<ManualTaskQueue> portQueue = std::make_shared<ManualTaskQueue>();
    std::shared_ptr<ManualTaskQueue> drivingQueue = std::make_shared<ManualTaskQueue>();
    std::shared_ptr<QueuedSerialPort> port;
    std::shared_ptr<PosixSerialTransport> made;
    std::vector<bool> results;
};

TEST_F(QueuedSerialPortTest, OpensOnThePortQueueAndIsAdoptedOnTheDrivingQueue)
{
    port->openPort();
    EXPECT_TRUE(port->isOpening());
    // The factory has already run by now, although neither queue has; only the opening of the
    // device is deferred.
    EXPECT_FALSE(made->isOpen());
    portQueue->runUntilIdle();
    EXPECT_TRUE(made->isOpen());
    EXPECT_FALSE(port->isOpen());  // not handed over yet
    drivingQueue->runUntilIdle();
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(results, std::vector<bool>{true});

    bool closed = false;
    port->closeDrained([&] { closed = true; });
    // The port counts as closed at once, while the device stays open until the port queue runs.
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(made->isOpen());  // the close waits on the port queue
    portQueue->runUntilIdle();
    EXPECT_FALSE(made->isOpen());
    EXPECT_TRUE(closed);
}

TEST_F(QueuedSerialPortTest, CloseDuringAnOpenLeavesNothingOpen)
{
    struct Case {
        const char* name;
        bool openRanBeforeClose;
    };
    // In the first case the open task is still queued when the close arrives. In the second the
    // device is already open and only its result waits on the driving queue.
    for (const Case c : {Case{"close before the open ran", false}, Case{"close before the hand-over", true}}) {
        SCOPED_TRACE(c.name);
        results.clear();
        port->openPort();
        if (c.openRanBeforeClose) portQueue->runUntilIdle();
        bool closed = false;
        port->closeDrained([&] { closed = true; });
        portQueue->runUntilIdle();
        EXPECT_TRUE(closed);
        EXPECT_FALSE(made->isOpen());
        // Running the driving queue lets a late hand-over arrive after the close, and the second
        // port queue run covers work it may post. Neither may revive the port or report a result.
        drivingQueue->runUntilIdle();
        portQueue->runUntilIdle();
        EXPECT_FALSE(port->isOpen());
        EXPECT_FALSE(made->isOpen());
        EXPECT_TRUE(results.empty());
    }
}

TEST_F(QueuedSerialPortTest, FailedOpenReportsTheReason)
{
    // Replaces the fixture's port, so the result handler has to be set again; no factory is
    // passed, and made stays null.
    port = std::make_shared<QueuedSerialPort>("/nonexistent/ttyUSB7", 250000, portQueue, drivingQueue);
    port->onOpenResult = [this](bool opened) { results.push_back(opened); };
    port->openPort();
    portQueue->runUntilIdle();
    drivingQueue->runUntilIdle();
    EXPECT_EQ(results, std::vector<bool>{false});
    ASSERT_TRUE(port->openError());
    EXPECT_NE(port->openError()->find("No such file"), std::string::npos);
    EXPECT_FALSE(port->isOpen());
    EXPECT_FALSE(port->isOpening());
}

}  // namespace
}  // namespace varn
