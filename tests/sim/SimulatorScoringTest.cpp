// The scorecard tells what the step responses did: batches, framing targets, unsettled
// steps and scenario changes, with the model at a fixed step.
#include "core/sim/SimulatorModel.hpp"

#include "tests/support/MemoryProfileStore.hpp"
#include "tests/support/TestNumbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace varn {
namespace {

using Field = SimulatorModel::Field;

const TuningProfile& builtIn(const std::string& name)
{
    for (const TuningProfile& p : TuningProfile::builtIns())
        if (p.name == name) return p;
    throw std::invalid_argument(name);
}

struct SimulatorScoringTest : ::testing::Test {
    EmulatedRigEnvironment env;
    std::shared_ptr<test::MemoryProfileStore> store = std::make_shared<test::MemoryProfileStore>();

    std::unique_ptr<SimulatorModel> makeModel(const std::string& profile)
    {
        auto m = std::make_unique<SimulatorModel>(env, store);
        m->applyProfile(builtIn(profile));
        return m;
    }
    static void run(SimulatorModel& m, double seconds)
    {
        const int n = int(std::lround(seconds / kTick));
        for (int i = 0; i < n; ++i) m.advance(kTick);
    }
    static MetricScore row(const SimulatorModel& m, TuningMetric metric)
    {
        const std::optional<MetricScore> score = m.scorecard().score(metric);
        if (!score) throw std::logic_error("the card has no rows yet");
        return *score;
    }
    static MetricScore settleRow(const SimulatorModel& m) { return row(m, TuningMetric::settleTime); }
};

TEST_F(SimulatorScoringTest, BatchAveragesTheOvershootItsStepsShow)
{
    for (const char* profile : {"Default", "News"}) {
        SCOPED_TRACE(profile);
        auto m = makeModel(profile);
        m->applyScenario(*Scenario::find("stagestep"));
        run(*m, 6);
        // What the scorecard shows for each step at the moment the batch counts it.
        std::vector<double> shown;
        m->addObserver([&](Field f) {
            if (f == Field::stepBatchSamples) shown.push_back(m->scoreInput().overshootFraction);
        });
        m->startStepBatch(3);
        run(*m, 16);
        ASSERT_FALSE(m->stepBatchRunning());
        ASSERT_EQ(shown.size(), 3u);
        ASSERT_TRUE(m->stepBatchAvgOvershoot().has_value());
        const double mean = std::accumulate(shown.begin(), shown.end(), 0.0) / 3;
        EXPECT_NEAR(*m->stepBatchAvgOvershoot(), mean, 1e-12);
        // These tunings swing past the target: the average says so.
        EXPECT_GT(*m->stepBatchAvgOvershoot(), m->tuningTargets().overshootOk);
        for (double v : shown) EXPECT_GT(v, m->tuningTargets().overshootOk);

        // The last step, seen alone, still shows what the batch counted for it.
        EXPECT_EQ(m->scoreInput().overshootFraction, shown.back());
    }
}

TEST_F(SimulatorScoringTest, StepSettlesWhereTheFramingWantsTheSubject)
{
    struct Case {
        const char* name;
        double trim;
        const char* before;  // scenario running when the step starts
    };
    for (const Case& c : std::initializer_list<Case>{
             {"trim +0.10", 0.1, "stagestep"},
             {"trim -0.10", -0.1, "stagestep"},
             {"lead room engaged", 0, "fastcross"},
         }) {
        SCOPED_TRACE(c.name);
        auto m = makeModel("Default");
        m->setPanTrim(c.trim);
        m->applyScenario(*Scenario::find(c.before));
        run(*m, 4);
        if (c.trim == 0) {
            ASSERT_GT(std::abs(m->panLeadOffset()), 0.1);  // the lead is in play
        }
        m->startStepTest();
        run(*m, 5);
        ASSERT_TRUE(m->metrics().settleTime.has_value());
        EXPECT_LE(*m->metrics().settleTime, m->tuningTargets().settleOk);
        EXPECT_FALSE(settleRow(*m).notApplicable);
        EXPECT_NE(settleRow(*m).rating, MetricRating::poor);
        // A trim below centre is a target, not an overshoot of the centre.
        EXPECT_LT(m->scoreInput().overshootFraction, std::abs(c.trim) / m->stepMagnitude() + 0.1);
    }
}

TEST_F(SimulatorScoringTest, StepUnsettledAtTheEndOfItsDwellIsRatedPoor)
{
    // Locked-down is slow: a 15 degree step takes it far longer than the 5 s dwell.
    auto m = makeModel("Locked-down");
    m->setPanTrim(0.1);
    m->applyScenario(*Scenario::find("stagestep"));
    run(*m, SimulatorModel::stepBatchDwell - 0.1);
    ASSERT_FALSE(m->metrics().settleTime.has_value());
    EXPECT_TRUE(settleRow(*m).notApplicable);  // still settling: nothing to rate yet

    run(*m, 0.2);
    ASSERT_FALSE(m->metrics().settleTime.has_value());
    const MetricScore row = settleRow(*m);
    EXPECT_FALSE(row.notApplicable);
    EXPECT_EQ(row.rating, MetricRating::poor);
    EXPECT_TRUE(std::isinf(row.value));
    // The grade counts it: without the settle row's 1.5 of 10 weight, at most 85.
    EXPECT_LE(m->scorecard().overall, 85);
    EXPECT_NE(m->scorecard().grade, "A");
    // An endless settle time compares equal to itself: the card is not rewritten on every step.
    m->advance(kTick);
    EXPECT_EQ(settleRow(*m), row);

    // A batch of such steps counts none of them and finishes without averages.
    m->startStepBatch(2);
    run(*m, 2 * SimulatorModel::stepBatchDwell + 0.5);
    EXPECT_FALSE(m->stepBatchRunning());
    EXPECT_EQ(m->stepBatchSamples(), 0);
    EXPECT_FALSE(m->stepBatchAvgSettle().has_value());
}

TEST_F(SimulatorScoringTest, ScenarioOrTuningChangeClearsTheStepResults)
{
    auto m = makeModel("Default");
    auto expectCleared = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(m->metrics().settleTime.has_value());
        EXPECT_EQ(m->metrics().overshoot, 0);
        EXPECT_EQ(m->stepMagnitude(), 0);
        EXPECT_FALSE(m->scoreInput().settleTime.has_value());
        EXPECT_EQ(m->scoreInput().overshootFraction, 0);
        EXPECT_TRUE(settleRow(*m).notApplicable);
        EXPECT_EQ(row(*m, TuningMetric::overshoot).rating, MetricRating::good);
    };
    auto stepAndSettle = [&] {
        m->applyScenario(*Scenario::find("stagestep"));
        run(*m, 6);
        ASSERT_TRUE(m->scoreInput().settleTime.has_value());
        ASSERT_GT(m->scoreInput().overshootFraction, 0);
    };

