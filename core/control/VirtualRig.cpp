/*
 * Works out how far a crop window can move inside a wider camera frame and converts positions
 * between the two. Both the observation mapping and the window rectangle clamp offsets to that
 * travel, so an offset past the limit gives the same result as the limit itself. The methods
 * change no state.
 */
#include "core/control/VirtualRig.hpp"

#include <algorithm>

namespace varn {

namespace {

// Half the spare angle, since the window moves both ways from the centre: 60 and 28 give 16
// degrees each side. A crop at least as wide as the camera leaves 0.
double travelOf(double cam, double crop)
{
    return std::max(0.0, (cam - crop) * 0.5);
}

// travel is never negative, so the range is never reversed.
double clampToTravel(double v, double travel)
{
    return std::min(std::max(v, -travel), travel);
}

double cropCoordinate(double centre, double cam, double crop, double offsetDeg)
{
    const double travel = travelOf(cam, crop);
    const double offset = clampToTravel(offsetDeg, travel);
    double angle = (centre - 0.5) * cam - offset;
    // A window at the end of its travel reports no error in the direction it cannot follow.
    if ((offset >= travel - 1e-9 && angle > 0) || (angle < 0 && offset <= -(travel - 1e-9))) angle = 0;
    // With 60 and 28 degrees, centre 0.75 and offset 10 give angle 15 - 10 = 5, error 5 / 14 =
    // 0.357 and coordinate 0.679. The 1e-9 floor avoids dividing by a zero crop.
    const double error = std::min(std::max(angle / std::max(1e-9, crop * 0.5), -1.2), 1.2);
    return error * 0.5 + 0.5;
}

}  // namespace

double VirtualRig::panTravelDeg() const
{
    return travelOf(camHFOV, cropFOV);
}

double VirtualRig::tiltTravelDeg() const
{
    return travelOf(camVFOV, cropVFOV);
}

double VirtualRig::clampPanOffset(double offsetDeg) const
{
    return clampToTravel(offsetDeg, panTravelDeg());
}

double VirtualRig::clampTiltOffset(double offsetDeg) const
{
    return clampToTravel(offsetDeg, tiltTravelDeg());
}

SubjectObservation VirtualRig::cropObservation(const SubjectObservation& obs, double panOffsetDeg,
                                               double tiltOffsetDeg) const
{
    SubjectObservation out = obs;
    out.centerX = cropCoordinate(obs.centerX, camHFOV, cropFOV, panOffsetDeg);
    out.centerY = cropCoordinate(obs.centerY, camVFOV, cropVFOV, tiltOffsetDeg);
    out.headX.reset();
    out.headY.reset();
    out.headHeight.reset();
    return out;
}

VirtualRig::Rect VirtualRig::cropRect(double panOffsetDeg, double tiltOffsetDeg) const
{
    const double width = camHFOV > 0 ? std::min(std::max(cropFOV / camHFOV, 0.0), 1.0) : 1.0;
    const double height = camVFOV > 0 ? std::min(std::max(cropVFOV / camVFOV, 0.0), 1.0) : 1.0;
    const double cx = camHFOV > 0 ? 0.5 + clampPanOffset(panOffsetDeg) / camHFOV : 0.5;
    const double cy = camVFOV > 0 ? 0.5 + clampTiltOffset(tiltOffsetDeg) / camVFOV : 0.5;
    Rect r;
    r.width = width;
    r.height = height;
    // With the default angles, a pan offset of 16 gives width 0.467, cx 0.767 and x 0.533, so the
    // right edge just meets 1.
    r.x = std::min(1.0 - width, std::max(0.0, cx - width / 2));
    r.y = std::min(1.0 - height, std::max(0.0, cy - height / 2));
    return r;
}

VirtualRig::Point VirtualRig::frameToCropPoint(Point p, double panOffsetDeg, double tiltOffsetDeg) const
{
    const Rect r = cropRect(panOffsetDeg, tiltOffsetDeg);
    // Points outside the window come out below 0 or above 1; an axis of zero size keeps the frame
    // coordinate.
    Point out = p;
    if (r.width > 0) out.x = (p.x - r.x) / r.width;
    if (r.height > 0) out.y = (p.y - r.y) / r.height;
    return out;
}

}  // namespace varn
