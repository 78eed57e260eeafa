/*
 * Checks the two recorders that judge how a subject was followed, with short hand-made streams
 * whose results can be worked out on paper. Observations go in one by one through record; the
 * metrics are then read with summary, the verdicts with score, which compares the stored
 * observations with the ground truth passed to it. Storing comes first, so one stream can be
 * scored again with changed truth, as the last test does. Several values sit exactly on a limit or
 * just beside it, and changing them slightly would test something else.
 */
#include "core/perception/IdentityScorer.hpp"
#include "core/perception/ObservationStreamMetrics.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace varn;

namespace {

// The default size is that of most boxes in the ground truth below, so an observation with the
// same centre overlaps them fully and x alone decides the match.
SubjectObservation at(double x, double y = 0.5, bool locked = true, double w = 0.1, double h = 0.2)
{
    SubjectObservation o;
    o.centerX = x;
    o.centerY = y;
    o.width = w;
    o.height = h;
    o.locked = locked;
    return o;
}

}  // namespace

TEST(ObservationStreamMetrics, RecordsLatencyIntervalsAndTeleports)
{
    ObservationStreamMetrics m(0.25);
    // The infinite time makes the whole observation be dropped. The next one then has no
    // predecessor, hence one latency but no interval.
    m.record(at(0.1), std::numeric_limits<double>::infinity(), 0, 0);
    EXPECT_EQ(m.summary().observationCount, 0);

    m.record(at(0.25), 0.0, 10.0, 10.05);
    auto s = m.summary();
    EXPECT_EQ(s.latency.count, 1);
    EXPECT_EQ(s.interObservationInterval.count, 0);
    // Both centres are exact in binary, so this step is exactly 0.25 and shows that the limit
    // itself is still allowed.
    m.record(at(0.5), 0.1, 10.1, 10.12);   // 0.25 exactly: no teleport
    m.record(at(0.76), 0.2, 10.2, 10.22);  // 0.26: teleport
    m.record(at(0.1, 0.5, false), 0.3, 10.3, 10.32);
    // The jump from 0.1 to 0.9 is not reported, as a teleport needs two locked observations in a
    // row. The unlocked one still counts for timing: five observations, four intervals.
    m.record(at(0.9), 0.4, 10.4, 10.42);  // after an unlocked one: none
    s = m.summary();
    ASSERT_EQ(s.teleportEvents.size(), 1u);
    EXPECT_DOUBLE_EQ(s.teleportEvents[0].time, 0.2);
    EXPECT_NEAR(s.teleportEvents[0].distance, 0.26, 1e-12);
    EXPECT_EQ(s.interObservationInterval.count, 4);
    EXPECT_NEAR(s.latency.max, 0.05, 1e-9);
}

TEST(ObservationStreamMetrics, RatesHistogramAndDrops)
{
    ObservationStreamMetrics m(1);
    // 28 samples 0.1 s apart: span 2.7 s, two whole seconds of 10 each.
    for (int i = 0; i < 28; ++i) m.record(at(0.5), i * 0.1, i * 0.1, i * 0.1);
    m.addCoalescedDrops(4);
    // A negative count is ignored, not subtracted. The total stays 4 and is set against delivered
    // plus dropped: 4 / (28 + 4).
    m.addCoalescedDrops(-3);
    auto s = m.summary();
    EXPECT_NEAR(s.captureSpan, 2.7, 1e-9);
    // The overall rate divides the 28 samples, not the 27 gaps, by the span. The 8 samples of the
    // unfinished third second stay out of the per-second rates, where they would lower the minimum
    // to 8.
    EXPECT_NEAR(s.overallRateHz, 28 / 2.7, 1e-9);
    EXPECT_EQ(s.perSecondRateMinHz, 10);
    EXPECT_EQ(s.perSecondRateMaxHz, 10);
    EXPECT_EQ(s.perSecondRateMeanHz, 10);
    EXPECT_EQ(s.coalescedDropCount, 4);
    EXPECT_NEAR(s.coalescedDropFraction, 4.0 / 32, 1e-12);

    // This stream lasts 0.201 s, less than one whole second, so it has no per-second rate. Its
    // gaps of 0.0999 and 0.1001 lie on either side of the histogram's upper end.
    ObservationStreamMetrics short_(1);
    short_.record(at(0.5), 0, 0, 0);
    short_.record(at(0.5), 0.0999, 0, 0.0999);
    short_.record(at(0.5), 0.2, 0, 0.2);      // interval 0.1001: overflow
    short_.record(at(0.5), 0.201, 0, 0.201);  // 0.001: bucket 0
    s = short_.summary();
    EXPECT_FALSE(s.perSecondRateMinHz);
    EXPECT_EQ(s.intervalHistogram.buckets[49], 1);
    EXPECT_EQ(s.intervalHistogram.overflow, 1);
    EXPECT_EQ(s.intervalHistogram.buckets[0], 1);
}

