// The MIDI map: which control of the operator's controller drives which operator
// action. An ordered list of bindings (dispatch walks it from the front, learning
// appends at the end), each with its own encoder decoder and jog step. A plain value:
// the MIDI input manager owns the live copy, runs messages through it under its state
// lock, and stores it as JSON under "operator.midi.map".
#pragma once

#include "core/midi/JogDecoder.hpp"
#include "core/midi/MidiAction.hpp"
#include "core/midi/MidiMessage.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varn {

// The control a binding listens to: a controller number or a note, on one channel or
// (channel absent) on any channel.
struct MidiSourceID {
    enum class Kind : uint8_t { cc, note };

    Kind kind = Kind::cc;
    std::optional<uint8_t> channel;
    uint8_t number = 0;

    static MidiSourceID cc(uint8_t number, std::optional<uint8_t> channel = std::nullopt)
    {
        return {Kind::cc, channel, number};
    }
    static MidiSourceID note(uint8_t number, std::optional<uint8_t> channel = std::nullopt)
    {
        return {Kind::note, channel, number};
    }

    bool operator==(const MidiSourceID&) const = default;

    // cc sources match control changes, note sources note-on and note-off, on their
    // channel or any channel.
    bool matches(const MidiMessage& message) const;
};

struct MidiBinding {
    MidiAction action;
    MidiSourceID source;
    JogDecoder jog;
    double jogStep = 0.02;  // jog amount per detent (jog actions only)

    MidiBinding() = default;
    // A fresh decoder for `mode`; no step means the action's default step.
    MidiBinding(MidiAction action, MidiSourceID source, JogMode mode, std::optional<double> jogStep = std::nullopt);

    bool operator==(const MidiBinding&) const = default;
};

// What one message produced for one binding: a jog (delta = jogStep x detents, detents
// never 0) or a trigger.
struct MidiDispatch {
    enum class Kind : uint8_t { jog, trigger };

    Kind kind = Kind::trigger;
    MidiAction action;
    double delta = 0;
    int detents = 0;

    static MidiDispatch jog(MidiAction action, double delta, int detents)
    {
        return {Kind::jog, action, delta, detents};
    }
    static MidiDispatch trigger(MidiAction action) { return {Kind::trigger, action, 0, 0}; }

    bool operator==(const MidiDispatch&) const = default;
};

struct MidiMap {
    std::vector<MidiBinding> bindings;

    static constexpr double rigJogDefaultStep = 0.03125;
    static constexpr double otherDefaultStep = 0.02;
    static constexpr double jogStepMin = 0.005;
    static constexpr double jogStepMax = 1.0;

    bool operator==(const MidiMap&) const = default;

    static double defaultJogStep(const MidiAction& action);

    // The first binding of `action`, or null.
    const MidiBinding* binding(const MidiAction& action) const;
    bool hasBinding(const MidiAction& action) const { return binding(action) != nullptr; }
    // Removes every binding of `action`; the others keep their order.
    void unbind(const MidiAction& action);
    // Sets the jog step of the first binding of `action` (rig jogs clamped to
    // 0.005...1.0). False for a non-finite step or an unbound action.
    bool setJogStep(double step, const MidiAction& action);

    // Runs one message through every binding, in order; decoder state changes.
    std::vector<MidiDispatch> dispatch(const MidiMessage& message);
    // MIDI-learn: binds `action` to the control `message` came from, replacing every
    // binding of that action or that exact source. False when the message names no
    // control (aftertouch, program change, pitch bend, real-time); the map is unchanged.
    bool bind(const MidiAction& action, const MidiMessage& message, JogMode mode,
              std::optional<double> jogStep = std::nullopt, bool anyChannel = true);

    // The stored JSON form. Encoding fails (nullopt) only on a non-finite jog step.
    std::optional<nlohmann::ordered_json> toJson() const;
    std::optional<std::string> encode() const;
    // Every member is required; any failure anywhere rejects the whole map.
    static std::optional<MidiMap> fromJson(const nlohmann::json& json, std::string* error = nullptr);
    static std::optional<MidiMap> decode(const std::string& text, std::string* error = nullptr);
};

}  // namespace varn

template <>
struct std::hash<varn::MidiSourceID> {
    size_t operator()(const varn::MidiSourceID& s) const noexcept
    {
        size_t h = size_t(s.kind) * 0x1000003u;
        h ^= (s.channel ? size_t(*s.channel) + 1 : 0) * 0x10001u;
        return h ^ (size_t(s.number) << 1);
    }
};
