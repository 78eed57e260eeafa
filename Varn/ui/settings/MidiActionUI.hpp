// The operator actions the MIDI settings offer for learning, with the labels the pane shows,
// in the order shown: the rig jogs, the framing trims, the dial modes, re-centre, four
// store and four recall slots, the emergency stop and the tracking toggle.
#pragma once

#include "core/midi/MidiAction.hpp"

#include <QString>

#include <vector>

namespace varn::ui {

struct MidiActionUI {
    MidiAction action;
    QString label;

    // The 17 entries, built once.
    static const std::vector<MidiActionUI>& all();
    // The label of the first entry with `action`; an action not listed shows its case name.
    static QString labelFor(const MidiAction& action);
};

}  // namespace varn::ui
