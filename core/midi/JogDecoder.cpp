/*
 * Converts controller values to signed steps: by difference from the last value for absolute
 * controls, directly from the value for relative ones. decode() picks the rule from mode, or from
 * autoResolved when mode is automatic. Until that is settled, decodeUndecided() treats values as
 * positions while watching for a large jump that marks a relative encoder.
 */
#include "core/midi/JogDecoder.hpp"

#include <cstdlib>

namespace varn {

namespace {
// Indexed by JogMode's numeric value, so the order must match the enum.
constexpr std::array<std::string_view, 4> kModeNames = {"auto", "absolute", "relativeBinOffset",
                                                        "relativeTwosComplement"};

int binOffset(int v)
{
    return v - JogDecoder::offsetCentre;
}

// 1 gives +1 and 127 gives 127 - 128 = -1; 64 is taken as no movement.
int twosComplement(int v)
{
    if (v == 0 || v == 64) return 0;
    return v < 64 ? v : v - 128;
}
}  // namespace

std::string_view jogModeName(JogMode mode)
{
    return kModeNames[size_t(mode)];
}

std::optional<JogMode> jogModeNamed(std::string_view name)
{
    for (size_t i = 0; i < kModeNames.size(); ++i) {
        if (kModeNames[i] == name) return JogMode(i);
    }
    return std::nullopt;
}

// An undecided control is reported as absolute, which is how its values are read meanwhile.
JogMode JogDecoder::resolvedMode() const
{
    if (mode != JogMode::automatic) return mode;
    return autoResolved == JogMode::automatic ? JogMode::absolute : autoResolved;
}

int JogDecoder::decode(int v)
{
    switch (mode) {
    case JogMode::absolute:
        return decodeAbsolute(v);
    case JogMode::relativeBinOffset:
        return binOffset(v);
    case JogMode::relativeTwosComplement:
        return twosComplement(v);
    case JogMode::automatic:
        switch (autoResolved) {
        case JogMode::absolute:
            return decodeAbsolute(v);
        case JogMode::relativeBinOffset:
            return binOffset(v);
        case JogMode::relativeTwosComplement:
            return twosComplement(v);
        case JogMode::automatic:
            return decodeUndecided(v);
        }
    }
    return 0;
}

int JogDecoder::decodeAbsolute(int v)
{
    // The first value only sets the reference, as there is nothing to subtract it from.
    if (!lastAbsolute) {
        lastAbsolute = v;
        return 0;
    }
    if (v == *lastAbsolute) {
        // A control pinned at an end keeps stepping in that direction.
        if (v == 127) return 1;
        if (v == 0) return -1;
        return 0;
    }
    const int64_t d = v - *lastAbsolute;
    // The reference moves even when the jump is too large to report: 10 to 100 gives 0, and a
    // following 101 gives 1.
    lastAbsolute = v;
    return std::llabs(d) <= absoluteJumpLimit ? int(d) : 0;
}

int JogDecoder::decodeUndecided(int v)
{
    if (v <= autoAbsoluteCeiling) {
        if (!lastAbsolute) {
            lastAbsolute = v;
            return 0;
        }
        if (v == *lastAbsolute) return v == 0 ? -1 : 0;
        const int64_t d = v - *lastAbsolute;
        lastAbsolute = v;
        return std::llabs(d) <= absoluteJumpLimit ? int(d) : 0;
    }
    // After a last value of 3, 127 is a jump of 124, so the control is settled as two's complement
    // and this value already counts as -1. After 60, 66 differs by 6 and is still read as a
    // position, giving +6.
    if (!lastAbsolute || std::llabs(v - *lastAbsolute) > autoJumpThreshold) {
        autoResolved = JogMode::relativeTwosComplement;
        return v - 128;
    }
    if (v == *lastAbsolute) return v == 127 ? 1 : 0;
    const int64_t d = v - *lastAbsolute;
    lastAbsolute = v;
    return int(d);
}

}  // namespace varn
