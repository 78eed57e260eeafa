// The optical and mechanical description the control loop works with: the horizontal
// field of view the image error refers to and the steps per degree of both axes. The
// operator model and the tuning simulator hold one and hand it to their control loops.
#pragma once

namespace varn {

struct Kinematics {
    double hfovDegrees = 50;
    double stepsPerDegree = 800;        // pan
    double tiltStepsPerDegree = 1564.44;

    static Kinematics defaults() { return {}; }

    // Normalised error (1 = half the field of view) to degrees and back.
    double errorToDegrees(double e) const { return e * (hfovDegrees * 0.5); }
    double degreesToError(double d) const { return hfovDegrees == 0 ? 0.0 : d / (hfovDegrees * 0.5); }
    // Pan axis.
    double degreesToSteps(double d) const { return d * stepsPerDegree; }
    double stepsToDegrees(double s) const { return stepsPerDegree == 0 ? 0.0 : s / stepsPerDegree; }

    friend bool operator==(const Kinematics&, const Kinematics&) = default;
};

}  // namespace varn
