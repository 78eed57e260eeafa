// The quit sequence on its own: what runs at once, what runs on the next turn, and that a quit
// happens once.
#include "Varn/app/QuitSequence.hpp"
#include "core/base/ManualTaskQueue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varn {
namespace {

struct Sequence {
    Sequence()
        : quit(main, QuitSequence::Hooks{[this] { trace.push_back("end sheets"); },
                                         [this] { trace.push_back("terminate"); }})
    {
        quit.addPrepareForQuitObserver([this] { trace.push_back("prepare for quit"); });
        quit.addWillTerminateObserver([this] { trace.push_back("will terminate: engine"); });
        quit.addWillTerminateObserver([this] { trace.push_back("will terminate: recorder"); });
    }
    ManualTaskQueue main;
    std::vector<std::string> trace;
    QuitSequence quit;
};

TEST(QuitSequence, PreparesAtOnceThenEndsSheetsTerminatesAndDeliversWillTerminateOnce)
{
    Sequence s;
    s.quit.quit("test");
    EXPECT_EQ(s.trace, std::vector<std::string>{"prepare for quit"});
    EXPECT_EQ(s.quit.state(), QuitSequence::State::quitting);

    // A second request while one is under way (the window closed, a signal) changes nothing.
    s.quit.quit("again");
    s.main.runUntilIdle();
    const std::vector<std::string> once = {"prepare for quit", "end sheets", "terminate", "will terminate: engine",
                                           "will terminate: recorder"};
    EXPECT_EQ(s.trace, once);
    EXPECT_EQ(s.quit.state(), QuitSequence::State::terminated);

    // The event loop ending afterwards, or another request, repeats nothing.
    s.quit.deliverWillTerminate();
    s.quit.quit("late");
    s.main.runUntilIdle();
    EXPECT_EQ(s.trace, once);
}

TEST(QuitSequence, EventLoopEndingByAnotherWayStillDeliversWillTerminateOnce)
{
    Sequence s;
    s.quit.deliverWillTerminate();
    s.quit.deliverWillTerminate();
    EXPECT_EQ(s.trace, (std::vector<std::string>{"will terminate: engine", "will terminate: recorder"}));
    s.quit.quit("after the end");
    s.main.runUntilIdle();
    EXPECT_EQ(s.trace.size(), 2u);
}

}  // namespace
}  // namespace varn
