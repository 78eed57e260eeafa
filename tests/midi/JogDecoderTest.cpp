/*
 * Checks how raw controller values become signed detents and how the spin rate becomes a gain.
 * Decoder tests feed a sequence of values to one decoder, because a result can depend on the value
 * before it and on what automatic mode has already decided. Accelerator tests pass times
 * explicitly, so smoothing over time can be compared with exact formulas. A further test converts
 * mode names both ways.
 */
#include "core/midi/JogAccelerator.hpp"
#include "core/midi/JogDecoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varn {
namespace {

// values are fed in order to one decoder and detents holds the expected result for each, so both
// lists have the same length.
struct DecodeCase {
    const char* name;
    JogMode mode;
    std::vector<int> values;
    std::vector<int> detents;
    JogMode resolvedAfter;
};

TEST(JogDecoder, DecodesEveryModeTable)
{
    using J = JogMode;
    // Absolute mode reports the difference from the last value: the first gives 0, the jump from
    // 12 to 127 also gives 0, and a value held at 127 or 0 still steps by 1 or -1. Bin offset
    // subtracts 64. Two's complement subtracts 128 from values above 64, so 127 is -1 and 65 is
    // -63, while 64 means no movement. Auto takes the jump from 70 to 127 as two's complement but
    // leaves 60 to 66 absolute.
    const std::vector<DecodeCase> cases = {
        {"absolute", J::absolute, {10, 12, 12, 127, 127, 0, 0}, {0, 2, 0, 0, 1, 0, -1}, J::absolute},
        {"bin offset", J::relativeBinOffset, {64, 65, 63, 0, 127}, {0, 1, -1, -64, 63}, J::relativeBinOffset},
        {"bin offset encoder 63/65", J::relativeBinOffset, {65, 65, 63}, {1, 1, -1}, J::relativeBinOffset},
        {"twos complement", J::relativeTwosComplement, {1, 127, 64, 0, 65, 63}, {1, -1, 0, 0, -63, 63},
         J::relativeTwosComplement},
        {"auto: first 127 decides", J::automatic, {127, 1, 127, 3, 64}, {-1, 1, -1, 3, 0}, J::relativeTwosComplement},
        {"auto: 1,1,2 undecided then 127", J::automatic, {1, 1, 2, 127, 2}, {0, 0, 1, -1, 2},
         J::relativeTwosComplement},
        {"auto: near values above 64 stay absolute", J::automatic, {60, 66, 70, 127}, {0, 6, 4, -1},
         J::relativeTwosComplement},
        {"auto: held 0 steps down", J::automatic, {0, 0}, {0, -1}, J::absolute},
        {"auto: repeated 64 is still", J::automatic, {64, 64}, {0, 0}, J::absolute},
        {"auto: slow climb above 64 stays absolute, held 127 steps up", J::automatic,
         {60, 66, 72, 78, 84, 90, 96, 102, 108, 114, 120, 126, 127, 127},
         {0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1, 1}, J::absolute},
        // Auto never decides bin offset: a 63/65 encoder reads as a knob moving by 2...
        {"auto: encoder sending 63/65 from 63", J::automatic, {63, 65, 63, 65}, {0, 2, -2, 2}, J::absolute},
        // ...or, when its first value is 65, as two's complement.
        {"auto: encoder sending 63/65 from 65", J::automatic, {65, 63, 65}, {-63, 63, -63},
         J::relativeTwosComplement},
        {"auto: twos complement encoder sending 127/1", J::automatic, {1, 1, 127, 1}, {0, 0, -1, 1},
         J::relativeTwosComplement},
    };
    for (const auto& c : cases) {
        JogDecoder decoder(c.mode);
        std::vector<int> got;
        for (int v : c.values) got.push_back(decoder.decode(v));
        EXPECT_EQ(got, c.detents) << c.name;
        EXPECT_EQ(decoder.resolvedMode(), c.resolvedAfter) << c.name;
    }
}

TEST(JogDecoder, AutoDecisionKeepsLastAbsoluteAndNeverReverts)
{
    JogDecoder decoder(JogMode::automatic);
    EXPECT_EQ(decoder.decode(2), 0);
    // The deciding value is itself decoded in the new mode: 100 - 128 = -28.
    EXPECT_EQ(decoder.decode(100), -28);  // 98 away from 2: decided
    EXPECT_EQ(decoder.autoResolved, JogMode::relativeTwosComplement);
    EXPECT_EQ(decoder.lastAbsolute, 2);
    // These values lie close together, as a knob's would, yet they must not undo the decision or
    // touch lastAbsolute.
    for (int v : {10, 20, 30}) decoder.decode(v);
    EXPECT_EQ(decoder.autoResolved, JogMode::relativeTwosComplement);
    EXPECT_EQ(decoder.lastAbsolute, 2);

    // A fresh decoder of another mode reports its mode; a fresh auto reads as absolute.
    EXPECT_EQ(JogDecoder(JogMode::relativeBinOffset).resolvedMode(), JogMode::relativeBinOffset);
    EXPECT_EQ(JogDecoder(JogMode::automatic).resolvedMode(), JogMode::absolute);
}

TEST(JogMode, NamesRoundTrip)
{
    for (JogMode m : allJogModes) EXPECT_EQ(jogModeNamed(jogModeName(m)), m);
    EXPECT_EQ(jogModeName(JogMode::automatic), "auto");
    // Lookup is case-sensitive; an unknown name gives an empty result.
    EXPECT_FALSE(jogModeNamed("Auto"));
}

TEST(JogAccelerator, GainFollowsTheSmoothedRate)
{
    JogAccelerator acc;  // the operator model's tuning
    // 50 detents have no earlier time to be measured against, so they must not count as a fast
    // spin.
    EXPECT_EQ(acc.multiplier(50, 10.0), 1.0);  // the first call only sets the reference
    EXPECT_EQ(acc.emaDetentsPerSec(), 0.0);

    EXPECT_EQ(acc.multiplier(1, 10.1), 1.0);  // rate 10, smoothed about 3.9
    EXPECT_NEAR(acc.emaDetentsPerSec(), 10 * (1 - std::exp(-0.5)), 1e-12);

    // Sustained 30 detents per second settles at 2^0.7.
    double gain = 0;
    double t = 10.1;
    // 3 detents every 0.1 s for 20 s, long enough for the smoothed rate to settle within the
    // tolerance.
    for (int i = 0; i < 200; ++i) gain = acc.multiplier(3, t += 0.1);
    EXPECT_NEAR(gain, std::pow(2.0, 0.7), 1e-6);

    // A very fast spin hits the ceiling.
    for (int i = 0; i < 100; ++i) gain = acc.multiplier(10, t += 0.01);
    // 10 detents every 0.01 s is a rate of 1000 per second, and the gain stops at 8.
    EXPECT_DOUBLE_EQ(gain, 8.0);

    // Time going backwards counts as 1 ms.
    const double before = acc.emaDetentsPerSec();
    acc.multiplier(1, t - 5);
    // One detent in 1 ms is a rate of 1000, but with the 0.2 s time constant it closes only about
    // 0.5% of the gap to the smoothed rate.
    EXPECT_NEAR(acc.emaDetentsPerSec(), before + (1000 - before) * (1 - std::exp(-0.001 / 0.2)), 1e-6);

    acc.reset();
    EXPECT_EQ(acc.emaDetentsPerSec(), 0.0);
    EXPECT_FALSE(acc.lastEventTime());
    // After the reset this counts as a first call again, so neither the large count nor the
    // earlier time matters.
    EXPECT_EQ(acc.multiplier(100, 0.0), 1.0);
}

}  // namespace
}  // namespace varn