    stepAndSettle();
    m->applyScenario(*Scenario::find("pacing"));
    expectCleared("scenario");
    run(*m, 12);
    expectCleared("walking on");

    stepAndSettle();
    m->applyProfile(builtIn("Default"));  // the same tuning again: the step still holds
    EXPECT_TRUE(m->scoreInput().settleTime.has_value());
    m->applyProfile(builtIn("News"));
    expectCleared("preset");

    // A batch under way stops without averages, as a reset stops it.
    m->applyScenario(*Scenario::find("stagestep"));
    run(*m, 4);
    m->startStepBatch(3);
    run(*m, 6);
    m->applyScenario(*Scenario::find("drift"));
    EXPECT_FALSE(m->stepBatchRunning());
    EXPECT_EQ(m->stepBatchRemaining(), 0);
    run(*m, 12);
    EXPECT_FALSE(m->stepBatchAvgOvershoot().has_value());
    EXPECT_EQ(m->motion(), SubjectMotion::walk);  // no batch step took the subject back
}

TEST_F(SimulatorScoringTest, LinkRateOfTheFiftyHertzRigReadsFifty)
{
    // The emulated rig reports at 50 Hz; the model's 60 Hz steps hand the frames over
    // 1/60 s or 2/60 s apart.
    auto m = makeModel("Default");
    run(*m, 2.5);
    for (int i = 0; i < 300; ++i) {
        m->advance(kTick);
        ASSERT_EQ(std::llround(m->linkStatusRateHz()), 50) << i;
    }
}

}  // namespace
}  // namespace varn
