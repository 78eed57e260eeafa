// The codes of the rig's event lines ("!" code and text), shared by the firmware emulation that
// raises them and the host that reports them. Each one tells of something the rig was asked to
// do or protects itself from; none is a fault of the line.
#pragma once

#include <cstdint>

namespace varn::RigEventCode {

constexpr std::int64_t eStopLatched = 1;   // "E-STOP latched": an E command was accepted
constexpr std::int64_t slipRisk = 2;       // "slip-risk: over-demand": driven beyond the motors' limits
constexpr std::int64_t tiltSoftLimit = 3;  // "tilt soft limit": tilt arrived at its soft limit
constexpr std::int64_t homeComplete = 4;   // "HOME complete": homing has finished

}  // namespace varn::RigEventCode