TEST(ObservationStreamMetrics, PercentilesAndStillJitter)
{
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(101 - i);
    // The values go in from 100 down to 1, so their order must not matter. A median of 50, not
    // 50.5, means that a value from the list is picked and nothing is interpolated.
    EXPECT_EQ(ObservationStreamMetrics::percentiles(hundred), (ObservationStreamMetrics::PercentileStats{100, 50, 95, 99, 100}));
    EXPECT_EQ(ObservationStreamMetrics::percentiles({5}), (ObservationStreamMetrics::PercentileStats{1, 5, 5, 5, 5}));
    EXPECT_EQ(ObservationStreamMetrics::percentiles({}), ObservationStreamMetrics::PercentileStats{});

    ObservationStreamMetrics m(1);
    m.record(at(0.4, 0.5), 0, 0, 0);
    m.record(at(0.6, 0.5), 1, 1, 1);
    m.record(at(0.9, 0.5, false), 1.5, 1.5, 1.5);
    m.record(at(0.5, 0.5), 5, 5, 5);
    // The unlocked sample at 1.5 is inside the window but left out. The mean of 0.4 and 0.6 is
    // 0.5, so the RMS is sqrt((0.01 + 0.01) / 2) = 0.1.
    m.addStillWindow(0, 2);   // two locked samples: deviations 0.1 each
    m.addStillWindow(4, 6);   // a single sample: skipped
    auto s = m.summary();
    EXPECT_EQ(s.stillJitterSampleCount, 2);
    EXPECT_NEAR(*s.stillJitterRMSX, 0.1, 1e-12);
    EXPECT_NEAR(*s.stillJitterRMSY, 0.0, 1e-12);

    // A single sample deviates from its own mean by 0, which would pass for perfect stillness, so
    // it gives no value at all.
    ObservationStreamMetrics lonely(1);
    lonely.record(at(0.5), 0, 0, 0);
    lonely.addStillWindow(0, 1);
    EXPECT_FALSE(lonely.summary().stillJitterRMSX);
    EXPECT_EQ(lonely.summary().stillJitterSampleCount, 0);
}

