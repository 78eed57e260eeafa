// The rig's state byte as status frames carry it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varn {

enum class RigState : std::uint8_t {
    disabled = 0,
    enabled = 1,
    estopped = 2,
    homing = 3,
};

inline constexpr std::array<RigState, 4> allRigStates{
    RigState::disabled, RigState::enabled, RigState::estopped, RigState::homing};

constexpr std::uint8_t rawValue(RigState state)
{
    return static_cast<std::uint8_t>(state);
}

// No value for anything outside 0...3.
constexpr std::optional<RigState> rigStateFromRaw(std::int64_t raw)
{
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<RigState>(raw);
}

// "disabled", "enabled", "estopped", "homing".
constexpr const char* rigStateName(RigState state)
{
    switch (state) {
    case RigState::disabled: return "disabled";
    case RigState::enabled: return "enabled";
    case RigState::estopped: return "estopped";
    case RigState::homing: return "homing";
    }
    return "unknown";
}

}  // namespace varn
