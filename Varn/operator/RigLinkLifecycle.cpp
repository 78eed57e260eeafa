/*
 * Moves the rig link between phases on events the caller reports, storing only a deadline and a
 * ping time, so a time-out takes effect when the caller polls for it and calls fallBack. Each
 * handshake, first or repeated, starts through beginHandshake. The failure streak outlives reopen,
 * fallBack and retry; only select and answered end it.
 */
#include "Varn/operator/RigLinkLifecycle.hpp"

#include <algorithm>

namespace varn {

void RigLinkLifecycle::select(const RigConnectionTarget& target, double now, long long statusCount)
{
    endStreak();
    if (target.isMock()) {
        target_ = target;
        phase_ = Phase::emulation;
        return;
    }
    connect(target, now, statusCount);
}

void RigLinkLifecycle::connect(const RigConnectionTarget& serial, double now, long long statusCount)
{
    target_ = serial;
    beginHandshake(Phase::opening, now + handshakeTimeoutSec + boardBootAllowanceSec, statusCount, now);
}

void RigLinkLifecycle::reopen(double now, long long statusCount)
{
    if (realRig()) connect(target_, now, statusCount);
}

void RigLinkLifecycle::portOpened(double now)
{
    if (phase_ != Phase::opening) return;
    phase_ = Phase::handshaking;
    // A slow open must not eat into the boot time: selected at 10 s the deadline is 15, and a port
    // opened at 12 moves it to 17.
    deadline_ = std::max(deadline_, now + handshakeTimeoutSec + boardBootAllowanceSec);
}

void RigLinkLifecycle::portFailed(double now)
{
    // The phase stays as it is; timedOut compares with >=, so it is already true at this same
    // time.
    if (handshakePending()) deadline_ = now;
}

bool RigLinkLifecycle::pingDue(double now)
{
    if (!handshakePending() || now < nextPingTime_) return false;
    nextPingTime_ = now + pingEverySec;
    return true;
}

void RigLinkLifecycle::answered()
{
    endStreak();
    phase_ = Phase::restoring;
}

void RigLinkLifecycle::settled()
{
    if (phase_ == Phase::restoring) phase_ = Phase::ready;
}

void RigLinkLifecycle::lost(double now, long long statusCount)
{
    // A repeated loss while stale is ignored, or each one would push the deadline back.
    if (phase_ != Phase::restoring && phase_ != Phase::ready) return;
    beginHandshake(Phase::stale, now + rehandshakeSec, statusCount, now);
}

void RigLinkLifecycle::rehandshake(double now, long long statusCount)
{
    if (phase_ != Phase::restoring && phase_ != Phase::ready) return;
    beginHandshake(Phase::handshaking, now + rehandshakeSec, statusCount, now);
}

void RigLinkLifecycle::fallBack(double now)
{
    if (realRig()) {
        // Copied before target_ becomes the emulation; a second call skips this and keeps the lost
        // rig.
        lostTarget_ = target_;
        policy_.arm(now);
    }
    target_ = RigConnectionTarget::mock();
    phase_ = lostTarget_ ? Phase::fallback : Phase::emulation;
}

bool RigLinkLifecycle::retry(bool deviceExists, double now, long long statusCount)
{
    // The order matters: the policy is ticked only in fallback with a lost rig.
    if (phase_ != Phase::fallback || !lostTarget_ || !policy_.tick(deviceExists, now)) return false;
    connect(*lostTarget_, now, statusCount);
    return true;
}

void RigLinkLifecycle::beginHandshake(Phase phase, double deadline, long long statusCount, double now)
{
    phase_ = phase;
    deadline_ = deadline;
    statusCountAtStart_ = statusCount;
    nextPingTime_ = now + pingEverySec;
}

void RigLinkLifecycle::endStreak()
{
    lostTarget_.reset();
    policy_.disarm();
    fallbackLogged_ = false;
    openErrorLogged_ = false;
}

}  // namespace varn
