/*
 * Keeps the list of bindings, turns MIDI messages into dispatches and converts the list to and
 * from JSON. A message is matched against each binding's source, then either fires a trigger or
 * goes through that binding's own decoder, whose detents are scaled by the jog step. Decoder state
 * sits in the binding, so dispatch() changes the map and toJson() saves that state too. Reading
 * goes from text to JSON to one reader per part; the first failure reports through the optional
 * error pointer and drops the whole result.
 */
#include "core/midi/MidiMap.hpp"

#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

constexpr const char* kWrongKeyCount = "Invalid number of keys found, expected one.";

// Rig jogs get their own default step and are the only actions whose step setJogStep() clamps.
bool isRigJog(const MidiAction& action)
{
    return action.kind == MidiAction::Kind::panRigJog || action.kind == MidiAction::Kind::tiltRigJog;
}

bool fail(std::string* error, std::string text)
{
    if (error) *error = std::move(text);
    return false;
}

// A single-key object: exactly one member among `names`; unknown members do not count.
const nlohmann::json* singleCase(const nlohmann::json& object, const std::vector<std::string>& names,
                                 std::string* which, std::string* error)
{
    if (!object.is_object()) {
        fail(error, "expected an object");
        return nullptr;
    }
    const nlohmann::json* found = nullptr;
    int count = 0;
    for (const auto& name : names) {
        auto it = object.find(name);
        if (it == object.end()) continue;
        ++count;
        found = &*it;
        *which = name;
    }
    // Both {} (count 0) and an object holding "cc" and "note" together (count 2) are refused, so
    // the caller can rely on `which` only when the result is not null.
    if (count != 1) {
        fail(error, kWrongKeyCount);
        return nullptr;
    }
    return found;
}

std::optional<MidiAction> readAction(const nlohmann::json& json, std::string* error)
{
    // Built once from the kinds themselves, so the reader accepts the same names that toJson()
    // writes.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < MidiAction::kindCount; ++i) out.emplace_back(MidiAction::name(MidiAction::Kind(i)));
        return out;
    }();
    std::string which;
    const nlohmann::json* payload = singleCase(json, names, &which, error);
    if (!payload) return std::nullopt;
    // The name came from the list above, so the lookup finds a kind and can be dereferenced
    // unchecked.
    const MidiAction::Kind kind = *MidiAction::kindNamed(which);
    if (!payload->is_object()) {
        fail(error, "action \"" + which + "\" is not an object");
        return std::nullopt;
    }
    // Actions without a slot need an object as payload, but its members are not looked at;
    // toJson() writes {} for them.
    if (!MidiAction::hasSlot(kind)) return MidiAction(kind);
    int64_t index = 0;
    json::ObjectReader r(*payload);
    r.required("_0", index);
    if (!r.ok()) {
        fail(error, "action \"" + which + "\": " + r.error());
        return std::nullopt;
    }
    return MidiAction(kind, index);
}

std::optional<MidiSourceID> readSource(const nlohmann::json& json, std::string* error)
{
    static const std::vector<std::string> names = {"cc", "note"};
    std::string which;
    const nlohmann::json* payload = singleCase(json, names, &which, error);
    if (!payload) return std::nullopt;
    MidiSourceID source;
    source.kind = which == "cc" ? MidiSourceID::Kind::cc : MidiSourceID::Kind::note;
    json::ObjectReader r(*payload);
    // The channel may be left out because toJson() omits it for a source that listens on any
    // channel.
    r.optional("channel", source.channel).required("number", source.number);
    if (!r.ok()) {
        fail(error, "source: " + r.error());
        return std::nullopt;
    }
    return source;
}

std::optional<JogDecoder> readDecoder(const nlohmann::json& json, std::string* error)
{
    std::string mode;
    std::string resolved;
    JogDecoder decoder;
    json::ObjectReader r(json);
    // lastAbsolute is optional for the same reason: a decoder that has no reference value yet is
    // saved without it.
    r.required("mode", mode).required("autoResolved", resolved).optional("lastAbsolute", decoder.lastAbsolute);
    if (!r.ok()) {
        fail(error, "jog: " + r.error());
        return std::nullopt;
    }
    auto m = jogModeNamed(mode);
    auto ar = jogModeNamed(resolved);
    if (!m || !ar) {
        // Names the bad value: `mode` if that one is unknown, otherwise `autoResolved`.
        fail(error, "jog: unknown mode \"" + (m ? resolved : mode) + "\"");
        return std::nullopt;
    }
    decoder.mode = *m;
    decoder.autoResolved = *ar;
    return decoder;
}

