// The tuning simulator's trim source: a pan trim in the trim band, nothing else.
#pragma once

#include "core/midi/MidiTrimSource.hpp"

namespace varn {

class MockMidiSource final : public MidiTrimSource {
public:
    explicit MockMidiSource(double panTrim = 0) : panTrim_(clampTrim(panTrim)) {}

    double panTrim() const override { return panTrim_; }
    double nudgePanTrim(double delta) override { return panTrim_ = clampTrim(panTrim_ + delta); }
    void setPanTrim(double value) override { panTrim_ = clampTrim(value); }
    void resetTrim() override { panTrim_ = 0; }

private:
    double panTrim_;
};

}  // namespace varn
