// Decides when to try again to reach a physical rig after the link to it was given
// up: armed when the control engine falls back to the emulation, it answers on
// every engine tick whether a connection attempt is due, spacing attempts by a
// fixed interval and attempting only while the serial device is present.
// A value type with the clock passed in; the control engine keeps one in its state.
#pragma once

#include <algorithm>
#include <cmath>

namespace varn {

struct SerialReconnectPolicy {
    static constexpr double defaultRetryInterval = 5;

    double retryInterval = defaultRetryInterval;
    bool isArmed = false;
    // Attempts made since the policy was last armed from the disarmed state.
    int attemptCount = 0;
    double nextAttemptTime = 0;

    // Intervals below 0.1 s (or NaN) become 0.1 s.
    explicit SerialReconnectPolicy(double interval = defaultRetryInterval)
        : retryInterval(interval >= 0.1 ? interval : 0.1)
    {
    }

    // Arms the policy (the count restarts only when it was disarmed); the next
    // attempt is one interval from now, also when it was armed already.
    void arm(double now)
    {
        if (!isArmed) attemptCount = 0;
        isArmed = true;
        nextAttemptTime = now + retryInterval;
    }

    void disarm() { isArmed = false; }

    // Makes the next tick due, when armed.
    void retryNow()
    {
        if (isArmed) nextAttemptTime = 0;
    }

    // True when the caller should start one connection attempt now. A due slot with
    // the device absent is used up without an attempt.
    bool tick(bool deviceAvailable, double now)
    {
        if (!isArmed || std::isnan(now) || std::isnan(nextAttemptTime) || now < nextAttemptTime) return false;
        nextAttemptTime = now + retryInterval;
        if (!deviceAvailable) return false;
        ++attemptCount;
        return true;
    }
};

}  // namespace varn