std::optional<MidiBinding> readBinding(const nlohmann::json& json, std::string* error)
{
    if (!json.is_object()) {
        fail(error, "binding is not an object");
        return std::nullopt;
    }
    // Checking all four keys first gives a message naming the missing one, and lets the at() calls
    // below find their keys instead of throwing. A null counts as missing.
    for (const char* key : {"action", "source", "jog", "jogStep"}) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) {
            fail(error, std::string("binding: \"") + key + "\" is missing");
            return std::nullopt;
        }
    }
    auto action = readAction(json.at("action"), error);
    if (!action) return std::nullopt;
    auto source = readSource(json.at("source"), error);
    if (!source) return std::nullopt;
    auto decoder = readDecoder(json.at("jog"), error);
    if (!decoder) return std::nullopt;
    auto step = json::as<double>(json.at("jogStep"));
    if (!step) {
        fail(error, "binding: \"jogStep\" has the wrong type");
        return std::nullopt;
    }
    MidiBinding binding;
    binding.action = *action;
    binding.source = *source;
    binding.jog = *decoder;
    binding.jogStep = *step;
    return binding;
}

}  // namespace

// A note source also matches note-off; dispatch() decides later that only note-on fires a trigger.
// An absent channel accepts any.
bool MidiSourceID::matches(const MidiMessage& message) const
{
    if (kind == Kind::cc) {
        if (message.kind != MidiMessage::Kind::controlChange) return false;
    } else if (!message.isNote()) {
        return false;
    }
    if (message.number != number) return false;
    return !channel || *channel == message.channel;
}

// The decoder starts without a reference value, so the first value from an absolute control
// produces no movement.
MidiBinding::MidiBinding(MidiAction a, MidiSourceID s, JogMode mode, std::optional<double> step)
    : action(a), source(s), jog(mode), jogStep(step.value_or(MidiMap::defaultJogStep(a)))
{
}

double MidiMap::defaultJogStep(const MidiAction& action)
{
    return isRigJog(action) ? rigJogDefaultStep : otherDefaultStep;
}

// The pointer leads into the bindings vector, so it must not be kept across bind(), unbind() or
// any other change to the list.
const MidiBinding* MidiMap::binding(const MidiAction& action) const
{
    for (const auto& b : bindings) {
        if (b.action == action) return &b;
    }
    return nullptr;
}

void MidiMap::unbind(const MidiAction& action)
{
    std::erase_if(bindings, [&](const MidiBinding& b) { return b.action == action; });
}

bool MidiMap::setJogStep(double step, const MidiAction& action)
{
    // A non-finite step would later make toJson() refuse the entire map.
    if (!std::isfinite(step)) return false;
    auto it = std::find_if(bindings.begin(), bindings.end(), [&](const MidiBinding& b) { return b.action == action; });
    if (it == bindings.end()) return false;
    if (isRigJog(action)) step = std::clamp(step, jogStepMin, jogStepMax);
    it->jogStep = step;
    return true;
}

std::vector<MidiDispatch> MidiMap::dispatch(const MidiMessage& message)
{
    std::vector<MidiDispatch> out;
    if (bindings.empty()) return out;
    // Taken by non-const reference so that decode() updates the stored decoder, not a copy. One
    // message can match several bindings, for example one bound to its channel and one to any
    // channel.
    for (auto& b : bindings) {
        if (!b.source.matches(message)) continue;
        if (!b.action.isJog()) {
            // A button sending 127 on press and 0 on release fires once, on press.
            const bool fires = message.kind == MidiMessage::Kind::noteOn ||
                               (message.kind == MidiMessage::Kind::controlChange && message.value >= 64);
            if (fires) out.push_back(MidiDispatch::trigger(b.action));
            continue;
        }
        // A jog needs a value to decode, so a jog action bound to a note produces nothing.
        if (message.kind != MidiMessage::Kind::controlChange) continue;
        const int detents = b.jog.decode(message.value);
        // The decoder may have stored a new reference value even though there is no movement to
        // report.
        if (detents == 0) continue;
        // With the rig default step, 3 detents give 0.03125 * 3 = 0.09375; negative detents give a
        // negative delta.
        out.push_back(MidiDispatch::jog(b.action, b.jogStep * detents, detents));
    }
    return out;
}

