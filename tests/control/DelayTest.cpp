#include "core/control/DelayLine.hpp"
#include "core/control/VisionDelayConditioner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(DelayLineTest, PushOrderAndCapacity)
{
    DelayLine<double> line(3);
    EXPECT_TRUE(line.isEmpty());
    EXPECT_FALSE(line.sample(1, 0));
    EXPECT_FALSE(line.sampleInterpolated(1, 0));

    line.push(1, 1.0);
    line.push(2, 2.0);
    line.push(9, 1.5);  // back in time: ignored
    EXPECT_EQ(line.count(), 2u);
    line.push(3, 2.0);  // an equal time is appended and wins the lookup
    EXPECT_EQ(line.sample(2.0, 0), 3);
    line.push(4, 3.0);  // over capacity: the oldest goes
    EXPECT_EQ(line.count(), 3u);
    EXPECT_EQ(line.oldest()->value, 2);
    EXPECT_EQ(line.newest()->value, 4);
    line.push(5, 4.0);
    line.push(6, 5.0);
    EXPECT_EQ(line.oldest()->time, 3.0);
    EXPECT_EQ(line.sample(4.5, 0), 5);
    EXPECT_EQ(line.sampleInterpolated(4.5, 0), 5.5);

    for (long capacity : {0L, -5L}) {
        DelayLine<double> one(capacity);
        one.push(1, 1);
        one.push(2, 2);
        EXPECT_EQ(one.count(), 1u);
        EXPECT_EQ(one.newest()->value, 2);
    }

    line.removeAll();
    EXPECT_TRUE(line.isEmpty());
    line.push(7, 0.0);  // a fresh history may start earlier than the old one
    EXPECT_EQ(line.newest()->value, 7);
}

TEST(DelayLineTest, LookupAtAnEarlierTime)
{
    DelayLine<double> line(16);
    for (int i = 0; i <= 10; ++i) line.push(i * 10.0, i);  // value 10 t at time t

    struct Case {
        const char* name;
        double now;
        double delay;
        double plain;
        double interpolated;
    };
    const Case cases[] = {
        {"on a sample", 5, 2, 30, 30},
        {"between samples", 5.5, 1, 40, 45},
        {"negative delay acts as 0", 4.25, -3, 40, 42.5},
        {"before the first", 3, 10, 0, 0},
        {"after the last", 50, 0, 100, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line.sample(c.now, c.delay), c.plain) << c.name;
        EXPECT_DOUBLE_EQ(*line.sampleInterpolated(c.now, c.delay), c.interpolated) << c.name;
    }
}

TEST(DelayLineTest, ObservationInterpolation)
{
    DelayLine<SubjectObservation> line(256);
    SubjectObservation a{0.2, 0.4, 0.1, 0.3, 0.6, true, 1.0, 0.25, 0.3, 0.05};
    SubjectObservation b{0.4, 0.6, 0.3, 0.5, 1.0, false, 2.0, 0.45, 0.5, 0.07};
    line.push(a, 1.0);
    line.push(b, 2.0);

    const auto mid = *line.sampleInterpolated(1.5, 0);
    EXPECT_DOUBLE_EQ(mid.centerX, 0.3);
    EXPECT_DOUBLE_EQ(mid.centerY, 0.5);
    EXPECT_DOUBLE_EQ(mid.width, 0.2);
    EXPECT_DOUBLE_EQ(mid.height, 0.4);
    EXPECT_DOUBLE_EQ(mid.confidence, 0.8);
    EXPECT_DOUBLE_EQ(mid.timestamp, 1.5);
    EXPECT_TRUE(mid.locked);
    EXPECT_FALSE(mid.headX);
    EXPECT_FALSE(mid.headY);
    EXPECT_FALSE(mid.headHeight);

    // Whole samples keep every field, heads included.
    EXPECT_EQ(*line.sampleInterpolated(0.5, 0), a);
    EXPECT_EQ(*line.sampleInterpolated(2.5, 0), b);
    line.push(b, 2.0);
    EXPECT_EQ(*line.sampleInterpolated(2.0, 0), b);
}

