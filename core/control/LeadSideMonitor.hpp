// Tells the tuning simulator whether the lead offset is engaged and sits on the correct
// side of a moving subject: opposite to its motion, as the control law places it.
#pragma once

#include <limits>

namespace varn {

struct LeadSideMonitor {
    double engageEpsilon;    // lead magnitude above which the lead counts as engaged
    double subjectEpsilon;   // subject speed below which the subject counts as still
    double turnaroundGrace;  // seconds after a subject turnaround in which either side is correct
    int prevSubjectSign = 0;
    double lastSubjectFlipTime = -std::numeric_limits<double>::infinity();
    bool isLeadEngaged = false;
    bool isOnCorrectSide = true;

    LeadSideMonitor(double engageEpsilonValue, double subjectEpsilonValue, double graceSec)
        : engageEpsilon(engageEpsilonValue), subjectEpsilon(subjectEpsilonValue), turnaroundGrace(graceSec)
    {
    }

    void update(double time, double leadOffset, double subjectVelocity);
    void reset();
};

}  // namespace varn
