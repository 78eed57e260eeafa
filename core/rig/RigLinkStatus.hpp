// Link health as the interface shows it; written on the main thread by whatever
// drives the rig (the operator session or the tuning simulator).
#pragma once

#include <cstdint>

namespace varn {

struct RigLinkStatus {
    // Status frames per second received from the rig.
    double statusRateHz = 0;
    // The last velocity sequence number the rig reported.
    std::int64_t lastSeq = 0;
    // The rig's motor drivers are enabled.
    bool enabled = false;
    // The rig's emergency stop is latched.
    bool eStopped = false;
    // The rig reports its command watchdog tripped.
    bool watchdogTripped = false;
    // The link has completed its handshake (the rig is answering).
    bool handshakeOK = false;

    // The zero status: 0, 0 and four times false.
    static constexpr RigLinkStatus zero() { return {}; }

    bool operator==(const RigLinkStatus&) const = default;
};

}  // namespace varn