TEST(VisionDelayConditionerTest, FallbackUntilWarmedUp)
{
    VisionDelayConditioner c;
    EXPECT_EQ(c.output(), 0.35);
    const double dt = 1.0 / 60.0;
    // 44 samples over plenty of time: not enough.
    for (int i = 0; i < 44; ++i) {
        c.ingest(0.2);
        EXPECT_EQ(c.advance(0.1), 0.35);
    }
    EXPECT_FALSE(c.hasMeasuredDelay());

    // The 45th sample: enough samples and more than 3 s since the first.
    c.ingest(0.2);
    const double out = c.advance(dt);
    EXPECT_TRUE(c.hasMeasuredDelay());
    EXPECT_DOUBLE_EQ(*c.target(), 0.3);  // 0.2 + 0.1 pipeline lag
    EXPECT_NEAR(out, 0.35 - 0.05 * dt, 1e-12);

    // The output falls toward the target at the slew limit, then holds it.
    for (int i = 0; i < 60 * 10; ++i) c.advance(dt);
    EXPECT_NEAR(c.output(), 0.3, 1e-12);

    // No time, no change.
    const double clock = c.clock();
    EXPECT_EQ(c.advance(0), c.output());
    EXPECT_EQ(c.advance(std::numeric_limits<double>::quiet_NaN()), c.output());
    EXPECT_EQ(c.clock(), clock);
}

TEST(VisionDelayConditionerTest, WarmUpNeedsTimeAsWellAsSamples)
{
    VisionDelayConditioner c;
    for (int i = 0; i < 100; ++i) {
        c.ingest(0.2);
        c.advance(0.02);  // 2 s in total
    }
    EXPECT_FALSE(c.hasMeasuredDelay());
    EXPECT_EQ(c.output(), 0.35);
    for (int i = 0; i < 60; ++i) c.advance(0.02);
    EXPECT_TRUE(c.hasMeasuredDelay());
}

TEST(VisionDelayConditionerTest, IngestFiltersAndMedianClamps)
{
    VisionDelayConditioner c;
    for (double bad : {-0.1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2.5})
        c.ingest(bad);
    EXPECT_EQ(c.acceptedCount(), 0);
    c.ingest(2.0);
    EXPECT_EQ(c.acceptedCount(), 1);
    c.ingest(-0.0);
    EXPECT_EQ(c.acceptedCount(), 2);

    // A median above the range is held at maxDelaySec.
    for (int i = 0; i < 60; ++i) c.ingest(1.5);
    c.advance(3.0);
    EXPECT_EQ(*c.target(), 0.6);

    // Median of an even count is the upper middle value.
    VisionDelayConditioner::Config cfg;
    cfg.warmupMinSamples = 4;
    cfg.warmupSec = 0;
    cfg.pipelineLagSec = 0;
    VisionDelayConditioner even(cfg);
    for (double v : {0.1, 0.4, 0.2, 0.3}) even.ingest(v);
    even.advance(0.01);
    EXPECT_EQ(*even.target(), 0.3);

    VisionDelayConditioner::Config high;
    high.fallbackDelaySec = 1.0;
    EXPECT_EQ(VisionDelayConditioner(high).output(), 0.6);
}

TEST(VisionDelayConditionerTest, OldSamplesLeaveTheWindow)
{
    VisionDelayConditioner::Config cfg;
    cfg.warmupMinSamples = 1;
    cfg.warmupSec = 0;
    cfg.pipelineLagSec = 0;
    VisionDelayConditioner c(cfg);
    for (int i = 0; i < 10; ++i) c.ingest(0.5);
    c.advance(1);
    EXPECT_EQ(*c.target(), 0.5);
    c.advance(10);  // every sample ages out; the target stays
    EXPECT_EQ(c.sampleCount(), 0u);
    c.ingest(0.1);  // one fresh sample is enough after the warm-up
    c.advance(0.5);
    EXPECT_EQ(*c.target(), 0.1);
}

}  // namespace
}  // namespace varn
