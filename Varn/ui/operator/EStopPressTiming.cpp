/*
 * Turns presses, releases and passing time into actions, using the role, the start of its quiet
 * period and the start of a counted press. press() opens a hold on a role that re-arms; release()
 * or advance() ends it, and a completed hold is cleared as it fires.
 */
#include "Varn/ui/operator/EStopPressTiming.hpp"

#include <algorithm>

namespace varn::ui {

void EStopPressTiming::setRole(Role role, double now)
{
    // Setting the same role again must neither restart the settling nor drop a hold.
    if (role == role_) return;
    role_ = role;
    quietSince_ = now;
    pressedAt_.reset();
}

bool EStopPressTiming::settling(double now) const
{
    return role_ != Role::armed && now - quietSince_ < settleSec;
}

EStopPressTiming::Action EStopPressTiming::press(double now)
{
    pressedAt_.reset();
    if (role_ == Role::armed) return Action::engage;
    if (settling(now)) {
        // A press ignored at 0.5 s moves the earliest counted press to 1.3 s.
        quietSince_ = now;
    } else {
        pressedAt_ = now;
    }
    return Action::none;
}

EStopPressTiming::Action EStopPressTiming::release(double now)
{
    const bool counted = pressedAt_.has_value();
    // A hold released before it completed resumes nothing.
    const Action held = advance(now);
    pressedAt_.reset();
    if (held != Action::none) return held;
    return counted && role_ == Role::latched ? Action::clear : Action::none;
}

EStopPressTiming::Action EStopPressTiming::advance(double now)
{
    if (role_ != Role::cleared || !pressedAt_ || now - *pressedAt_ < holdSec) return Action::none;
    pressedAt_.reset();
    return Action::resume;
}

std::optional<double> EStopPressTiming::holdProgress(double now) const
{
    if (role_ != Role::cleared || !pressedAt_) return std::nullopt;
    return std::clamp((now - *pressedAt_) / holdSec, 0.0, 1.0);
}

}  // namespace varn::ui
