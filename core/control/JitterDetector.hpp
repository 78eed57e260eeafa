// Counts direction reversals of the camera command that the subject did not cause
// (oscillation), for the tuning simulator's scorecard. A reversal right after, or
// shortly before, a subject turnaround is forgiven. Times are seconds, non-decreasing.
#pragma once

#include <deque>
#include <limits>

namespace varn {

// The simulator rewrites `window` and `commandDeadband` on every scoring step.
struct JitterDetector {
    double window;           // seconds of reversals kept
    double commandDeadband;  // command speed below which the command has no direction
    double subjectDeadband;  // subject speed below which the subject has no direction
    double turnaroundGrace;  // seconds around a subject turnaround in which reversals are forgiven
    int prevCommandSign = 0;
    int prevSubjectSign = 0;
    double lastSubjectFlipTime = -std::numeric_limits<double>::infinity();
    std::deque<double> reversalTimes;  // oldest first

    JitterDetector(double windowSec, double commandDeadbandValue, double subjectDeadbandValue, double graceSec)
        : window(windowSec), commandDeadband(commandDeadbandValue), subjectDeadband(subjectDeadbandValue),
          turnaroundGrace(graceSec)
    {
    }

    void update(double time, double commandVelocity, double subjectVelocity);
    std::size_t reversalCount() const { return reversalTimes.size(); }
    void reset();
};

}  // namespace varn
