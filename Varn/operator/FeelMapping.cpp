/*
 * Computes a complete parameter set from the operator's inputs without keeping any state. map
 * starts from the current parameters, overwrites those derived from the sliders through curve,
 * then lets the physical-rig branch replace some of them, so the order of assignments matters.
 */
#include "Varn/operator/FeelMapping.hpp"

#include "core/tracking/StillnessZone.hpp"

#include <algorithm>
#include <cmath>

namespace varn::FeelMapping {

namespace {

// NaN is handled first because std::clamp would pass it through.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

double curve(double x, double a, double b, double c)
{
    if (!(x > 0)) return a;  // also a NaN
    if (x > 1) return c;
    // With a = 2.5 and b = 1.36, x = 0.25 gives 2.5 - 0.57 = 1.93.
    if (x <= 0.5) return a + 2 * x * (b - a);
    return b + 2 * (x - 0.5) * (c - b);
}

FeelResult map(const FeelInputs& in, const ControlParams& current)
{
    const double s = in.smoothness;
    const double r = in.responsiveness;
    const double lead = clamp01(in.leadRoom);

    FeelResult out;
    ControlParams& p = out.params;
    p = current;

    // Smoother and stillness from smoothness.
    out.smoother = {curve(s, 2.5, 1.36, 0.6), curve(s, 0.1, 0.064, 0.04)};
    const double sliderDeadband = curve(s, 0.035, 0.086, 0.12);
    p.deadbandEnter = sliderDeadband;
    p.deadbandExit = 0.66 * sliderDeadband;

    // Filtering, shaping and the soft landing from smoothness.
    p.filterTau = curve(s, 0.06, 0.168, 0.24);
    p.responseExponent = curve(s, 1.2, 1.86, 2.3);
    p.kD = curve(s, 0.3, 0.48, 0.6);
    // Built on the slider's deadband, and stays so on the physical rig, where deadZone replaces
    // the deadband itself below.
    p.softLandingError = sliderDeadband + curve(s, 0.04, 0.088, 0.12);
    p.softLandingDecelFloor = curve(s, 0.3, 0.192, 0.12);

    p.leadRoomEnabled = in.leadRoom > 0.001;
    p.leadRoomMax = 0.45 * lead;
    p.feedForwardEnabled = in.usingPhysicalRig;

    if (in.usingPhysicalRig) {
        p.feedForwardGain = clamp01(in.ffGain);
        p.leadSmoothingTau = in.ffSmoothingTau;
        p.leadVelThreshold = in.ffGate;
        p.feedForwardReleaseTau = in.ffReleaseTau;
        p.deadbandEnter = in.deadZone;
        p.deadbandExit = 0.66 * in.deadZone;
        // A posSmooth of 0.6 gives 1.36 and 0.064, the same pair as a smoothness of 0.5.
        const double pos = clamp01(in.posSmooth);
        out.smoother = {2.5 - 1.9 * pos, 0.1 - 0.06 * pos};

        SmoothTrackerFeel st;
        st.smQ = curve(s, 12, 6, 2);
        const double m = StillnessZone::clampMultiplier(StillnessZone::multiplier(in.stillnessZone));
        st.smDbEnterDeg = curve(s, 0.15, 0.9, 1.4) * m;
        // The points are two thirds of the enter curve's, so exit stays below enter at every
        // slider position.
        st.smDbExitDeg = curve(s, 0.1, 0.6, 0.6 + 1.0 / 3.0) * m;
        st.smFn = curve(r, 0.3, 0.5, 0.8);
        st.smLeadRoomMax = 0.45 * lead;
        out.smoothTracker = st;
    } else {
        const ControlParams defaults = ControlParams::defaults();
        p.feedForwardGain = defaults.feedForwardGain;
        p.leadSmoothingTau = defaults.leadSmoothingTau;
        p.leadVelThreshold = defaults.leadVelThreshold;
        p.feedForwardReleaseTau = 0;
    }

    // Speed from responsiveness. The slow end never exceeds the rig's own slew limit.
    const double slew = in.panMaxSlewDegPerSec;
    // The minimums keep the curve within a slow rig's limit: a slew of 6 gives 6 throughout, a
    // slew of 25 gives 8, 23.6 and 25.
    p.vMax = curve(r, std::min(8.0, slew), std::min(slew, 23.6), slew);
    p.aMax = curve(r, 20, 65.88, 70);

    p.panTrim = in.framingBias;
    return out;
}

}  // namespace varn::FeelMapping
