/*
 * Checks how eight metrics become ratings, an overall score out of 100 and a letter grade. The
 * evaluation cases start from an input in which every metric rates good, change what they are
 * about, evaluate it against a set of targets and read the resulting rows. The last tests cover
 * the grade limits, the lookup tables and the conversion from control metrics.
 */
#include "core/sim/TuningScorecard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

// Has namespace scope so that the lambdas below can use it without a capture; with one they would
// not convert to plain function pointers.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Every metric good under the default targets, lead engaged on the correct side.
TuningInput allGood()
{
    // These values lie inside the good limits, for example 1.0 against a settle limit of 2.5 and
    // 0.3 against a lead limit of 0.34. Tightening the default targets past them would upset tests
    // that change other fields.
    TuningInput in;
    in.settleTime = 1.0;
    in.overshootFraction = 0.01;
    in.rmsHoldError = 0.03;
    in.fractionInFrame = 1.0;
    in.maxLead = 0.3;
    in.slipEvents = 0;
    in.oscillationCount = 1;
    in.leadOnCorrectSide = true;
    in.leadActive = true;
    return in;
}

MetricRating ratingOf(const TuningScorecard& card, TuningMetric m)
{
    return card.score(m).value().rating;
}

TEST(TuningScorecard, Anchors)
{
    const TuningTargets& t = TuningTargets::defaults();

    const TuningScorecard good = TuningScore::evaluate(allGood(), t);
    EXPECT_EQ(good.overall, 100.0);
    EXPECT_EQ(good.grade, "A");
    ASSERT_EQ(good.metrics.size(), 8u);
    for (size_t i = 0; i < good.metrics.size(); ++i) EXPECT_EQ(good.metrics[i].metric, allTuningMetrics[i]);

    TuningInput inFrameOk = allGood();
    inFrameOk.fractionInFrame = 0.95;  // exactly at the ok threshold
    const TuningScorecard ok = TuningScore::evaluate(inFrameOk, t);
    EXPECT_EQ(ratingOf(ok, TuningMetric::inFrame), MetricRating::ok);
    // The weights add up to 10 and ok earns half the points, so the loss of 10 here means in-frame
    // has weight 2: 100 * (10 - 2 * 0.5) / 10 = 90. Rated poor it earns nothing, which gives 80
    // below.
    EXPECT_EQ(ok.overall, 90.0);
    EXPECT_EQ(ok.grade, "A");

    TuningInput inFramePoor = allGood();
    inFramePoor.fractionInFrame = 0.5;
    const TuningScorecard poor = TuningScore::evaluate(inFramePoor, t);
    EXPECT_EQ(poor.overall, 80.0);
    EXPECT_EQ(poor.grade, "B");

    const TuningScorecard& empty = TuningScorecard::empty();
    EXPECT_TRUE(empty.metrics.empty());
    EXPECT_EQ(empty.overall, 0.0);
    // A card without metrics shows a dash here, although its total of 0 would be graded F by the
    // rule for evaluated cards.
    EXPECT_EQ(empty.grade, "\u2014");
    EXPECT_FALSE(empty.score(TuningMetric::settleTime).has_value());
}

TEST(TuningScorecard, ValuesThatAreNotNumbersRatePoor)
{
    const TuningTargets& t = TuningTargets::defaults();
    struct Case {
        const char* name;
        void (*spoil)(TuningInput&);
        TuningMetric metric;
    };
    const Case cases[] = {
        {"settle", [](TuningInput& in) { in.settleTime = nan; }, TuningMetric::settleTime},
        {"overshoot", [](TuningInput& in) { in.overshootFraction = nan; }, TuningMetric::overshoot},
        {"hold", [](TuningInput& in) { in.rmsHoldError = nan; }, TuningMetric::rmsError},
        {"in-frame", [](TuningInput& in) { in.fractionInFrame = nan; }, TuningMetric::inFrame},
        {"lead", [](TuningInput& in) { in.maxLead = nan; }, TuningMetric::maxLead},
    };
    for (const Case& c : cases) {
        TuningInput in = allGood();
        c.spoil(in);
        const TuningScorecard card = TuningScore::evaluate(in, t);
        // Every ordered comparison with NaN is false. A rating that looked for values beyond a
        // limit would therefore pass NaN as good; asking whether the value is within the limit
        // lets it fall through to poor.
        EXPECT_EQ(ratingOf(card, c.metric), MetricRating::poor) << c.name;
        EXPECT_TRUE(std::isnan(card.score(c.metric)->value)) << c.name;
        // A card holding a NaN never compares equal, even to itself.
        EXPECT_FALSE(card == card) << c.name;
    }
    EXPECT_EQ(TuningScore::grade(nan), "F");
}

