// When a press on the emergency-stop button counts. The one button changes role under the
// pointer (E-STOP, then Clear E-STOP, then Resume rig) as soon as the rig reports each step, so
// a panicked double or triple press would otherwise walk it from the stop to a re-armed rig.
// The stop counts at once, on the press, whenever it is pressed. A role that re-arms takes
// only a press that began at least `settleSec` after the role appeared and after the last
// press it ignored, so a run of presses is ignored to its end however long it lasts: Clear
// acts on the release of a press it takes, Resume only once that press has been held for
// `holdSec` (a click, however quick or repeated, never resumes). A press counts for the role
// shown when it began; a role change cancels it. A plain value on the main thread, owned by
// the emergency-stop control; times are the control's clock in seconds.
#pragma once

#include <limits>
#include <optional>

namespace varn::ui {

class EStopPressTiming {
public:
    enum class Role { armed, latched, cleared };
    enum class Action { none, engage, clear, resume };

    static constexpr double settleSec = 0.8;
    static constexpr double holdSec = 1.0;

    Role role() const { return role_; }
    // The role shown from `now` on; a press in progress is dropped.
    void setRole(Role role, double now);

    Action press(double now);
    Action release(double now);
    // While a counted press is held: Resume once it was held for `holdSec`.
    Action advance(double now);

    // The role still ignores presses (it appeared, or ignored one, less than `settleSec` ago).
    bool settling(double now) const;
    // How far a counted hold on Resume has come, 0...1; none without one.
    std::optional<double> holdProgress(double now) const;
    // Something will change by itself as time passes: the settling ends or a hold completes.
    bool waiting(double now) const { return settling(now) || holdProgress(now).has_value(); }

private:
    Role role_ = Role::armed;
    // When the role appeared or last ignored a press; a role shown from the start has
    // nothing to settle from.
    double quietSince_ = -std::numeric_limits<double>::infinity();
    std::optional<double> pressedAt_;  // a press that counts, in the current role
};

}  // namespace varn::ui
