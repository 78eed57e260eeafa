// Integrates the pan velocity command into the virtual heading (the crop window's pan
// offset) within a symmetric limit, and reports when the limit stopped it. The control
// engine writes the limit every tick: effectively unbounded while a physical rig is
// driven, the crop's pan travel in virtual mode.
#pragma once

namespace varn {

class HeadingIntegrator {
public:
    // The limit becomes max(0, limitDeg) and the heading is clamped into it.
    explicit HeadingIntegrator(double headingDeg = 0, double limitDeg = 0);

    double headingDeg() const { return headingDeg_; }
    double limitDeg() const { return limitDeg_; }
    // The last integration step wanted to go beyond the limit.
    bool atLimit() const { return atLimit_; }

    // Stores max(0, limitDeg) and re-clamps the heading; atLimit is left alone.
    void setLimitDeg(double limitDeg);

    // heading += velocity x dt, clamped; a dt that is not positive, or a velocity or dt
    // that is not finite, changes nothing. Returns the new heading.
    double integrate(double velocityDegPerSec, double dt);

    // Heading set (clamped), atLimit cleared.
    void reset(double headingDeg);

    friend bool operator==(const HeadingIntegrator&, const HeadingIntegrator&) = default;

private:
    double clampHeading(double h) const;

    double headingDeg_ = 0;
    double limitDeg_ = 0;
    bool atLimit_ = false;
};

}  // namespace varn
