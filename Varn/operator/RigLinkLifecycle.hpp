// The life of the control engine's link to its rig as one explicit state machine:
//
//   emulation ──connect──▶ opening ──port open──▶ handshaking ──status──▶ restoring ──▶ ready
//       ▲                    │ (claim, open)         │ (pings)                  ▲          │
//       │                    └──failed─▶ fallback ◀──┴──time-out───┐           │          │
//       │                               │  ▲                      stale ──status┘◀──lost──┘
//       └────────────── useEmulation ───┘  └──retry (port present)─▶ opening
//
// emulation: the built-in emulation is the rig; opening: a serial rig is selected and its port
// is being claimed and opened; handshaking: the port is open and pinged until the rig sends a
// status frame (a board boots for about 2 s after the open resets it); restoring: the rig
// answered and its position is being settled (a restored set-position confirmed, the
// operator's answer to the restored-position prompt); ready: the rig may move; stale: a rig
// that answered went quiet and is handshaken again briefly; fallback: the rig did not answer,
// the emulation stands in and the port is retried while its device node exists.
//
// Pure, explicit time (the engine clock): the engine tells it what happened and carries out
// the effects itself (rebuilding the backend, pinging, logging). Loop queue only.
#pragma once

#include "Varn/serial/RigConnectionTarget.hpp"
#include "core/rig/SerialReconnectPolicy.hpp"

#include <limits>
#include <optional>

namespace varn {

class RigLinkLifecycle {
public:
    enum class Phase { emulation, opening, handshaking, restoring, ready, stale, fallback };

    // Opening a port resets most boards; their boot takes about 2 s, during which the rig
    // cannot answer a handshake.
    static constexpr double boardBootAllowanceSec = 2.0;
    static constexpr double handshakeTimeoutSec = 3.0;
    static constexpr double rehandshakeSec = 0.5;
    static constexpr double pingEverySec = 0.25;

    Phase phase() const { return phase_; }
    // The rig the backend is built for: the emulation in emulation and fallback.
    const RigConnectionTarget& target() const { return target_; }
    // The selected serial rig that failed, while the emulation stands in and it is retried.
    const std::optional<RigConnectionTarget>& lostTarget() const { return lostTarget_; }
    const SerialReconnectPolicy& reconnectPolicy() const { return policy_; }
    double handshakeDeadline() const { return deadline_; }

    bool realRig() const { return !target_.isMock(); }
    // A handshake is under way (the port opening, pings, or a short one after a loss).
    bool handshakePending() const
    {
        return phase_ == Phase::opening || phase_ == Phase::handshaking || phase_ == Phase::stale;
    }
    // The link is usable: the emulation, or a real rig that answered.
    bool handshakeOK() const { return !handshakePending(); }
    // Nothing about the rig's position is left to settle.
    bool restoreDecided() const { return phase_ != Phase::restoring && !handshakePending(); }
    // The status count when the running handshake began: a later frame answers it.
    long long handshakeStatusCount() const { return statusCountAtStart_; }

    // A rig is selected (or, with the emulation, a session stops): any failure streak and
    // lost rig are forgotten. A serial rig's port is to be claimed and opened; its handshake
    // runs from now (statusCount: the link client's count of status frames so far).
    void select(const RigConnectionTarget& target, double now, long long statusCount);
    // The real rig's port is opened again (a change of its scale): a new connection, the
    // failure streak going on. Nothing for the emulation.
    void reopen(double now, long long statusCount);
    // The port opened: the board's answer is due a boot and a time-out from now.
    void portOpened(double now);
    // The port could not be opened: nothing can answer, the handshake ends now.
    void portFailed(double now);
    // While handshaking: whether a ping is due now (the next one is then 0.25 s later).
    bool pingDue(double now);
    // A status frame answered the handshake: the position is settled next.
    void answered();
    // The position is settled: the rig may move.
    void settled();
    // A rig that answered went quiet or its port failed: a short handshake follows.
    void lost(double now, long long statusCount);
    // A rig that turned its drivers off unasked: handshaken and settled again.
    void rehandshake(double now, long long statusCount);
    // Whether the running handshake has run out of time.
    bool timedOut(double now) const { return handshakePending() && now >= deadline_; }
    // The handshake ran out: the emulation stands in, the port is retried from now on.
    void fallBack(double now);
    // In fallback, whether a retry slot has come (the device node is looked at only then).
    bool retrySlotDue(double now) const
    {
        return phase_ == Phase::fallback && policy_.isArmed && now >= policy_.nextAttemptTime;
    }
    // Spends the slot: with the device node present, the lost rig is opened again (the
    // failure streak goes on); true when it is.
    bool retry(bool deviceExists, double now, long long statusCount);
    // The next retry, if one is armed, is due at once.
    void retryNow() { policy_.retryNow(); }
    // The first retry of a failure streak is the one the operator is told of.
    bool firstRetryOfStreak() const { return policy_.attemptCount == 1; }

    // The failure streak's one-time messages: true the first time each is asked for.
    bool firstFallbackOfStreak() { return once(fallbackLogged_); }
    bool firstOpenErrorOfStreak() { return once(openErrorLogged_); }

private:
    void connect(const RigConnectionTarget& serial, double now, long long statusCount);
    void beginHandshake(Phase phase, double deadline, long long statusCount, double now);
    void endStreak();
    static bool once(bool& flag)
    {
        const bool first = !flag;
        flag = true;
        return first;
    }

    Phase phase_ = Phase::emulation;
    RigConnectionTarget target_ = RigConnectionTarget::mock();
    std::optional<RigConnectionTarget> lostTarget_;
    SerialReconnectPolicy policy_{SerialReconnectPolicy::defaultRetryInterval};
    double deadline_ = 0;
    double nextPingTime_ = 0;
    long long statusCountAtStart_ = 0;
    bool fallbackLogged_ = false;
    bool openErrorLogged_ = false;
};

}  // namespace varn
