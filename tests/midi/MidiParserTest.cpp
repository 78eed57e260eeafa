/*
 * Feeds raw MIDI bytes to a parser, compares what comes out with messages built by the MidiMessage
 * factories, and checks the text form of those messages. Table rows each get a new parser, while
 * the two tests after the table keep one parser alive, because running status and half-collected
 * data must survive from one call to the next. In those two the order of steps matters: each
 * expectation depends on the bytes fed before it.
 */
#include "core/midi/MidiParser.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varn {
namespace {

using M = MidiMessage;

struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<MidiMessage> expected;
};

TEST(MidiParser, ParsesTheByteStreamTable)
{
    // An empty expected list means the bytes must produce nothing at all. The low four bits of a
    // channel status are the channel, so 0xE2 is channel 2. Pitch bend sends its low seven bits
    // first: 0x00, 0x40 is 64 * 128 = 8192, and 0x7F, 0x7F is 127 * 128 + 127 = 16383.
    const std::vector<ParseCase> cases = {
        {"running status and velocity 0 as note-off",
         {0x90, 0x3C, 0x64, 0x3C, 0x00},
         {M::noteOn(0, 60, 100), M::noteOff(0, 60, 0)}},
        {"real-time byte inside a control change", {0xB0, 0x07, 0xF8, 0x40}, {M::systemRealTime(0xF8), M::controlChange(0, 7, 64)}},
        {"one-byte messages with running status", {0xC5, 0x10, 0x11}, {M::programChange(5, 16), M::programChange(5, 17)}},
        {"sysex body dropped", {0xF0, 0x7E, 0x01, 0xF7, 0x40}, {}},
        {"data before any status", {0x40, 0x41}, {}},
        {"new status drops a half message", {0xB0, 0x07, 0x90, 0x3C, 0x7F}, {M::noteOn(0, 60, 127)}},
        {"pitch bend centre", {0xE2, 0x00, 0x40}, {M::pitchBend(2, 8192)}},
        {"pitch bend top", {0xE2, 0x7F, 0x7F}, {M::pitchBend(2, 16383)}},
        {"undefined system common cancels running status", {0xB0, 0x07, 0x40, 0xF4, 0x08, 0x41}, {M::controlChange(0, 7, 64)}},
        {"song position data ignored", {0xF2, 0x10, 0x20, 0xB3, 0x01, 0x02}, {M::controlChange(3, 1, 2)}},
        {"note-off status keeps its velocity", {0x81, 0x30, 0x22}, {M::noteOff(1, 48, 34)}},
        {"poly and channel aftertouch", {0xA4, 0x40, 0x33, 0xD6, 0x55}, {M::polyAftertouch(4, 64, 51), M::channelAftertouch(6, 85)}},
        {"active sensing alone", {0xFE}, {M::systemRealTime(0xFE)}},
    };
    for (const auto& c : cases) {
        // A new parser per row keeps running status left by one row from turning the next row's
        // stray data into a message.
        MidiParser parser;
        EXPECT_EQ(parser.parse(c.bytes), c.expected) << c.name;
    }
}

TEST(MidiParser, StateCarriesAcrossCalls)
{
    MidiParser parser;
    const std::vector<uint8_t> first = {0xB0, 0x07};
    const std::vector<uint8_t> second = {0x40};
    // Controller 7 has arrived but its value has not, so nothing comes out until 0x40 completes
    // the message.
    EXPECT_TRUE(parser.parse(first).empty());
    EXPECT_EQ(parser.parse(second), std::vector<MidiMessage>{M::controlChange(0, 7, 64)});

    // Running status from the earlier call applies to the next one.
    const std::vector<uint8_t> third = {0x08, 0x09};
    EXPECT_EQ(parser.parse(third), std::vector<MidiMessage>{M::controlChange(0, 8, 9)});

    // An empty call changes nothing.
    EXPECT_TRUE(parser.parse({}).empty());
    EXPECT_EQ(parser.runningStatus(), 0xB0);
    EXPECT_EQ(parser.pendingCount(), 0u);

    // After sysex, data is ignored until the next channel status.
    const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x01, 0xF7, 0x40};
    EXPECT_TRUE(parser.parse(sysex).empty());
    const std::vector<uint8_t> cc = {0xB1, 0x01, 0x7F};
    EXPECT_EQ(parser.parse(cc), std::vector<MidiMessage>{M::controlChange(1, 1, 127)});
}

TEST(MidiParser, RealTimeDoesNotDisturbTheMessageInProgress)
{
    MidiParser parser;
    EXPECT_FALSE(parser.feed(0x90));
    EXPECT_FALSE(parser.feed(0x3C));
    EXPECT_EQ(parser.feed(0xFA), M::systemRealTime(0xFA));
    EXPECT_EQ(parser.pendingCount(), 1u);
    // The expected count is the message's total, not what is still missing: it stays 2 with one
    // byte pending. The next byte, 0x10, then becomes velocity 16.
    EXPECT_EQ(parser.expectedDataBytes(), 2);
    EXPECT_EQ(parser.feed(0x10), M::noteOn(0, 60, 16));
}

TEST(MidiMessage, MonitorText)
{
    EXPECT_EQ(M::controlChange(0, 7, 64).monitorText(), "CC ch0 #7 = 64");
    EXPECT_EQ(M::noteOn(9, 36, 100).monitorText(), "Note On ch9 36 v100");
    // The note-off text leaves out the velocity, here 64, unlike the note-on text.
    EXPECT_EQ(M::noteOff(9, 36, 64).monitorText(), "Note Off ch9 36");
    EXPECT_EQ(M::polyAftertouch(1, 60, 20).monitorText(), "PolyAT ch1 60 20");
    EXPECT_EQ(M::programChange(15, 3).monitorText(), "Program ch15 3");
    EXPECT_EQ(M::channelAftertouch(2, 90).monitorText(), "ChanAT ch2 90");
    EXPECT_EQ(M::pitchBend(0, 16383).monitorText(), "PitchBend ch0 16383");
    EXPECT_EQ(M::systemRealTime(0xF8).monitorText(), "RT 0xf8");
}

}  // namespace
}  // namespace varn
