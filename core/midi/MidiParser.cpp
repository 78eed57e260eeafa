/*
 * A byte-wise state machine: status bytes set how many data bytes to collect, data bytes fill a
 * two-byte buffer, and a full buffer is decoded into a message. Status, buffer and count persist
 * between calls, so bytes must arrive in stream order.
 */
#include "core/midi/MidiParser.hpp"

namespace varn {

std::optional<MidiMessage> MidiParser::feed(uint8_t b)
{
    if (b >= 0xF8) {
        // Real-time bytes may sit inside a message; the message in progress is untouched.
        return MidiMessage::systemRealTime(b);
    }
    if (b >= 0x80 && b <= 0xEF) {
        runningStatus_ = b;
        // The mask folds 0xC0-0xDF onto 0xC0, the two kinds with one data byte; 0xE3 gives 0xE0
        // and so expects two.
        expectedDataBytes_ = (b & 0xE0) == 0xC0 ? 1 : 2;
        pendingCount_ = 0;
        return std::nullopt;
    }
    if (b >= 0xF0) {
        // System exclusive or system common: ignore everything up to the next channel status.
        runningStatus_ = 0;
        expectedDataBytes_ = 0;
        pendingCount_ = 0;
        return std::nullopt;
    }
    if (runningStatus_ == 0) return std::nullopt;
    pending_[pendingCount_++] = b;
    if (int(pendingCount_) < expectedDataBytes_) return std::nullopt;
    // Only the count restarts. The status stays, so 90 3C 64 3E 64 yields two note-ons.
    pendingCount_ = 0;
    return decode(runningStatus_, pending_[0], expectedDataBytes_ > 1 ? pending_[1] : 0);
}

std::vector<MidiMessage> MidiParser::parse(std::span<const uint8_t> bytes)
{
    std::vector<MidiMessage> out;
    for (uint8_t b : bytes) {
        if (auto message = feed(b)) out.push_back(*message);
    }
    return out;
}

MidiMessage MidiParser::decode(uint8_t status, uint8_t d0, uint8_t d1)
{
    const uint8_t channel = status & 0x0F;
    switch (status >> 4) {
    case 0x8:
        return MidiMessage::noteOff(channel, d0, d1);
    case 0x9:
        return d1 == 0 ? MidiMessage::noteOff(channel, d0, 0) : MidiMessage::noteOn(channel, d0, d1);
    case 0xA:
        return MidiMessage::polyAftertouch(channel, d0, d1);
    case 0xB:
        return MidiMessage::controlChange(channel, d0, d1);
    case 0xC:
        return MidiMessage::programChange(channel, d0);
    case 0xD:
        return MidiMessage::channelAftertouch(channel, d0);
    default:
        // The low seven bits come first: d0 = 0, d1 = 0x40 gives 64 << 7 = 8192, the centre.
        return MidiMessage::pitchBend(channel, uint16_t(d0 | (uint16_t(d1) << 7)));
    }
}

}  // namespace varn
