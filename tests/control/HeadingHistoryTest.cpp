/*
 * Checks that a time-stamped heading history interpolates linearly between samples, holds its end
 * values outside them, returns the caller's fallback only when empty, and drops the oldest samples
 * at capacity.
 */
#include "core/control/HeadingHistory.hpp"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(HeadingHistoryTest, InterpolatesInsideAndHoldsTheEndsOutside)
{
    HeadingHistory empty;
    EXPECT_DOUBLE_EQ(empty.headingAt(1.0, 7.5), 7.5);

    HeadingHistory one;
    one.append(2.0, 4.0);
    for (double t : {0.0, 2.0, 9.0}) EXPECT_DOUBLE_EQ(one.headingAt(t, 0), 4.0) << t;

    HeadingHistory h;
    h.append(1.0, 10.0);
    h.append(2.0, 20.0);
    h.append(3.0, 0.0);
    struct Case {
        double t;
        double heading;
    };
    // At 1.25 the result is 10 + 0.25 * (20 - 10) = 12.5. The fallback of -1 matches no expected
    // heading, so its use would show.
    for (const Case c : {Case{0.5, 10}, Case{1.0, 10}, Case{1.25, 12.5}, Case{2.0, 20}, Case{2.5, 10},
                         Case{3.0, 0}, Case{4.0, 0}}) {
        EXPECT_DOUBLE_EQ(h.headingAt(c.t, -1), c.heading) << c.t;
    }
}

TEST(HeadingHistoryTest, KeepsTheNewestSamplesUpToItsCapacity)
{
    HeadingHistory h(3);
    for (int i = 0; i < 5; ++i) h.append(i, i * 10.0);
    EXPECT_EQ(h.size(), 3u);
    EXPECT_DOUBLE_EQ(h.headingAt(0.0, -1), 20.0);  // samples 0 and 1 were dropped
    EXPECT_DOUBLE_EQ(h.headingAt(3.5, -1), 35.0);
}

}  // namespace
}  // namespace varn
