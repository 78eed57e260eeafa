// One measurement of the tracked subject in the camera image, in top-left normalised
// space (x to the right, y downward, 0 and 1 at the frame edges). Perception produces it,
// the observation smoother and the virtual rig crop transform it, the control loop
// consumes it. A plain value, used on whichever thread holds it.
#pragma once

#include <optional>

namespace varn {

struct SubjectObservation {
    double centerX = 0.5;
    double centerY = 0.5;
    double width = 0;        // fraction of the frame width
    double height = 0;       // fraction of the frame height
    double confidence = 1.0; // 0...1
    bool locked = true;      // a subject is locked and the centre is a real measurement
    double timestamp = 0;    // seconds, on the clock of the frame it came from
    std::optional<double> headX;      // absent when no head estimate exists
    std::optional<double> headY;      // absent with headX
    std::optional<double> headHeight; // may be absent while the head point is present

    // The observation every control loop starts from: a locked subject at the frame centre.
    static SubjectObservation centered() { return {}; }

    // Normalised framing error: -1 at the left (top) edge, 0 at the centre, +1 at the right (bottom).
    double errorX() const { return (centerX - 0.5) * 2.0; }
    double errorY() const { return (centerY - 0.5) * 2.0; }

    friend bool operator==(const SubjectObservation&, const SubjectObservation&) = default;
};

}  // namespace varn
