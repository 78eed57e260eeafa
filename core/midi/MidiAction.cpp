/*
 * Converts action kinds to their stored names and back through one table.
 */
#include "core/midi/MidiAction.hpp"

#include <array>

namespace varn {

namespace {
// Indexed by Kind's numeric value, so a new kind needs its name at the same position and kindCount
// raised.
constexpr std::array<std::string_view, MidiAction::kindCount> kNames = {
    "panTrimJog", "tiltTrimJog", "panRigJog",   "tiltRigJog",        "recenterTrim",      "storeSlot",
    "recallSlot", "eStop",       "trackToggle", "panDialModeToggle", "tiltDialModeToggle",
};
}  // namespace

std::string_view MidiAction::name(Kind k)
{
    return kNames[size_t(k)];
}

std::optional<MidiAction::Kind> MidiAction::kindNamed(std::string_view name)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return Kind(i);
    }
    return std::nullopt;
}

std::string MidiAction::printed() const
{
    std::string out(name());
    if (hasSlot()) out += "(" + std::to_string(slot) + ")";
    return out;
}

}  // namespace varn
