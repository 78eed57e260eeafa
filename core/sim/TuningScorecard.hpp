// Grades a tuning-simulator run: eight measured quantities, each rated poor, ok or
// good against the tuning targets, weighted into an overall score from 0 to 100 and a
// letter grade. Plain values and one stateless evaluation; the simulator model
// evaluates on every tick and keeps the card only when it changed.
#pragma once

#include "core/control/MetricsAccumulator.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varn {

enum class MetricRating : int { poor = 0, ok = 1, good = 2 };

inline constexpr std::array<MetricRating, 3> allMetricRatings{MetricRating::poor, MetricRating::ok,
                                                              MetricRating::good};

// No value for anything outside 0...2.
std::optional<MetricRating> metricRatingFromRaw(int raw);
// "poor", "ok", "good".
const char* metricRatingLabel(MetricRating rating);
// 0.0, 0.5, 1.0.
double metricRatingPoints(MetricRating rating);

enum class TuningMetric { settleTime, overshoot, rmsError, inFrame, maxLead, slipEvents, oscillation, leadSide };

inline constexpr std::array<TuningMetric, 8> allTuningMetrics{
    TuningMetric::settleTime, TuningMetric::overshoot,  TuningMetric::rmsError,    TuningMetric::inFrame,
    TuningMetric::maxLead,    TuningMetric::slipEvents, TuningMetric::oscillation, TuningMetric::leadSide};

// The case name, which is also the metric's identifier.
const char* tuningMetricRawValue(TuningMetric metric);
std::optional<TuningMetric> tuningMetricFromRaw(const std::string& raw);
// "Settle time", "Overshoot", "Framing hold", "In-frame", "Max lead", "Slip events",
// "Smoothness", "Lead side".
const char* tuningMetricTitle(TuningMetric metric);
// The weights add up to 10.
double tuningMetricWeight(TuningMetric metric);

// Thresholds of the ratings. Nothing enforces an order between them.
struct TuningTargets {
    double settleGood = 2.5;
    double settleOk = 4.0;
    double overshootGood = 0.02;
    double overshootOk = 0.06;
    double rmsGood = 0.06;
    double rmsOk = 0.12;
    double inFrameGood = 0.999;
    double inFrameOk = 0.95;
    double maxLeadGood = 0.34;
    double maxLeadOk = 0.42;
    std::int64_t slipOk = 0;
    std::int64_t oscGood = 2;
    std::int64_t oscOk = 5;
    bool leadSideMustBeCorrect = true;

    static const TuningTargets& defaults();

    friend bool operator==(const TuningTargets&, const TuningTargets&) = default;
};

// The measurements of one run.
struct TuningInput {
    std::optional<double> settleTime;  // seconds
    double overshootFraction = 0;
    double rmsHoldError = 0;
    double fractionInFrame = 1.0;
    double maxLead = 0;
    std::int64_t slipEvents = 0;
    std::int64_t oscillationCount = 0;
    bool leadOnCorrectSide = true;
    bool leadActive = false;

    // Settle time, hold error and in-frame share from the metrics; the overshoot as a
    // fraction of the step when the step is larger than 1e-9, else 0.
    static TuningInput fromMetrics(const ControlMetrics& metrics, double stepMagnitude, double maxLead,
                                   std::int64_t slipEvents, std::int64_t oscillationCount, bool leadOnCorrectSide,
                                   bool leadActive);

    friend bool operator==(const TuningInput&, const TuningInput&) = default;
};

// One row of a card.
struct MetricScore {
    TuningMetric metric = TuningMetric::settleTime;
    MetricRating rating = MetricRating::poor;
    double value = 0;
    bool notApplicable = false;

    const char* id() const { return tuningMetricRawValue(metric); }

    friend bool operator==(const MetricScore&, const MetricScore&) = default;
};

struct TuningScorecard {
    std::vector<MetricScore> metrics;  // one per metric, in allTuningMetrics order
    double overall = 0;                // 0...100, unrounded
    std::string grade = "\u2014";      // the em dash of a card not yet scored

    // No rows, overall 0, grade "—".
    static const TuningScorecard& empty();

    // The first row of that metric; none on the empty card.
    std::optional<MetricScore> score(TuningMetric metric) const;

    friend bool operator==(const TuningScorecard&, const TuningScorecard&) = default;
};

namespace TuningScore {
TuningScorecard evaluate(const TuningInput& input, const TuningTargets& targets);
// "A" from 90, "B" from 80, "C" from 70, "D" from 60, else (NaN included) "F".
std::string grade(double overall);
}  // namespace TuningScore

}  // namespace varn
