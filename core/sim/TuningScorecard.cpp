/*
 * Turns the measurements of a run into a rated row per metric, a weighted score and a letter
 * grade. TuningInput::fromMetrics() gathers the measurements, evaluate() rates them against the
 * targets, then combines the ratings through the points and weight tables and passes the score to
 * grade(). The switch tables give each metric its identifier, title and weight, and the identifier
 * also serves for looking a metric up from text. Nothing is kept between evaluations; the only
 * static objects are the constant default targets and the empty card.
 */
#include "core/sim/TuningScorecard.hpp"

namespace varn {

std::optional<MetricRating> metricRatingFromRaw(int raw)
{
    // Checked before the cast, so that no rating outside the enumerators is made: -1 and 3 give no
    // value.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<MetricRating>(raw);
}

const char* metricRatingLabel(MetricRating rating)
{
    // Without a default case, compilers can warn when a new rating is not handled; the return
    // after the switch covers values outside the enumerators.
    switch (rating) {
    case MetricRating::poor: return "poor";
    case MetricRating::ok: return "ok";
    case MetricRating::good: return "good";
    }
    return "poor";
}

double metricRatingPoints(MetricRating rating)
{
    switch (rating) {
    case MetricRating::poor: return 0.0;
    case MetricRating::ok: return 0.5;
    case MetricRating::good: return 1.0;
    }
    return 0.0;
}

const char* tuningMetricRawValue(TuningMetric metric)
{
    switch (metric) {
    case TuningMetric::settleTime: return "settleTime";
    case TuningMetric::overshoot: return "overshoot";
    case TuningMetric::rmsError: return "rmsError";
    case TuningMetric::inFrame: return "inFrame";
    case TuningMetric::maxLead: return "maxLead";
    case TuningMetric::slipEvents: return "slipEvents";
    case TuningMetric::oscillation: return "oscillation";
    case TuningMetric::leadSide: return "leadSide";
    }
    return "";
}

std::optional<TuningMetric> tuningMetricFromRaw(const std::string& raw)
{
    // Searches allTuningMetrics, so a metric left out of that array is not found even if it has an
    // identifier. The match is exact and case-sensitive.
    for (TuningMetric m : allTuningMetrics)
        if (raw == tuningMetricRawValue(m)) return m;
    return std::nullopt;
}

const char* tuningMetricTitle(TuningMetric metric)
{
    switch (metric) {
    case TuningMetric::settleTime: return "Settle time";
    case TuningMetric::overshoot: return "Overshoot";
    case TuningMetric::rmsError: return "Framing hold";
    case TuningMetric::inFrame: return "In-frame";
    case TuningMetric::maxLead: return "Max lead";
    case TuningMetric::slipEvents: return "Slip events";
    case TuningMetric::oscillation: return "Smoothness";
    case TuningMetric::leadSide: return "Lead side";
    }
    return "";
}

// With a total of 10, a poor inFrame costs 20 points of the score and a poor maxLead costs 5.
// evaluate() divides by the sum it actually adds up, so the score stays within 0 to 100 if a
// weight changes.
double tuningMetricWeight(TuningMetric metric)
{
    switch (metric) {
    case TuningMetric::settleTime: return 1.5;
    case TuningMetric::overshoot: return 1.0;
    case TuningMetric::rmsError: return 1.5;
    case TuningMetric::inFrame: return 2.0;
    case TuningMetric::maxLead: return 0.5;
    case TuningMetric::slipEvents: return 1.0;
    case TuningMetric::oscillation: return 1.0;
    case TuningMetric::leadSide: return 1.5;
    }
    return 0;
}

const TuningTargets& TuningTargets::defaults()
{
    static const TuningTargets value{};
    return value;
}

TuningInput TuningInput::fromMetrics(const ControlMetrics& metrics, double stepMagnitude, double maxLead,
                                     std::int64_t slipEvents, std::int64_t oscillationCount,
                                     bool leadOnCorrectSide, bool leadActive)
{
    TuningInput in;
    in.settleTime = metrics.settleTime;
    // The guard avoids dividing by a zero or tiny step. An overshoot of 0.5 on a step of 10 gives
    // 0.05, which the default targets rate ok.
    in.overshootFraction = stepMagnitude > 1e-9 ? metrics.overshoot / stepMagnitude : 0.0;
    in.rmsHoldError = metrics.rmsHoldError;
    in.fractionInFrame = metrics.fractionInFrame;
    in.maxLead = maxLead;
    in.slipEvents = slipEvents;
    in.oscillationCount = oscillationCount;
    in.leadOnCorrectSide = leadOnCorrectSide;
    in.leadActive = leadActive;
    return in;
}

const TuningScorecard& TuningScorecard::empty()
{
    static const TuningScorecard value{};
    return value;
}

std::optional<MetricScore> TuningScorecard::score(TuningMetric metric) const
{
    // Returns a copy of the row, which stays valid after the card changes or goes away.
    for (const MetricScore& row : metrics)
        if (row.metric == metric) return row;
    return std::nullopt;
}

namespace {

// Lower is better; both thresholds inclusive. NaN fails both comparisons: poor.
MetricRating lowerIsBetter(double value, double good, double ok)
{
    // The good threshold is tested first, so if a caller sets ok below good, the ok rating cannot
    // occur.
    if (value <= good) return MetricRating::good;
    if (value <= ok) return MetricRating::ok;
    return MetricRating::poor;
}

}  // namespace

TuningScorecard TuningScore::evaluate(const TuningInput& in, const TuningTargets& t)
{
    TuningScorecard card;
    card.metrics.reserve(allTuningMetrics.size());
    // Rows are appended in the order of the calls below, and that order is what keeps the card in
    // allTuningMetrics order.
    auto row = [&](TuningMetric m, MetricRating r, double value, bool na) {
        card.metrics.push_back(MetricScore{m, r, value, na});
    };

    // A missing settle time gives a good row marked not applicable with value 0. The test also has
    // to precede the dereference in the other branch.
    if (!in.settleTime) row(TuningMetric::settleTime, MetricRating::good, 0, true);
    else row(TuningMetric::settleTime, lowerIsBetter(*in.settleTime, t.settleGood, t.settleOk), *in.settleTime, false);

    row(TuningMetric::overshoot, lowerIsBetter(in.overshootFraction, t.overshootGood, t.overshootOk),
        in.overshootFraction, false);
    row(TuningMetric::rmsError, lowerIsBetter(in.rmsHoldError, t.rmsGood, t.rmsOk), in.rmsHoldError, false);

    // Higher is better here, so the comparisons are reversed. Starting from poor means a NaN
    // share, which fails both, stays poor.
    MetricRating inFrame = MetricRating::poor;
    if (in.fractionInFrame >= t.inFrameGood) inFrame = MetricRating::good;
    else if (in.fractionInFrame >= t.inFrameOk) inFrame = MetricRating::ok;
    row(TuningMetric::inFrame, inFrame, in.fractionInFrame, false);

    if (!in.leadActive) row(TuningMetric::maxLead, MetricRating::good, in.maxLead, true);
    else row(TuningMetric::maxLead, lowerIsBetter(in.maxLead, t.maxLeadGood, t.maxLeadOk), in.maxLead, false);

    // Zero slips rate good whatever the targets say. With the default slipOk of 0 the ok band is
    // empty, so a single slip is already poor.
    MetricRating slips = MetricRating::poor;
    if (in.slipEvents <= 0) slips = MetricRating::good;
    else if (in.slipEvents <= t.slipOk) slips = MetricRating::ok;
    row(TuningMetric::slipEvents, slips, double(in.slipEvents), false);

    // With the default targets, counts up to 2 are good, 3 to 5 ok, and 6 or more poor.
    MetricRating osc = MetricRating::poor;
    if (in.oscillationCount <= t.oscGood) osc = MetricRating::good;
    else if (in.oscillationCount <= t.oscOk) osc = MetricRating::ok;
    row(TuningMetric::oscillation, osc, double(in.oscillationCount), false);

    // The value is a flag, 1 for the correct side and 0 for the wrong one. When the targets do not
    // demand the correct side, a wrong one still shows 0 but rates good.
    if (!in.leadActive) row(TuningMetric::leadSide, MetricRating::good, 1.0, true);
    else if (in.leadOnCorrectSide) row(TuningMetric::leadSide, MetricRating::good, 1.0, false);
    else row(TuningMetric::leadSide, t.leadSideMustBeCorrect ? MetricRating::poor : MetricRating::good, 0.0, false);

    // Rows marked not applicable count with full weight and as good. Example: all good except
    // overshoot ok and inFrame poor gives 10 - 0.5 - 2 = 7.5 of 10, so 75 and grade "C".
    double weighted = 0;
    double weights = 0;
    for (const MetricScore& s : card.metrics) {
        const double w = tuningMetricWeight(s.metric);
        weighted += w * metricRatingPoints(s.rating);
        weights += w;
    }
    card.overall = weights > 0 ? weighted / weights * 100.0 : 0.0;
    card.grade = grade(card.overall);
    return card;
}

std::string TuningScore::grade(double overall)
{
    // The score arrives unrounded, so 89.9 is still a "B". The tests must run from the highest
    // bound down, since the first match decides.
    if (overall >= 90) return "A";
    if (overall >= 80) return "B";
    if (overall >= 70) return "C";
    if (overall >= 60) return "D";
    return "F";
}

}  // namespace varn
