// The small value types the operator model publishes to the operator views: event-log rows,
// the MIDI dial modes, the framing display choice, the states of the two measurement runs,
// the bench-clip scenarios and the restored-position prompt. Plain values.
#pragma once

#include "Varn/operator/EngineEvents.hpp"
#include "core/perception/Uuid.hpp"

#include <optional>
#include <string>
#include <variant>

namespace varn {

struct OperatorLogEntry {
    using Kind = OperatorLogKind;

    Uuid id;
    double time = 0;  // seconds since 1970
    Kind kind = Kind::info;
    std::string message;
    // Something the operator asked for or relies on failed (an export, a file write): the
    // log shows a warning sign for it, whatever its kind.
    bool failure = false;
    friend bool operator==(const OperatorLogEntry&, const OperatorLogEntry&) = default;
};

// What one of the two MIDI rig-jog dials does.
enum class DialMode { rigJog, framingBias };
const char* rawValue(DialMode mode);
// Exactly "framingBias" selects the framing bias; any other text, or none, the rig jog.
DialMode dialModeFromRawValue(const std::optional<std::string>& text);

enum class FramingDisplay { framed, fullSensor };
// "Framed (virtual rig)" and "Full sensor".
const char* rawValue(FramingDisplay display);

// A measurement run as the operator sees it: idle, running, or its last result (shown for a
// few seconds). The field-of-view run's success carries the measured field of view in
// degrees, the latency test's a summary text.
template <class Success>
struct MeasurementState {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Running {
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Succeeded {
        Success value;
        friend bool operator==(const Succeeded&, const Succeeded&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<Idle, Running, Succeeded, Failed> value;

    static MeasurementState idle() { return {Idle{}}; }
    static MeasurementState running() { return {Running{}}; }
    static MeasurementState success(Success v) { return {Succeeded{std::move(v)}}; }
    static MeasurementState failed(std::string reason) { return {Failed{std::move(reason)}}; }

    bool isIdle() const { return std::holds_alternative<Idle>(value); }
    bool isRunning() const { return std::holds_alternative<Running>(value); }
    bool isFinished() const { return !isIdle() && !isRunning(); }

    friend bool operator==(const MeasurementState&, const MeasurementState&) = default;
};

using FovCalibrationState = MeasurementState<double>;
using LatencyTestState = MeasurementState<std::string>;

struct ClipScenario {
    std::string id;
    std::string label;
};

// The open restored-position prompt: the engine's restore decision after a handshake.
struct RestoredPositionPrompt : RestoredPositionEvent {
    Uuid id;
    friend bool operator==(const RestoredPositionPrompt&, const RestoredPositionPrompt&) = default;
};

// The field of view the rig's motion implies, against the calibrated one.
struct FovStaleWarning {
    double measuredDeg = 0;
    double storedDeg = 0;
    friend bool operator==(const FovStaleWarning&, const FovStaleWarning&) = default;
};

// One delayed settings write.
struct PendingPersist {
    double value = 0;
    double due = 0;  // seconds since 1970
    friend bool operator==(const PendingPersist&, const PendingPersist&) = default;
};

}  // namespace varn
