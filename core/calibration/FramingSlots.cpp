/*
 * Holds saved framings in a vector whose positions are the slot numbers, an empty optional marking
 * an empty slot. The FramingMemory constructor clamps its values, and both store() and the JSON
 * decode then ask isFinite() before they keep the result. Index-taking methods check the index
 * first, so a bad one changes nothing and yields false or an absent value. The hold rule at the
 * end is independent of the slots.
 */
#include "core/calibration/FramingSlots.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Clamps into [-limit, limit]; NaN passes through.
double clampKeepingNaN(double v, double limit)
{
    // A NaN is kept so that isFinite() can reject the framing later. An infinity is clamped like
    // any large number: with a limit of 0.4 it becomes 0.4.
    if (std::isnan(v)) return v;
    return std::min(std::max(v, -limit), limit);
}

std::string trimmed(const std::string& s)
{
    const char* space = " \t\n\r\v\f";
    const size_t begin = s.find_first_not_of(space);
    // Blank text must leave here, because substr() throws when its start is npos.
    if (begin == std::string::npos) return {};
    const size_t end = s.find_last_not_of(space);
    return s.substr(begin, end - begin + 1);
}

}  // namespace

FramingMemory::FramingMemory(double headingDeg_, double panTrim_, double tiltDeg_, double tiltTrim_,
                             std::optional<std::string> label_)
    : headingDeg(headingDeg_),
      panTrim(clampKeepingNaN(panTrim_, kTrimLimit)),
      tiltDeg(clampKeepingNaN(tiltDeg_, kTiltLimitDeg)),
      tiltTrim(clampKeepingNaN(tiltTrim_, kTrimLimit)),
      label(std::move(label_))
{
}

bool FramingMemory::isFinite() const
{
    return std::isfinite(headingDeg) && std::isfinite(panTrim) && std::isfinite(tiltDeg) && std::isfinite(tiltTrim);
}

nlohmann::json FramingMemory::toJson() const
{
    nlohmann::json j{{"headingDeg", headingDeg}, {"panTrim", panTrim}, {"tiltDeg", tiltDeg}, {"tiltTrim", tiltTrim}};
    if (label) j["label"] = *label;
    return j;
}

std::optional<FramingMemory> FramingMemory::fromJson(const nlohmann::json& j, std::string* error)
{
    if (!j.is_object()) {
        if (error) *error = "framing is not a JSON object";
        return std::nullopt;
    }
    double heading = 0, panTrim = 0, tiltDeg = 0, tiltTrim = 0;
    std::optional<std::string> label;
    json::ObjectReader r(j);
    r.required("headingDeg", heading)
        .required("panTrim", panTrim)
        .optional("tiltDeg", tiltDeg)
        .optional("tiltTrim", tiltTrim)
        .optional("label", label);
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    FramingMemory memory(heading, panTrim, tiltDeg, tiltTrim, std::move(label));
    if (!memory.isFinite()) {
        if (error) *error = "framing holds a non-finite number";
        return std::nullopt;
    }
    return memory;
}

FramingSlots::FramingSlots(int count) : slots_(size_t(std::clamp(count, kMinSlots, kMaxSlots))) {}

std::optional<FramingMemory> FramingSlots::memoryAt(int index) const
{
    if (!isValidIndex(index)) return std::nullopt;
    return slots_[size_t(index)];
}

bool FramingSlots::store(double headingDeg, double panTrim, double tiltDeg, double tiltTrim, int index)
{
    if (!isValidIndex(index)) return false;
    FramingMemory memory(headingDeg, panTrim, tiltDeg, tiltTrim);
    // A NaN would make the slot unrecallable and its JSON unwritable.
    if (!memory.isFinite()) return false;
    auto& slot = slots_[size_t(index)];
    // The new framing was built without a label, so the old one is copied over before the slot is
    // overwritten.
    if (slot) memory.label = slot->label;
    slot = std::move(memory);
    return true;
}

void FramingSlots::clearSlot(int index)
{
    if (isValidIndex(index)) slots_[size_t(index)].reset();
}

std::optional<std::string> FramingSlots::labelAt(int index) const
{
    // An occupied slot without a label also answers with an absent value, so callers can't tell it
    // from an empty slot by this method.
    if (!isOccupied(index)) return std::nullopt;
    return slots_[size_t(index)]->label;
}

void FramingSlots::setLabel(const std::optional<std::string>& text, int index)
{
    if (!isOccupied(index)) return;
    auto& slot = *slots_[size_t(index)];
    if (!text) {
        slot.label.reset();
        return;
    }
    std::string t = trimmed(*text);
    if (t.empty()) slot.label.reset();
    else slot.label = std::move(t);
}

std::vector<int> FramingSlots::occupiedIndices() const
{
    std::vector<int> indices;
    for (int i = 0; i < count(); ++i)
        if (slots_[size_t(i)]) indices.push_back(i);
    return indices;
}

bool FramingSlots::addSlot()
{
    if (!canAddSlot()) return false;
    slots_.emplace_back();
    return true;
}

bool FramingSlots::removeSlot(int index)
{
    if (!isValidIndex(index) || !canRemoveSlot()) return false;
    // Later slots move down by one, labels included: removing index 1 of four turns the old slot 2
    // into slot 1. Indices a caller kept from before may then mean another slot.
    slots_.erase(slots_.begin() + index);
    return true;
}

nlohmann::json FramingSlots::toJson() const
{
    nlohmann::json array = nlohmann::json::array();
    // Empty slots are written as null rather than left out, so that the others keep their numbers
    // when read back.
    for (const auto& slot : slots_) array.push_back(slot ? slot->toJson() : nlohmann::json(nullptr));
    return nlohmann::json{{"slots", std::move(array)}};
}

std::optional<FramingSlots> FramingSlots::fromJson(const nlohmann::json& j, std::string* error)
{
    // The object and key tests come before at(), which throws on a missing key. The pointer refers
    // into j, so the list isn't copied.
    const nlohmann::json* array = j.is_object() && j.contains("slots") ? &j.at("slots") : nullptr;
    if (!array || !array->is_array()) {
        if (error) *error = "\"slots\" is missing or not a list";
        return std::nullopt;
    }
    FramingSlots result;
    // The default constructor makes four empty slots; without clearing them the stored ones would
    // be appended behind.
    result.slots_.clear();
    for (const auto& element : *array) {
        // The limit is tested before the element is decoded, so a malformed ninth entry doesn't
        // fail the list.
        if (result.slots_.size() == size_t(kMaxSlots)) break;
        if (element.is_null()) {
            result.slots_.emplace_back();
            continue;
        }
        auto memory = FramingMemory::fromJson(element, error);
        // One bad framing among the first eight fails the whole decode, with the reason already in
        // error.
        if (!memory) return std::nullopt;
        result.slots_.emplace_back(std::move(*memory));
    }
    return result;
}

bool FramingHoldGate::allowsHold(std::optional<double> gate, double a, double b)
{
    // An absent gate doesn't block the hold, and neither does one exactly at the limit.
    if (gate && *gate > gateLimit) return false;
    // Within the dead band the sign of b is ignored: b = -0.02 allows the hold whatever a is.
    if (std::abs(b) < deadBand) return true;
    // Outside the band the two must not have opposite signs: a = 0.2 with b = -0.05 gives -0.01
    // and ends the hold, while a = 0 allows it.
    return a * b >= 0;
}

}  // namespace varn
