// Turns the control-change values of a bound jog control into signed detents. Endless
// encoders report turns in several conventions the controller does not announce; in
// "auto" the decoder reads the control as absolute until a value reveals a
// two's-complement relative encoder. The state lives in its binding and is saved with
// the map. Used inside MidiMap::dispatch under the input manager's state lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varn {

enum class JogMode : uint8_t { automatic, absolute, relativeBinOffset, relativeTwosComplement };

// The stored names: "auto", "absolute", "relativeBinOffset", "relativeTwosComplement".
std::string_view jogModeName(JogMode mode);
std::optional<JogMode> jogModeNamed(std::string_view name);
inline constexpr std::array<JogMode, 4> allJogModes = {JogMode::automatic, JogMode::absolute,
                                                      JogMode::relativeBinOffset, JogMode::relativeTwosComplement};

struct JogDecoder {
    JogMode mode = JogMode::automatic;
    std::optional<int64_t> lastAbsolute;
    // For "auto": what the control was found to be ("auto" while undecided). Otherwise a
    // copy of `mode`, not consulted.
    JogMode autoResolved = JogMode::automatic;

    JogDecoder() = default;
    explicit JogDecoder(JogMode m) : mode(m), autoResolved(m) {}

    bool operator==(const JogDecoder&) const = default;

    JogMode resolvedMode() const;

    // The signed detent count for one control-change value (0-127); 0 means no movement.
    int decode(int value);

    static constexpr int absoluteJumpLimit = 64;
    static constexpr int offsetCentre = 64;
    static constexpr int autoAbsoluteCeiling = 64;
    static constexpr int autoJumpThreshold = 8;

private:
    int decodeAbsolute(int value);
    int decodeUndecided(int value);
};

}  // namespace varn
