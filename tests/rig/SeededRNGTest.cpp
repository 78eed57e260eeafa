/*
 * Checks that the random generator repeats its sequence for a given seed, with raw, unit and
 * Gaussian draws all advancing one state. Generators with equal seeds are compared call by call,
 * then ranges and moments are checked over many draws.
 */
#include "core/rig/SeededRNG.hpp"

#include <gtest/gtest.h>

#include <random>

namespace varn {
namespace {

TEST(SeededRNGTest, PublishedSequenceAndRepeatability)
{
    SeededRNG zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ULL);

    SeededRNG a(42);
    SeededRNG b(42);
    for (int i = 0; i < 100; ++i) {
        switch (i % 3) {
        case 0: EXPECT_EQ(a.next(), b.next()); break;
        case 1: EXPECT_EQ(a.nextUnit(), b.nextUnit()); break;
        default: EXPECT_EQ(a.gaussian(1, 2), b.gaussian(1, 2)); break;
        }
    }

    // Works as the engine of the standard distributions.
    std::uniform_int_distribution<int> dice(1, 6);
    SeededRNG c(7);
    SeededRNG d(7);
    EXPECT_EQ(dice(c), dice(d));
}

TEST(SeededRNGTest, GaussianAndUnitRanges)
{
    SeededRNG g(3);
    SeededRNG ref(3);
    // A spread of 0 returns the mean exactly but still uses two draws, so later values do not
    // shift with the spread.
    EXPECT_EQ(g.gaussian(2.5, 0), 2.5);
    ref.next();
    ref.next();
    EXPECT_EQ(g.state, ref.state);  // two draws consumed

    double sum = 0;
    double sumSq = 0;
    constexpr int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double u = g.nextUnit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        const double x = g.gaussian(0, 1);
        sum += x;
        sumSq += x * x;
    }
    // The standard error is near 0.007 here and near 0.01 for the mean square, so 0.05 leaves
    // ample room.
    EXPECT_NEAR(sum / n, 0, 0.05);
    EXPECT_NEAR(sumSq / n, 1, 0.05);

    // The largest draw still maps below 1.
    EXPECT_LT(static_cast<double>(~0ULL >> 11) * 0x1p-53, 1.0);
}

}  // namespace
}  // namespace varn
