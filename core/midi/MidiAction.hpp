// The eleven operator actions a MIDI control can be bound to. The four jog actions
// carry a detent stream; the rest are triggers. The slot actions carry a 0-based slot
// index that the map does not range-check (the operator model owns the slots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct MidiAction {
    // Declaration order is significant: it feeds the hash.
    enum class Kind : uint8_t {
        panTrimJog,
        tiltTrimJog,
        panRigJog,
        tiltRigJog,
        recenterTrim,
        storeSlot,
        recallSlot,
        eStop,
        trackToggle,
        panDialModeToggle,
        tiltDialModeToggle,
    };
    static constexpr int kindCount = 11;

    Kind kind = Kind::eStop;
    int64_t slot = 0;  // only meaningful for storeSlot and recallSlot; 0 otherwise

    MidiAction() = default;
    MidiAction(Kind k, int64_t slotIndex = 0) : kind(k), slot(hasSlot(k) ? slotIndex : 0) {}  // NOLINT: implicit by design

    static MidiAction storeSlot(int64_t index) { return {Kind::storeSlot, index}; }
    static MidiAction recallSlot(int64_t index) { return {Kind::recallSlot, index}; }

    static bool hasSlot(Kind k) { return k == Kind::storeSlot || k == Kind::recallSlot; }
    bool hasSlot() const { return hasSlot(kind); }
    bool isJog() const
    {
        return kind == Kind::panTrimJog || kind == Kind::tiltTrimJog || kind == Kind::panRigJog ||
               kind == Kind::tiltRigJog;
    }

    bool operator==(const MidiAction&) const = default;

    // The case name as stored in JSON ("panRigJog", "recallSlot").
    static std::string_view name(Kind k);
    std::string_view name() const { return name(kind); }
    static std::optional<Kind> kindNamed(std::string_view name);
    // The case name, with the slot index in parentheses for slot actions: "storeSlot(0)".
    std::string printed() const;
};

}  // namespace varn

template <>
struct std::hash<varn::MidiAction> {
    size_t operator()(const varn::MidiAction& a) const noexcept
    {
        size_t h = std::hash<int>()(int(a.kind));
        if (a.hasSlot()) h ^= std::hash<int64_t>()(a.slot) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
