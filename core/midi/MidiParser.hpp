// Turns one MIDI byte stream into messages: channel-voice messages with running status,
// real-time bytes passed through even from the middle of a message, system-exclusive
// and system-common traffic dropped. One parser per stream; its state carries over
// between calls, so a message split across two deliveries is completed by the second.
// A plain value without locking: the MIDI input manager feeds it under its state lock.
#pragma once

#include "core/midi/MidiMessage.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varn {

class MidiParser {
public:
    // Returns a message when `byte` completes one or is a real-time byte. Allocation-free.
    std::optional<MidiMessage> feed(uint8_t byte);

    // Feeds every byte in order; returns the messages produced, in order.
    std::vector<MidiMessage> parse(std::span<const uint8_t> bytes);

    uint8_t runningStatus() const { return runningStatus_; }
    int expectedDataBytes() const { return expectedDataBytes_; }
    size_t pendingCount() const { return pendingCount_; }

private:
    static MidiMessage decode(uint8_t status, uint8_t d0, uint8_t d1);

    uint8_t runningStatus_ = 0;  // 0x80-0xEF, or 0 when there is none
    std::array<uint8_t, 2> pending_{};
    size_t pendingCount_ = 0;
    int expectedDataBytes_ = 0;  // 1 or 2; 0 without a status
};

}  // namespace varn
