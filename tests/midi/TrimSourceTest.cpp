/*
 * Runs two trim sources through the same steps by way of their common interface: setting and
 * nudging both stop at 0.4 either side of centre, and a reset returns to zero. Each step starts
 * from the trim the previous one left.
 */
#include "Varn/midi/CoreMIDITrimSource.hpp"
#include "core/midi/MockMidiSource.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace varn {
namespace {

TEST(MidiTrimSource, BothSourcesKeepTheTrimInTheBand)
{
    std::vector<std::unique_ptr<MidiTrimSource>> sources;
    sources.push_back(std::make_unique<CoreMIDITrimSource>());
    sources.push_back(std::make_unique<MockMidiSource>());
    for (auto& s : sources) {
        s->setPanTrim(0.35);
        s->nudgePanTrim(0.1);
        EXPECT_DOUBLE_EQ(s->panTrim(), 0.4);
        s->setPanTrim(-0.35);
        s->nudgePanTrim(-0.1);
        EXPECT_DOUBLE_EQ(s->panTrim(), -0.4);
        s->setPanTrim(2);
        EXPECT_DOUBLE_EQ(s->panTrim(), 0.4);
        // The nudge starts from the clamped value, not from the 2 that was asked for: 0.4 - 0.15 =
        // 0.25.
        s->nudgePanTrim(-0.15);
        EXPECT_DOUBLE_EQ(s->panTrim(), 0.25);
        s->resetTrim();
        EXPECT_DOUBLE_EQ(s->panTrim(), 0);
    }
}

TEST(MidiTrimSource, MockStartsClampedAndOperatorSourceResetsTilt)
{
    EXPECT_DOUBLE_EQ(MockMidiSource(-1).panTrim(), -0.4);
    EXPECT_DOUBLE_EQ(MockMidiSource().panTrim(), 0);

    CoreMIDITrimSource source;
    source.tiltBias = 0.2;
    source.setPanTrim(0.1);
    source.resetTrim();
    EXPECT_DOUBLE_EQ(source.tiltBias, 0);
    EXPECT_DOUBLE_EQ(source.panTrim(), 0);
}

}  // namespace
}  // namespace varn
