// The one gate between every rig client and the wire: may this command go to the rig now,
// and if not, why not. Every line that can move the rig or power its drivers passes it: a
// velocity that asks for motion, the enable, a set-position, the home command and the clear
// of the rig's emergency stop; a port close is listed too and is never refused (letting a
// port go is never the unsafe way; the close routine itself stills the rig first). The
// emergency stop, the disable and the ping are never gated.
//
// The clients (the operator's control engine and the tuning simulator) each describe their
// rig once per tick as RigFacts and hand the link client a gate over them; the link client
// asks before every send and resend. Pure and stateless.
#pragma once

#include "core/rig/HostCommand.hpp"

#include <optional>

namespace varn {

enum class RigCommandKind {
    velocity,     // a velocity line asking for motion (a zero one is always allowed)
    enable,       // "EN 1"
    setPosition,  // "Z"
    home,         // "H" (moves tilt)
    clear,        // "C": the rig's emergency stop comes off
    close,        // the port is closed
};

// Why a command is held, in the order the operator has to deal with them.
enum class RigHold {
    none,
    notOwner,           // another client holds the rig
    stopLatched,        // the operator's emergency stop is engaged
    lockedOut,          // the stop was cleared but the operator has not resumed
    linkLost,           // a real rig that stopped answering
    handshaking,        // a real rig that has not answered the handshake yet
    rezeroHold,         // the drivers are released for a manual re-zero
    restoreConfirming,  // a real rig's restored position is not confirmed yet
    restorePrompt,      // the operator has not answered the restored-position prompt
    parked,             // the drivers are parked for idleness
    driversOff,         // the rig reports its drivers off: motion would only be stored
};

// What a client knows about its rig this tick.
struct RigFacts {
    bool owner = true;           // the client holds the rig (the built-in emulation always is)
    bool realRig = false;        // a rig on a serial port, not the built-in emulation
    bool stopLatched = false;
    bool lockedOut = false;
    bool linkLost = false;       // a real rig gone quiet or its port failed
    bool handshakeDone = true;   // a real rig answered since it was (re)connected
    bool restoreDecided = true;  // a real rig's position is settled
    bool restoreAwaitsOperator = false;  // ...and the restored-position prompt is what is missing
    bool rezeroHold = false;
    bool parked = false;
    bool rigPowered = true;      // the rig last reported its drivers on

    friend bool operator==(const RigFacts&, const RigFacts&) = default;
};

namespace RigGate {

// The verdict for one command kind: none when it may go now.
RigHold decide(const RigFacts& facts, RigCommandKind kind);

// The gated kind of a command line; none for lines that are never held (the emergency stop,
// the disable, the ping, a zero velocity).
std::optional<RigCommandKind> kindOf(const HostCommand& command);

// The operator-facing reason, e.g. "E-stop latched — clear + resume first"; empty for none.
const char* text(RigHold hold);

}  // namespace RigGate

}  // namespace varn
