/*
 * Turns lead offset and subject velocity into two flags, recomputed on each update; only the last
 * direction and flip time carry over between calls.
 */
#include "core/control/LeadSideMonitor.hpp"

#include <cmath>

namespace varn {

void LeadSideMonitor::update(double t, double lead, double s)
{
    if (!(s > subjectEpsilon || s < -subjectEpsilon)) {
        isLeadEngaged = false;
        isOnCorrectSide = true;
        return;
    }
    const int sign = s > 0 ? 1 : -1;
    if (sign == -prevSubjectSign) lastSubjectFlipTime = t;
    prevSubjectSign = sign;

    if (std::abs(lead) > engageEpsilon) {
        isLeadEngaged = true;
        // With s = 0.2, an engaged lead of -0.1 is correct and +0.1 is not, except within the
        // grace after a flip.
        isOnCorrectSide = (t - lastSubjectFlipTime <= turnaroundGrace) || ((s > 0) != (lead > 0));
    } else {
        isLeadEngaged = false;
        isOnCorrectSide = true;
    }
}

void LeadSideMonitor::reset()
{
    prevSubjectSign = 0;
    lastSubjectFlipTime = -std::numeric_limits<double>::infinity();
    isLeadEngaged = false;
    isOnCorrectSide = true;
}

}  // namespace varn
