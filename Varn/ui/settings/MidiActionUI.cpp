/*
 * Supplies a fixed, ordered table that pairs MIDI actions with display labels, and looks labels up
 * in it. all() builds the table on first use, and labelFor() searches it from the front, falling
 * back to the action's own name.
 */
#include "Varn/ui/settings/MidiActionUI.hpp"

namespace varn::ui {

const std::vector<MidiActionUI>& MidiActionUI::all()
{
    // A function-local static is initialised once, even with concurrent first calls, and the
    // returned reference stays valid until the program exits.
    static const std::vector<MidiActionUI> entries = [] {
        using K = MidiAction::Kind;
        std::vector<MidiActionUI> list = {
            {K::panRigJog, "Pan jog (rig)"},
            {K::tiltRigJog, "Tilt jog (rig)"},
            {K::panTrimJog, "Pan trim (framing)"},
            {K::tiltTrimJog, "Tilt trim (framing)"},
            {K::panDialModeToggle, "Pan dial mode"},
            {K::tiltDialModeToggle, "Tilt dial mode"},
            {K::recenterTrim, "Re-center"},
        };
        // Labels count from 1, slot indices from 0.
        for (int slot = 0; slot < 4; ++slot)
            list.push_back({MidiAction::storeSlot(slot), QStringLiteral("Store %1").arg(slot + 1)});
        // A second loop keeps the four store entries together ahead of the four recall entries:
        // indices 7 to 10, then 11 to 14.
        for (int slot = 0; slot < 4; ++slot)
            list.push_back({MidiAction::recallSlot(slot), QStringLiteral("Recall %1").arg(slot + 1)});
        list.push_back({K::eStop, "E-STOP"});
        list.push_back({K::trackToggle, "Track"});
        return list;
    }();
    return entries;
}

QString MidiActionUI::labelFor(const MidiAction& action)
{
    for (const auto& entry : all())
        if (entry.action == action) return entry.label;
    // Converted with an explicit length, so the name needs no terminating zero.
    const auto name = action.name();
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

}  // namespace varn::ui