TEST(TuningScorecard, ThresholdsAreInclusive)
{
    const TuningTargets& t = TuningTargets::defaults();
    struct Case {
        TuningMetric metric;
        void (*set)(TuningInput&, double);
        double value;
        MetricRating expected;
    };
    auto settle = [](TuningInput& in, double v) { in.settleTime = v; };
    auto overshoot = [](TuningInput& in, double v) { in.overshootFraction = v; };
    auto rms = [](TuningInput& in, double v) { in.rmsHoldError = v; };
    auto frame = [](TuningInput& in, double v) { in.fractionInFrame = v; };
    auto lead = [](TuningInput& in, double v) { in.maxLead = v; };
    auto osc = [](TuningInput& in, double v) { in.oscillationCount = std::int64_t(v); };
    // A value equal to a limit gets the better rating: settle time 2.5 is good, 4.0 is ok and 4.01
    // is poor. In-frame runs the other way, since more is better, so 0.9489 is poor for falling
    // below 0.95.
    const Case cases[] = {
        {TuningMetric::settleTime, settle, 2.5, MetricRating::good},
        {TuningMetric::settleTime, settle, 4.0, MetricRating::ok},
        {TuningMetric::settleTime, settle, 4.01, MetricRating::poor},
        {TuningMetric::overshoot, overshoot, 0.02, MetricRating::good},
        {TuningMetric::overshoot, overshoot, 0.06, MetricRating::ok},
        {TuningMetric::rmsError, rms, 0.06, MetricRating::good},
        {TuningMetric::rmsError, rms, 0.12, MetricRating::ok},
        {TuningMetric::rmsError, rms, 0.13, MetricRating::poor},
        {TuningMetric::inFrame, frame, 0.999, MetricRating::good},
        {TuningMetric::inFrame, frame, 0.9489, MetricRating::poor},
        {TuningMetric::maxLead, lead, 0.34, MetricRating::good},
        {TuningMetric::maxLead, lead, 0.42, MetricRating::ok},
        {TuningMetric::maxLead, lead, 0.43, MetricRating::poor},
        {TuningMetric::oscillation, osc, 2, MetricRating::good},
        {TuningMetric::oscillation, osc, 3, MetricRating::ok},
        {TuningMetric::oscillation, osc, 5, MetricRating::ok},
        {TuningMetric::oscillation, osc, 6, MetricRating::poor},
    };
    for (const Case& c : cases) {
        TuningInput in = allGood();
        c.set(in, c.value);
        EXPECT_EQ(ratingOf(TuningScore::evaluate(in, t), c.metric), c.expected)
            << tuningMetricRawValue(c.metric) << " " << c.value;
    }
}

TEST(TuningScorecard, NotApplicableRowsAndLeadSide)
{
    // A copy, not a reference to the shared defaults, because leadSideMustBeCorrect is changed
    // further down.
    TuningTargets t = TuningTargets::defaults();
    TuningInput in = allGood();
    in.settleTime.reset();
    in.leadActive = false;
    in.leadOnCorrectSide = false;
    // Far over the ok limit of 0.42, so this would rate poor if the lead were active. Inactive, it
    // rates good, keeps 0.9 as its value and is flagged by the true in the last field.
    in.maxLead = 0.9;
    TuningScorecard card = TuningScore::evaluate(in, t);
    EXPECT_EQ(card.score(TuningMetric::settleTime).value(),
              (MetricScore{TuningMetric::settleTime, MetricRating::good, 0, true}));
    EXPECT_EQ(card.score(TuningMetric::maxLead).value(),
              (MetricScore{TuningMetric::maxLead, MetricRating::good, 0.9, true}));
    EXPECT_EQ(card.score(TuningMetric::leadSide).value(),
              (MetricScore{TuningMetric::leadSide, MetricRating::good, 1.0, true}));
    EXPECT_EQ(card.overall, 100.0);

    in.leadActive = true;
    in.maxLead = 0.3;
    card = TuningScore::evaluate(in, t);
    EXPECT_EQ(card.score(TuningMetric::leadSide).value(),
              (MetricScore{TuningMetric::leadSide, MetricRating::poor, 0.0, false}));
    // With the requirement off the wrong side rates good, yet the value stays 0.0 and the row
    // still counts as applicable.
    t.leadSideMustBeCorrect = false;
    card = TuningScore::evaluate(in, t);
    EXPECT_EQ(card.score(TuningMetric::leadSide).value(),
              (MetricScore{TuningMetric::leadSide, MetricRating::good, 0.0, false}));
}