TEST(IdentityScorer, CheckpointVerdicts)
{
    using V = IdentityReport::CheckpointVerdict;
    IdentityScorer scorer(0.5, 0.1);
    scorer.record(at(0.2), 1.0);                   // cp 1: on subject
    scorer.record(at(0.8), 2.0);                   // cp 2: on the distractor
    scorer.record(at(0.5), 3.0);                   // cp 3: on nothing
    scorer.record(at(0.2, 0.5, false), 4.0);       // cp 4: only unlocked
    scorer.record(at(0.2), 5.2);                   // cp 5: outside tolerance
    // Both times are exact in binary and 0.0625 from the checkpoint, a true tie. The earlier
    // sample decides; the later one would give lockTheft.
    scorer.record(at(0.2), 5.9375);                // cp 6: two equally near
    scorer.record(at(0.8), 6.0625);
    scorer.record(at(0.25, 0.5, true, 0.2, 0.2), 7.0);  // cp 7: on both
    const NormalizedBox subject{0.2, 0.5, 0.1, 0.2}, distractor{0.8, 0.5, 0.1, 0.2};
    IdentityScorer::GroundTruth truth;
    for (double t : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) truth.checkpoints.push_back({t, subject, distractor});
    // The sample at 7.0 overlaps the subject fully and the distractor by 0.18 / 0.22, about 0.82.
    // Both pass 0.5, and the verdict goes to the subject.
    truth.checkpoints.push_back({7.0, {0.25, 0.5, 0.2, 0.2}, NormalizedBox{0.27, 0.5, 0.2, 0.2}});
    const auto report = scorer.score(truth);
    const V expected[] = {V::correctLock, V::lockTheft, V::lockedOffTarget, V::unlocked,
                          V::unlocked,    V::correctLock, V::correctLock};
    ASSERT_EQ(report.checkpointResults.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(report.checkpointResults[i].verdict, expected[i]) << i;
    // Without a locked observation there is no box to compare, so the overlap is absent, not 0.
    EXPECT_FALSE(report.checkpointResults[3].subjectIoU);
    EXPECT_NEAR(*report.checkpointResults[0].subjectIoU, 1.0, 1e-9);
    EXPECT_EQ(checkpointVerdictFromRawValue("lockTheft"), V::lockTheft);
    EXPECT_FALSE(checkpointVerdictFromRawValue("theft"));
}

TEST(IdentityScorer, ReacquisitionAndOcclusion)
{
    IdentityScorer scorer(0.5, 0.1);
    scorer.record(at(0.2), 1.0);
    scorer.record(at(0.5, 0.5, false), 2.0);
    scorer.record(at(0.5), 2.5);  // locked but elsewhere
    scorer.record(at(0.6), 3.0);  // back on the subject
    const NormalizedBox later{0.6, 0.5, 0.1, 0.2};
    IdentityScorer::GroundTruth truth;
    truth.checkpoints = {{4.0, later, std::nullopt}, {3.5, later, std::nullopt}};
    // The checkpoints after this time say where the subject must be found. The locked box at 2.5
    // only touches that place, the one at 3.0 matches it: 3.0 - 2.2 = 0.8.
    truth.reappearTime = 2.2;
    truth.occlusionWindows = {{1.5, 2.6}, {10, 11}};
    auto report = scorer.score(truth);
    EXPECT_EQ(report.reacquired, true);
    EXPECT_NEAR(*report.reacquisitionDelay, 0.8, 1e-12);
    ASSERT_EQ(report.occlusionResults.size(), 2u);
    // The samples at 2.0 and 2.5 fall into the window, one unlocked and one locked, hence one
    // half. The second window holds none, and its fraction stays empty instead of dividing by
    // zero.
    EXPECT_EQ(report.occlusionResults[0].observationCount, 2);
    EXPECT_DOUBLE_EQ(*report.occlusionResults[0].coastingFraction, 0.5);
    EXPECT_EQ(report.occlusionResults[1].observationCount, 0);
    EXPECT_FALSE(report.occlusionResults[1].coastingFraction);

    truth.reappearTime = 5.0;  // no later checkpoint
    report = scorer.score(truth);
    EXPECT_FALSE(report.reacquired);
    EXPECT_FALSE(report.reacquisitionDelay);
    truth.reappearTime = 3.2;  // later checkpoint but no qualifying sample
    report = scorer.score(truth);
    // Comparing with false, unlike EXPECT_FALSE, would fail on an empty optional: here the
    // question could be asked and the answer is no.
    EXPECT_EQ(report.reacquired, false);
    EXPECT_FALSE(report.reacquisitionDelay);

    // A box without area and two boxes that only share an edge (at x 0.6) both overlap by 0.
    EXPECT_EQ(NormalizedBox({0.5, 0.5, 0, 0.2}).iou({0.5, 0.5, 0.1, 0.2}), 0);
    EXPECT_EQ(NormalizedBox({0.5, 0.5, 0.2, 0.2}).iou({0.7, 0.5, 0.2, 0.2}), 0);
}
