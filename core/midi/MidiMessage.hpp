// One parsed MIDI message: the seven channel-voice kinds and the single-byte system
// real-time messages. Produced by MidiParser, matched and learned by MidiMap, shown in
// the MIDI monitor. A small plain value; channels are 0-based (0-15) as on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace varn {

struct MidiMessage {
    enum class Kind : uint8_t {
        controlChange,
        noteOn,
        noteOff,
        polyAftertouch,
        programChange,
        channelAftertouch,
        pitchBend,
        systemRealTime,
    };

    Kind kind = Kind::systemRealTime;
    uint8_t channel = 0;  // low nibble of the status byte; 0 for real-time messages
    // controlChange: controller number; noteOn/noteOff/polyAftertouch: note;
    // programChange: program; channelAftertouch: pressure; systemRealTime: status byte.
    uint8_t number = 0;
    // controlChange: value; noteOn/noteOff: velocity; polyAftertouch: pressure;
    // pitchBend: 0-16383 (centre 8192). Unused kinds keep 0.
    uint16_t value = 0;

    bool operator==(const MidiMessage&) const = default;

    static MidiMessage controlChange(uint8_t channel, uint8_t cc, uint8_t value)
    {
        return {Kind::controlChange, channel, cc, value};
    }
    static MidiMessage noteOn(uint8_t channel, uint8_t note, uint8_t velocity)
    {
        return {Kind::noteOn, channel, note, velocity};
    }
    static MidiMessage noteOff(uint8_t channel, uint8_t note, uint8_t velocity)
    {
        return {Kind::noteOff, channel, note, velocity};
    }
    static MidiMessage polyAftertouch(uint8_t channel, uint8_t note, uint8_t pressure)
    {
        return {Kind::polyAftertouch, channel, note, pressure};
    }
    static MidiMessage programChange(uint8_t channel, uint8_t program) { return {Kind::programChange, channel, program, 0}; }
    static MidiMessage channelAftertouch(uint8_t channel, uint8_t pressure)
    {
        return {Kind::channelAftertouch, channel, pressure, 0};
    }
    static MidiMessage pitchBend(uint8_t channel, uint16_t value) { return {Kind::pitchBend, channel, 0, value}; }
    static MidiMessage systemRealTime(uint8_t status) { return {Kind::systemRealTime, 0, status, 0}; }

    bool isNote() const { return kind == Kind::noteOn || kind == Kind::noteOff; }

    // One line for the MIDI monitor, e.g. "CC ch0 #7 = 64" or "Note On ch9 36 v100".
    std::string monitorText() const;
};

}  // namespace varn