bool MidiMap::bind(const MidiAction& action, const MidiMessage& message, JogMode mode, std::optional<double> jogStep,
                   bool anyChannel)
{
    MidiSourceID source;
    if (message.kind == MidiMessage::Kind::controlChange) source.kind = MidiSourceID::Kind::cc;
    else if (message.isNote()) source.kind = MidiSourceID::Kind::note;
    else return false;
    source.number = message.number;
    // Left unset, the channel means any channel.
    if (!anyChannel) source.channel = message.channel;

    // Re-learning a control keeps the sensitivity the operator set.
    double step = defaultJogStep(action);
    if (jogStep) step = *jogStep;
    else if (const MidiBinding* existing = binding(action)) step = existing->jogStep;

    // Sources are equal only if their channels are too: controller 7 on any channel and controller
    // 7 on channel 1 are different sources, so learning one keeps the other.
    std::erase_if(bindings, [&](const MidiBinding& b) { return b.action == action || b.source == source; });
    bindings.emplace_back(action, source, mode, step);
    return true;
}

// Writes the shape that fromJson() reads, so the member names here and in the readers must change
// together. The ordered type keeps members in the order they are inserted.
std::optional<nlohmann::ordered_json> MidiMap::toJson() const
{
    using OJ = nlohmann::ordered_json;
    OJ list = OJ::array();
    for (const auto& b : bindings) {
        // JSON has no form for infinity or NaN; the library would write null, which readBinding()
        // rejects as missing.
        if (!std::isfinite(b.jogStep)) return std::nullopt;
        OJ payload = OJ::object();
        if (b.action.hasSlot()) payload["_0"] = b.action.slot;
        OJ action = OJ::object();
        action[std::string(b.action.name())] = std::move(payload);

        OJ control = OJ::object();
        if (b.source.channel) control["channel"] = *b.source.channel;
        control["number"] = b.source.number;
        OJ source = OJ::object();
        source[b.source.kind == MidiSourceID::Kind::cc ? "cc" : "note"] = std::move(control);

        OJ jog = OJ::object();
        jog["mode"] = std::string(jogModeName(b.jog.mode));
        if (b.jog.lastAbsolute) jog["lastAbsolute"] = *b.jog.lastAbsolute;
        jog["autoResolved"] = std::string(jogModeName(b.jog.autoResolved));

        OJ binding = OJ::object();
        binding["action"] = std::move(action);
        binding["source"] = std::move(source);
        binding["jog"] = std::move(jog);
        binding["jogStep"] = b.jogStep;
        list.push_back(std::move(binding));
    }
    OJ map = OJ::object();
    map["bindings"] = std::move(list);
    return map;
}

std::optional<std::string> MidiMap::encode() const
{
    auto json = toJson();
    if (!json) return std::nullopt;
    return json->dump();
}

// An empty array is valid and gives a map without bindings. List order is kept, which matters
// because binding() returns the first match and dispatch() reports in that order.
std::optional<MidiMap> MidiMap::fromJson(const nlohmann::json& json, std::string* error)
{
    if (!json.is_object()) {
        fail(error, "map is not an object");
        return std::nullopt;
    }
    auto it = json.find("bindings");
    if (it == json.end() || !it->is_array()) {
        // A null is reported as missing, in line with how readBinding() treats its keys.
        fail(error, it == json.end() || it->is_null() ? "\"bindings\" is missing" : "\"bindings\" is not an array");
        return std::nullopt;
    }
    MidiMap map;
    for (const auto& item : *it) {
        auto binding = readBinding(item, error);
        if (!binding) return std::nullopt;
        map.bindings.push_back(*binding);
    }
    return map;
}

std::optional<MidiMap> MidiMap::decode(const std::string& text, std::string* error)
{
    // The name before :: is looked up among namespaces and types only, so it still means the json
    // namespace although a variable of that name is being declared.
    auto json = json::parse(text, error);
    if (!json) return std::nullopt;
    return fromJson(*json, error);
}

}  // namespace varn