TEST(TuningScorecard, SlipEvents)
{
    TuningTargets t = TuningTargets::defaults();
    const std::pair<std::int64_t, MetricRating> defaults[] = {
        {-3, MetricRating::good}, {0, MetricRating::good}, {1, MetricRating::poor}};
    for (auto [count, rating] : defaults) {
        TuningInput in = allGood();
        in.slipEvents = count;
        EXPECT_EQ(ratingOf(TuningScore::evaluate(in, t), TuningMetric::slipEvents), rating) << count;
    }
    // By default one slip is already poor, with no ok band in between. Raising slipOk to 2 opens
    // one, so 2 is ok and 3 is poor.
    t.slipOk = 2;
    const std::pair<std::int64_t, MetricRating> lenient[] = {{2, MetricRating::ok}, {3, MetricRating::poor}};
    for (auto [count, rating] : lenient) {
        TuningInput in = allGood();
        in.slipEvents = count;
        EXPECT_EQ(ratingOf(TuningScore::evaluate(in, t), TuningMetric::slipEvents), rating) << count;
    }
}

TEST(TuningScorecard, GradeRuleAndCaseTables)
{
    const std::pair<double, const char*> grades[] = {{100, "A"}, {90, "A"},   {89.999, "B"}, {80, "B"},
                                                      {70, "C"},  {60, "D"},   {59.999, "F"}, {-5, "F"}};
    for (auto [overall, letter] : grades) EXPECT_EQ(TuningScore::grade(overall), letter) << overall;

    double weights = 0;
    for (TuningMetric m : allTuningMetrics) {
        weights += tuningMetricWeight(m);
        EXPECT_EQ(tuningMetricFromRaw(tuningMetricRawValue(m)), m);
    }
    // Exact equality holds only while the weights add up without rounding, as whole and half
    // numbers do; fractions such as 0.1 could miss 10.0.
    EXPECT_EQ(weights, 10.0);
    EXPECT_FALSE(tuningMetricFromRaw("settle").has_value());
    EXPECT_STREQ(tuningMetricTitle(TuningMetric::rmsError), "Framing hold");
    EXPECT_STREQ(tuningMetricTitle(TuningMetric::oscillation), "Smoothness");
    EXPECT_EQ(metricRatingFromRaw(1), MetricRating::ok);
    EXPECT_FALSE(metricRatingFromRaw(3).has_value());
    EXPECT_EQ(metricRatingPoints(MetricRating::ok), 0.5);
    EXPECT_STREQ(metricRatingLabel(MetricRating::good), "good");

    EXPECT_EQ(TuningScore::evaluate(allGood(), TuningTargets::defaults()),
              TuningScore::evaluate(allGood(), TuningTargets::defaults()));
}

TEST(TuningScorecard, InputFromMetrics)
{
    ControlMetrics m;
    m.settleTime = 1.2;
    m.overshoot = 0.06;
    m.rmsHoldError = 0.02;
    m.fractionInFrame = 0.98;
    TuningInput in = TuningInput::fromMetrics(m, 0.6, 0.3, 1, 2, false, true);
    EXPECT_EQ(in.settleTime, 1.2);
    // 0.06 / 0.6 is rounded in binary, so it is compared with a tolerance. In the call after it
    // the divisor 1e-9 counts as too small, giving 0 rather than 60 million.
    EXPECT_DOUBLE_EQ(in.overshootFraction, 0.1);
    EXPECT_EQ(in.fractionInFrame, 0.98);
    EXPECT_EQ(TuningInput::fromMetrics(m, 1e-9, 0, 0, 0, true, false).overshootFraction, 0.0);
}

}  // namespace
}  // namespace varn
