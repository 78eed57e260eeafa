/*
 * Remembers the last non-zero direction of subject and command, and records sign changes of the
 * command as time-stamped reversals. Each update handles the subject first, so a turnaround in the
 * same call already excuses the command.
 */
#include "core/control/JitterDetector.hpp"

#include <algorithm>

namespace varn {

void JitterDetector::update(double t, double c, double s)
{
    int subjectSign = 0;
    if (s > subjectDeadband) subjectSign = 1;
    else if (s < -subjectDeadband) subjectSign = -1;
    if (subjectSign != 0) {
        // A pause inside the deadband keeps the previous sign, so right, still, left counts as a
        // flip; the initial 0 never does.
        if (subjectSign == -prevSubjectSign) {
            lastSubjectFlipTime = t;
            // The command reversal that anticipated this turnaround followed the subject.
            for (auto it = reversalTimes.rbegin(); it != reversalTimes.rend(); ++it) {
                if (t - turnaroundGrace <= *it && *it <= t) {
                    // base() points one past the element, hence std::next. A flip forgives only
                    // the latest reversal in range.
                    reversalTimes.erase(std::next(it).base());
                    break;
                }
            }
        }
        prevSubjectSign = subjectSign;
    }

    int commandSign = 0;
    if (c > commandDeadband) commandSign = 1;
    else if (c < -commandDeadband) commandSign = -1;
    if (commandSign != 0) {
        if (commandSign == -prevCommandSign && !(t - lastSubjectFlipTime <= turnaroundGrace)) reversalTimes.push_back(t);
        prevCommandSign = commandSign;
    }

    const double cutoff = t - std::max(0.0, window);
    std::erase_if(reversalTimes, [cutoff](double r) { return r < cutoff; });
}

void JitterDetector::reset()
{
    prevCommandSign = 0;
    prevSubjectSign = 0;
    lastSubjectFlipTime = -std::numeric_limits<double>::infinity();
    reversalTimes.clear();
}

}  // namespace varn
