// The operator model's trim source: the framing pan trim (kept in the trim band) and
// the tilt bias, which the operator model reads and writes directly. One per operator
// model, used on the main thread only.
#pragma once

#include "core/midi/MidiTrimSource.hpp"

namespace varn {

class CoreMIDITrimSource final : public MidiTrimSource {
public:
    double panTrim() const override { return panTrim_; }
    double nudgePanTrim(double delta) override { return panTrim_ = clampTrim(panTrim_ + delta); }
    void setPanTrim(double value) override { panTrim_ = clampTrim(value); }
    void resetTrim() override
    {
        panTrim_ = 0;
        tiltBias = 0;
    }

    // Not clamped here: the operator model keeps it in the band itself.
    double tiltBias = 0;

private:
    double panTrim_ = 0;
};

}  // namespace varn
