// The "virtual rig": no motor moves; the camera sees a wide frame and the system pans
// and tilts by moving a smaller crop window inside it. Offsets are the crop window's
// centre relative to the frame centre, in degrees. The control engine clamps the
// virtual tilt with it, re-expresses the observation relative to the window and
// publishes the window's rectangle for the preview.
#pragma once

#include "core/control/SubjectObservation.hpp"

namespace varn {

struct VirtualRig {
    double camHFOV = 60;   // full camera frame, horizontal
    double camVFOV = 34;   // full camera frame, vertical
    double cropFOV = 28;   // crop window, horizontal
    double cropVFOV = 17;  // crop window, vertical

    // A rectangle or point as fractions of the camera frame, top-left space.
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 1;
        double height = 1;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };

    static VirtualRig defaults() { return {}; }

    double panTravelDeg() const;
    double tiltTravelDeg() const;
    double clampPanOffset(double offsetDeg) const;
    double clampTiltOffset(double offsetDeg) const;
    double panAngleForImageX(double x) const { return (x - 0.5) * camHFOV; }
    double tiltAngleForImageY(double y) const { return (y - 0.5) * camVFOV; }

    // The observation relative to the crop window: centre mapped into the window (within
    // -0.1...1.1), no error reported in a direction the window can no longer follow, head
    // fields dropped; every other field copied.
    SubjectObservation cropObservation(const SubjectObservation& obs, double panOffsetDeg, double tiltOffsetDeg) const;
    // The crop window as fractions of the camera frame.
    Rect cropRect(double panOffsetDeg, double tiltOffsetDeg) const;
    // A frame point in the crop window's coordinates.
    Point frameToCropPoint(Point framePoint, double panOffsetDeg, double tiltOffsetDeg) const;

    friend bool operator==(const VirtualRig&, const VirtualRig&) = default;
};

}  // namespace varn
