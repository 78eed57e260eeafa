// The source of the operator's framing pan trim, kept inside the trim band ±0.4.
// Implemented by the operator model's trim source (which also holds the tilt bias) and
// by MockMidiSource in the tuning simulator. Unsynchronised: each instance is used on
// the main thread by its owning model.
#pragma once

#include <algorithm>

namespace varn {

class MidiTrimSource {
public:
    static constexpr double trimMin = -0.4;
    static constexpr double trimMax = 0.4;

    // Raises a value below the band to its floor, then lowers one above it to its ceiling.
    static double clampTrim(double value) { return std::min(std::max(value, trimMin), trimMax); }

    virtual ~MidiTrimSource() = default;

    virtual double panTrim() const = 0;
    // Returns the stored (clamped) trim.
    virtual double nudgePanTrim(double delta) = 0;
    virtual void setPanTrim(double value) = 0;
    virtual void resetTrim() = 0;
};

}  // namespace varn
