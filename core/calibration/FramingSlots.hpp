// Saved framings: where the rig pointed and how the subject sat in the frame, in one to
// eight numbered slots that the operator fills, relabels, clears, adds and removes.
// Plain values without I/O; the operator model persists them as JSON under
// "operator.framingSlots", the tuning simulator keeps its own set.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace varn {

struct FramingMemory {
    static constexpr double kTrimLimit = 0.4;
    static constexpr double kTiltLimitDeg = 20;

    // Clamps panTrim, tiltDeg and tiltTrim into range (a NaN passes through unchanged).
    FramingMemory(double headingDeg, double panTrim, double tiltDeg, double tiltTrim,
                  std::optional<std::string> label = std::nullopt);

    double headingDeg = 0;
    double panTrim = 0;
    double tiltDeg = 0;
    double tiltTrim = 0;
    std::optional<std::string> label;

    bool isFinite() const;

    // "label" is written only when present.
    nlohmann::json toJson() const;
    // Requires "headingDeg" and "panTrim"; missing tilt values read as 0. Wrong types and
    // non-finite numbers fail the decode.
    static std::optional<FramingMemory> fromJson(const nlohmann::json& j, std::string* error = nullptr);

    bool operator==(const FramingMemory&) const = default;
};

class FramingSlots {
public:
    static constexpr int kMinSlots = 1;
    static constexpr int kMaxSlots = 8;

    // `count` clamped to 1 ... 8, every slot empty.
    explicit FramingSlots(int count = 4);

    int count() const { return int(slots_.size()); }
    bool isValidIndex(int index) const { return index >= 0 && index < count(); }
    bool isOccupied(int index) const { return isValidIndex(index) && slots_[size_t(index)].has_value(); }
    std::optional<FramingMemory> memoryAt(int index) const;

    // Stores a framing, keeping the slot's label. An invalid index or a non-finite value
    // changes nothing and answers false.
    bool store(double headingDeg, double panTrim, double tiltDeg, double tiltTrim, int index);
    void clearSlot(int index);
    std::optional<std::string> labelAt(int index) const;
    // Trims white space; an absent or blank text clears the label. Empty slots are left alone.
    void setLabel(const std::optional<std::string>& text, int index);
    std::vector<int> occupiedIndices() const;

    bool canAddSlot() const { return count() < kMaxSlots; }
    bool canRemoveSlot() const { return count() > kMinSlots; }
    bool addSlot();
    bool removeSlot(int index);

    const std::vector<std::optional<FramingMemory>>& slots() const { return slots_; }

    nlohmann::json toJson() const;
    // Requires "slots". The stored number of slots is kept (an empty list stays empty),
    // except that slots beyond the eighth are not read.
    static std::optional<FramingSlots> fromJson(const nlohmann::json& j, std::string* error = nullptr);

    bool operator==(const FramingSlots&) const = default;

private:
    std::vector<std::optional<FramingMemory>> slots_;
};

// A decision rule of the framing area: whether a hold may continue given an optional
// gate value and two signed quantities.
namespace FramingHoldGate {
constexpr double deadBand = 0.03;
constexpr double gateLimit = 0.1;
bool allowsHold(std::optional<double> gate, double a, double b);
}  // namespace FramingHoldGate

}  // namespace varn
