// The quit sequence in the assembled application: the menu command, closing the main window
// and a quit signal all end the same way, once; the operator session's drivers are turned off
// and its threads end at will-terminate.
#include "tests/app/AppFixture.hpp"

#include "Varn/app/QuitSignalWatcher.hpp"
#include "Varn/operator/OperatorModel.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "tests/serial/PtyPair.hpp"

#include <QAction>
#include <QCloseEvent>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace varn::testing {
namespace {

using QuitTest = AppFixture;

const std::vector<std::string> kQuitTrace = {"prepare for quit", "terminate", "will terminate"};

TEST_F(QuitTest, EveryWayToQuitRunsTheSameSequenceOnce)
{
    struct Way {
        const char* name;
        std::function<void()> quit;
    };
    const Way ways[] = {
        {"Quit Varn", [&] { window().quitAction()->trigger(); }},
        {"closing the main window", [&] { window().close(); }},
        {"SIGHUP", [] { ::raise(SIGHUP); }},
        {"SIGTERM", [] { ::raise(SIGTERM); }},
        {"SIGINT", [] { ::raise(SIGINT); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        shell.reset();
        app.reset();
        trace.clear();
        terminations = 0;
        launch(/*watchQuitSignals=*/true);
        ASSERT_NE(root().operatorModel(), nullptr);
        const std::weak_ptr<OperatorModel> model = lastOperatorModel;
        const size_t cleanQuits = flightEvents("session").size();

        way.quit();
        ASSERT_TRUE(settleUntil([&] { return terminations > 0; }));
        // Asked again on the way out: nothing more happens.
        window().close();
        ::raise(SIGTERM);
        settle();
        shell->quitSequence().deliverWillTerminate();

        EXPECT_EQ(trace, kQuitTrace);
        EXPECT_EQ(terminations, 1);
        EXPECT_TRUE(window().isVisible()) << "the window stays until the process ends";
        EXPECT_EQ(root().operatorModel(), nullptr);
        EXPECT_TRUE(model.expired()) << "the session and its objects are released at will-terminate";
        const auto session = flightEvents("session");
        ASSERT_EQ(session.size(), cleanQuits + 1);
        EXPECT_EQ(session.back(), "Clean quit — final flush");
    }
}

TEST_F(QuitTest, OpenSheetsEndBeforeTheApplicationTerminates)
{
    h.defaults.setBool("app.showSimulator", true);
    launch();
    root().helpButton()->click();
    ASSERT_TRUE(root().showHelp());
    window().quitAction()->trigger();
    settle();
    EXPECT_EQ(trace, kQuitTrace);
    EXPECT_EQ(sheetsOpenAtTerminate, 0);
    EXPECT_FALSE(root().showHelp());
    EXPECT_EQ(root().simulator(), nullptr);
}

// Quitting while a session drives a rig on a serial port: by the time will-terminate has run,
// the drivers have been told to disable ("EN 0" after the session's "EN 1") and the port is
// closed; the engine waits at most 2 s for that before termination goes on.
TEST_F(QuitTest, WillTerminateDisablesTheDriversAndClosesThePort)
{
    PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    buildApp();
    app->connection().selectTarget(RigConnectionTarget::serial(pty.slavePath()));
    launch();
    ASSERT_TRUE(root().operatorModel()->isRunning());

    std::string wire;
    bool portClosed = false;
    const auto readWire = [&] {
        char buffer[4096];
        for (;;) {
            pollfd pfd{pty.master(), POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0) return;
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n <= 0) {
                portClosed = n < 0 && errno == EIO;  // the far end has no opener left
                return;
            }
            wire.append(buffer, size_t(n));
        }
    };
    // The engine is talking to the port (a rig that never answers is pinged, never enabled).
    ASSERT_TRUE(settleUntil([&] {
        readWire();
        return wire.find("P\n") != std::string::npos;
    })) << wire;

    window().quitAction()->trigger();
    ASSERT_TRUE(settleUntil([&] { return terminations > 0; }));
    // The final step closed the port before termination went on; the hang-up reaches this end
    // of the pair a moment later on a busy machine.
    EXPECT_TRUE(settleUntil([&] {
        readWire();
        return portClosed;
    }));
    const size_t disabled = wire.rfind("EN 0\n");
    ASSERT_NE(disabled, std::string::npos) << wire;
    EXPECT_EQ(wire.find("EN 1\n"), std::string::npos) << wire;
    EXPECT_EQ(trace, kQuitTrace);
}

}  // namespace
}  // namespace varn::testing
