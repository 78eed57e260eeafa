#include "core/rig/RigGate.hpp"

#include <array>

namespace varn::RigGate {

namespace {

// Whether the fact behind a reason holds. A real rig's link and restore facts say nothing
// about the built-in emulation, which always answers and is never restored.
bool factHolds(const RigFacts& f, RigHold hold)
{
    switch (hold) {
    case RigHold::none: return false;
    case RigHold::notOwner: return !f.owner;
    case RigHold::stopLatched: return f.stopLatched;
    case RigHold::lockedOut: return f.lockedOut;
    case RigHold::linkLost: return f.realRig && f.linkLost;
    case RigHold::handshaking: return f.realRig && !f.handshakeDone;
    case RigHold::rezeroHold: return f.rezeroHold;
    case RigHold::restoreConfirming: return f.realRig && !f.restoreDecided && !f.restoreAwaitsOperator;
    case RigHold::restorePrompt: return f.realRig && !f.restoreDecided && f.restoreAwaitsOperator;
    case RigHold::parked: return f.parked;
    case RigHold::driversOff: return !f.rigPowered;
    }
    return false;
}

// Which reasons hold which kind. Motion and power wait for everything that makes the rig's
// state or position unknown or that the operator asked for; a set-position moves nothing
// (the restore and the manual re-zero are what send it) but an emergency-stopped rig refuses
// it and a rig not answering cannot be told it; the clear waits only for the operator's stop.
bool applies(RigCommandKind kind, RigHold hold)
{
    using K = RigCommandKind;
    switch (hold) {
    case RigHold::none: return false;
    case RigHold::notOwner: return kind != K::close;
    case RigHold::stopLatched: return kind != K::close;
    case RigHold::lockedOut:
    case RigHold::rezeroHold:
    case RigHold::restoreConfirming:
    case RigHold::restorePrompt: return kind == K::velocity || kind == K::enable || kind == K::home;
    case RigHold::linkLost:
    case RigHold::handshaking:
        return kind == K::velocity || kind == K::enable || kind == K::home || kind == K::setPosition;
    case RigHold::parked: return kind == K::enable || kind == K::home;
    case RigHold::driversOff: return kind == K::velocity;
    }
    return false;
}

constexpr std::array kPriority = {
    RigHold::notOwner,   RigHold::stopLatched,       RigHold::lockedOut,     RigHold::linkLost,
    RigHold::handshaking, RigHold::rezeroHold,       RigHold::restoreConfirming, RigHold::restorePrompt,
    RigHold::parked,     RigHold::driversOff,
};

}  // namespace

RigHold decide(const RigFacts& facts, RigCommandKind kind)
{
    for (const RigHold hold : kPriority) {
        if (applies(kind, hold) && factHolds(facts, hold)) return hold;
    }
    return RigHold::none;
}

std::optional<RigCommandKind> kindOf(const HostCommand& command)
{
    switch (command.kind()) {
    case HostCommand::Kind::velocity: {
        const auto& v = *command.get<HostCommand::Velocity>();
        if (v.panStepsPerSec == 0 && v.tiltStepsPerSec == 0) return std::nullopt;
        return RigCommandKind::velocity;
    }
    case HostCommand::Kind::enable:
        if (!command.get<HostCommand::Enable>()->on) return std::nullopt;
        return RigCommandKind::enable;
    case HostCommand::Kind::setPosition: return RigCommandKind::setPosition;
    case HostCommand::Kind::home: return RigCommandKind::home;
    case HostCommand::Kind::clearEStop: return RigCommandKind::clear;
    case HostCommand::Kind::eStop:
    case HostCommand::Kind::ping: return std::nullopt;
    }
    return std::nullopt;
}

const char* text(RigHold hold)
{
    switch (hold) {
    case RigHold::none: return "";
    case RigHold::notOwner: return "the rig is in use by the other mode — it is handed over when that mode lets go";
    case RigHold::stopLatched: return "E-stop latched — clear + resume first";
    case RigHold::lockedOut: return "E-stop cleared — press Resume (or Track) to re-enable";
    case RigHold::linkLost: return "rig link lost — held still until the rig answers again";
    case RigHold::handshaking: return "waiting for the rig to answer the handshake";
    case RigHold::rezeroHold: return "drivers released for the manual re-zero — answer the restored-position prompt";
    case RigHold::restoreConfirming: return "waiting for the rig to confirm its restored position";
    case RigHold::restorePrompt: return "waiting for the restored-position prompt";
    case RigHold::parked: return "drivers parked for idleness";
    case RigHold::driversOff: return "the rig reports its drivers off";
    }
    return "";
}

}  // namespace varn::RigGate
