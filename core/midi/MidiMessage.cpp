/*
 * Renders one parsed MIDI message as a short text, with the kind choosing the wording and which
 * fields appear.
 */
#include "core/midi/MidiMessage.hpp"

#include "core/base/Format.hpp"

namespace varn {

std::string MidiMessage::monitorText() const
{
    const int ch = channel;
    const int n = number;
    const int v = value;
    switch (kind) {
    case Kind::controlChange:
        return format("CC ch%d #%d = %d", ch, n, v);
    case Kind::noteOn:
        return format("Note On ch%d %d v%d", ch, n, v);
    case Kind::noteOff:
        return format("Note Off ch%d %d", ch, n);
    case Kind::polyAftertouch:
        return format("PolyAT ch%d %d %d", ch, n, v);
    case Kind::programChange:
        return format("Program ch%d %d", ch, n);
    case Kind::channelAftertouch:
        return format("ChanAT ch%d %d", ch, n);
    case Kind::pitchBend:
        return format("PitchBend ch%d %d", ch, v);
    case Kind::systemRealTime:
        // The status byte sits in the number field, so 0xF8 prints as "RT 0xf8".
        return format("RT 0x%x", n);
    }
    // Reached only when kind holds a value outside its enumerators.
    return {};
}

}  // namespace varn
