#include "Varn/simulator/SimulatorSession.hpp"

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/ManualTaskQueue.hpp"
#include "core/base/UserDefaults.hpp"
#include "tests/support/MemoryProfileStore.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace varn {
namespace {

// One window's session driven by a timer that never fires on the dot: each stretch
// between two user actions lasts the same clock time, cut into ticks 0.6 to 1.4
// nominal intervals apart in a pattern of its own.
struct JitteredSession {
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    ManualClock clock;
    ManualTaskQueue queue{&clock};
    SimulatorSession session{calibration, connection, queue, std::make_shared<test::MemoryProfileStore>(), &clock,
                             nullptr, std::shared_ptr<TaskQueue>(&queue, [](TaskQueue*) {})};
    std::uint32_t seed;

    explicit JitteredSession(std::uint32_t jitterSeed) : seed(jitterSeed) { session.model().start(); }

    double jitter()
    {
        seed = seed * 1664525u + 1013904223u;
        return 0.6 + 0.8 * double(seed >> 8) / double(1u << 24);
    }
    void wait(double seconds)
    {
        std::vector<double> intervals;
        for (double sum = 0; sum < seconds;) sum += intervals.emplace_back(jitter() / 60.0);
        const double scale = seconds / std::accumulate(intervals.begin(), intervals.end(), 0.0);
        for (double d : intervals) {
            clock.advance(d * scale);
            session.model().tick();  // what the window's timer does on each firing
        }
    }
};

TEST(SimulatorSessionTest, IdenticalCapturesGiveIdenticalScorecards)
{
    auto capture = [](std::uint32_t jitterSeed) {
        JitteredSession s(jitterSeed);
        SimulatorModel& m = s.session.model();
        m.applyProfile(TuningProfile::defaultProfile());
        m.applyScenario(*Scenario::find("stagestep"));
        s.wait(6);
        m.startStepTest();
        s.wait(11);
        m.captureSnapshot("A");
        return *m.snapshotA();
    };
    const auto a = capture(1);
    const auto b = capture(2);
    EXPECT_EQ(a.card, b.card);
    EXPECT_EQ(a.input, b.input);
    EXPECT_EQ(a.card.grade, b.card.grade);
    EXPECT_NE(a.card.grade, "\u2014");
    ASSERT_TRUE(a.input.settleTime.has_value());
}

}  // namespace
}  // namespace varn
