// The flight recorder's records and the JSON document of a flight file (and of the
// export's "rings.json"): control samples, events and serial-link samples under a
// small header. Compact keys and rounding before storage keep a full snapshot
// (4096 + 1000 + 900 records) near a megabyte.
//
// File format: one compact JSON object, keys sorted at every level, optional
// latency keys omitted when absent, "/" written as "\/", non-finite numbers refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// One control-loop sample, taken by the operator model at 12 Hz. All times `t` in this
// file are wall-clock seconds since 1970.
struct FlightControlSample {
    double t = 0;
    bool locked = false;
    bool tracking = false;
    double errorX = 0;
    double panVelDegPerSec = 0;
    double tiltVelDegPerSec = 0;
    double rigPanDeg = 0;  // wrapped by the producer into (-180, 180]
    double rigTiltDeg = 0;
    double subjectSpeedDegPerSec = 0;
    double panLeadOffset = 0;
    double confidence = 0;
    double vMax = 0;
    double movingLagDeg = 0;
    std::optional<double> pixelAgeMedianMs;
    std::optional<double> pixelAgeP95Ms;
    std::optional<double> visionDelayEstMs;

    // A copy rounded for storage, halves away from zero: t to whole milliseconds, measured
    // values to 4 decimals, latencies to whole milliseconds.
    FlightControlSample compacted() const;
    // False when any number (present optional included) is NaN or infinite.
    bool isFinite() const;

    bool operator==(const FlightControlSample&) const = default;
};

// One line of the event log.
struct FlightEvent {
    double t = 0;
    std::string category;  // short lower-case category ("session", "serial", "incident", ...)
    std::string message;

    bool operator==(const FlightEvent&) const = default;
};

// One health sample of the rig link.
struct SerialLinkSample {
    double t = 0;
    double statusRateHz = 0;
    int64_t lastSeq = 0;
    std::string state;  // "disabled", "enabled", "estopped" or "homing"
    int64_t flags = 0;
    bool enabled = false;
    bool eStopped = false;
    bool watchdogTripped = false;
    bool connected = false;
    std::string backend;
    bool backendIsMock = false;
    bool handshakeOK = false;
    bool stale = false;
    bool transportFailed = false;

    SerialLinkSample() = default;
    // Stores the fields with `statusRateHz` rounded to 2 decimals.
    SerialLinkSample(double t, double statusRateHz, int64_t lastSeq, std::string state, int64_t flags, bool enabled,
                     bool eStopped, bool watchdogTripped, bool connected, std::string backend, bool backendIsMock,
                     bool handshakeOK, bool stale, bool transportFailed);

    // Agreement in every field except t, statusRateHz and lastSeq.
    bool sameStatus(const SerialLinkSample& other) const;
    bool isFinite() const;

    bool operator==(const SerialLinkSample&) const = default;
};

struct FlightSnapshot {
    int64_t schemaVersion = 1;
    double capturedAt = 0;    // seconds since 1970, not rounded
    double sessionStart = 0;  // creation of the recorder, seconds since 1970
    std::string appVersion;
    std::string flushReason;  // "periodic", "quit", "export" or "incident:<kind>"
    std::vector<FlightControlSample> samples;  // oldest first
    std::vector<FlightEvent> events;           // oldest first
    std::vector<SerialLinkSample> serial;      // oldest first

    // The file bytes; none (with a reason) when a number is not finite. Text that is not
    // valid UTF-8 is written with U+FFFD in place of the bad bytes.
    std::optional<std::string> encodeJSON(std::string* error = nullptr) const;

    // Deepest nesting of arrays and objects decodeJSON reads (records need three levels;
    // the rest leaves room for unknown keys of later versions).
    static constexpr int kMaxNesting = 16;

    // Reads any layout and key order and ignores unknown keys; a missing required key, a
    // value of the wrong type, a fraction in an integer field or nesting beyond
    // kMaxNesting fails the whole snapshot.
    static std::optional<FlightSnapshot> decodeJSON(std::string_view bytes, std::string* error = nullptr);

    bool operator==(const FlightSnapshot&) const = default;
};

}  // namespace varn
