#include "core/control/HeadingIntegrator.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

HeadingIntegrator::HeadingIntegrator(double headingDeg, double limitDeg) : limitDeg_(std::max(0.0, limitDeg))
{
    headingDeg_ = clampHeading(headingDeg);
}

double HeadingIntegrator::clampHeading(double h) const
{
    return std::min(std::max(h, -limitDeg_), limitDeg_);
}

void HeadingIntegrator::setLimitDeg(double limitDeg)
{
    limitDeg_ = std::max(0.0, limitDeg);
    headingDeg_ = clampHeading(headingDeg_);
}

double HeadingIntegrator::integrate(double velocityDegPerSec, double dt)
{
    // A step that is not finite would leave the heading NaN for good (or slam it to the
    // limit): it is ignored like a step without time.
    if (!(dt > 0) || !std::isfinite(dt) || !std::isfinite(velocityDegPerSec)) return headingDeg_;
    const double raw = headingDeg_ + velocityDegPerSec * dt;
    atLimit_ = std::abs(raw) > limitDeg_ + 1e-9;
    headingDeg_ = clampHeading(raw);
    return headingDeg_;
}

void HeadingIntegrator::reset(double headingDeg)
{
    headingDeg_ = clampHeading(headingDeg);
    atLimit_ = false;
}

}  // namespace varn
