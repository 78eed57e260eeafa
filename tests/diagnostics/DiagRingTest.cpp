/*
 * Checks two bounded stores that drop their oldest entries: a ring that returns its items in order
 * of arrival, and a latency window that answers percentile queries over its recent samples. Both
 * raise a capacity below one to one. Clearing either empties it but leaves its capacity, and the
 * ring's running total survives as well.
 */
#include "VarnDiagnosticsCore/DiagRing.hpp"
#include "VarnDiagnosticsCore/LatencyWindow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace varn {
namespace {

using Strings = std::vector<std::string>;

// A single slot is the tightest wrap: each append replaces the previous item, while the total
// still counts both.
TEST(DiagRingTest, CapacityBelowOneGivesOneSlot)
{
    for (int64_t requested : {0, -5}) {
        DiagRing<std::string> ring(requested);
        EXPECT_EQ(ring.capacity(), 1);
        ring.append("a");
        ring.append("b");
        EXPECT_EQ(ring.ordered(), Strings{"b"});
        EXPECT_EQ(ring.count(), 1);
        EXPECT_EQ(ring.totalAppended(), 2u);
    }
}

TEST(DiagRingTest, OverwritesOldestAndKeepsOrder)
{
    DiagRing<std::string> ring(3);
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_TRUE(ring.ordered().empty());
    EXPECT_FALSE(ring.latest().has_value());

    ring.append("a");
    ring.append("b");
    ring.append("c");
    EXPECT_EQ(ring.head(), 0);  // exactly capacity appends wrap head to 0
    EXPECT_EQ(ring.ordered(), (Strings{"a", "b", "c"}));

    ring.append("d");
    EXPECT_EQ(ring.ordered(), (Strings{"b", "c", "d"}));
    EXPECT_EQ(ring.latest(), "d");
    EXPECT_EQ(ring.count(), 3);
    EXPECT_EQ(ring.totalAppended(), 4u);
    // The fourth item went into slot 0, so the head now points at slot 1, which holds "b", the
    // oldest item.
    EXPECT_EQ(ring.head(), 1);
}

TEST(DiagRingTest, RemoveAllKeepsTotalAndCopiesAreIndependent)
{
    DiagRing<int> ring(4);
    for (int i = 0; i < 10; ++i) ring.append(i);
    // The copy is taken while the ring is full and wrapped. It must still hold 6 to 9 after the
    // original is emptied and refilled, so the two can't share storage.
    DiagRing<int> copy = ring;
    ring.removeAll();
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.capacity(), 4);
    ring.append(42);
    EXPECT_EQ(ring.ordered(), std::vector<int>{42});
    EXPECT_EQ(ring.count(), 1);
    // Ten appends before the clearing and one after it: the total counts appends over the ring's
    // life, not items held.
    EXPECT_EQ(ring.totalAppended(), 11u);
    EXPECT_EQ(copy.ordered(), (std::vector<int>{6, 7, 8, 9}));
}

// Nearest rank picks a sample that was really measured and never averages two. For four samples
// the median is rank 2, giving 20, and p95 is 0.95 * 4 = 3.8, rounded up to rank 4, giving 40. For
// twenty the ranks are 10 and 19.
TEST(LatencyWindowTest, NearestRankPercentiles)
{
    struct Case {
        std::vector<double> samples;
        double median;
        double p95;
    };
    std::vector<double> oneToTwenty;
    for (int i = 1; i <= 20; ++i) oneToTwenty.push_back(i);
    const std::vector<Case> cases = {
        {{40}, 40, 40},
        {{10, 20, 30, 40}, 20, 40},
        {{40, 10, 30, 20}, 20, 40},  // order of arrival does not matter
        {oneToTwenty, 10, 19},
    };
    for (const auto& c : cases) {
        LatencyWindow window(512);
        for (double s : c.samples) window.add(s);
        const auto stats = window.stats();
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(stats->median, c.median);
        EXPECT_EQ(stats->p95, c.p95);
    }
}

TEST(LatencyWindowTest, EmptyClampedAndWindowed)
{
    LatencyWindow window(512);
    EXPECT_FALSE(window.stats().has_value());
    EXPECT_FALSE(window.percentile(0.5).has_value());

    // 600 samples into 512 places push out the first 88.
    for (int i = 1; i <= 600; ++i) window.add(i);  // only 89…600 remain
    EXPECT_EQ(window.count(), 512);
    EXPECT_EQ(window.percentile(0), 89);
    // Fractions outside 0 to 1 are clamped to the ends, and NaN gives the lowest sample instead of
    // an invalid index.
    EXPECT_EQ(window.percentile(1.5), 600);
    EXPECT_EQ(window.percentile(-1), 89);
    EXPECT_EQ(window.percentile(std::nan("")), 89);

    window.reset();
    EXPECT_FALSE(window.stats().has_value());
    EXPECT_EQ(window.capacity(), 512);

    // Capacity 0 becomes 1, so the 7 replaces the 5 and is the median by itself.
    LatencyWindow tiny(0);
    tiny.add(5);
    tiny.add(7);
    EXPECT_EQ(tiny.capacity(), 1);
    EXPECT_EQ(tiny.stats()->median, 7);
}

}  // namespace
}  // namespace varn
