/*
 * Writes flight snapshots as compact JSON with sorted keys, reads them back, and rounds samples so
 * their text stays short. Encoding appends straight into one string through a small writer whose
 * failure flag is checked at the end, while decoding builds a JSON tree and copies it field by
 * field into the records. The key names in the write and read functions form one file format, so a
 * change to one side needs the same change on the other. A single bad number or record makes the
 * whole snapshot fail in either direction.
 */
#include "VarnDiagnosticsCore/FlightSnapshot.hpp"

#include "VarnDiagnosticsCore/Utf8.hpp"
#include "core/base/Format.hpp"
#include "core/base/StrictJson.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace varn {

namespace {

// The same rounding as roundHalfAway, with the power of ten given: the recorder compacts
// every sample on the main thread, where pow() per field is measurable.
inline double roundScaled(double value, double scale)
{
    // NaN and infinity pass through unchanged, so isFinite and the writer can still detect them
    // after compaction.
    if (!std::isfinite(value)) return value;
    const double scaled = value * scale;
    // A huge value can overflow when scaled, as 1e306 times 1e4 does; it is returned unrounded
    // instead of becoming infinite.
    if (!std::isfinite(scaled)) return value;
    // std::round sends halves away from zero: at scale 1, 2.5 becomes 3 and -2.5 becomes -3. At
    // scale 1e4, 0.12346 becomes 1234.6, then 1235, then 0.1235.
    return std::round(scaled) / scale;
}

constexpr double kMilliseconds = 1e3;
constexpr double kFourDecimals = 1e4;

// An absent value stays absent, so its key is still left out when the sample is written.
std::optional<double> roundWhole(const std::optional<double>& v)
{
    if (!v) return std::nullopt;
    return roundScaled(*v, 1.0);
}

// An absent value counts as finite because nothing is written for it.
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

// Appends JSON text for the records. Keys are written in sorted order by hand: the order
// is part of the file format and a generic object would cost a tree per record.
class JsonWriter {
public:
    // Keeps a reference to the caller's string, which must outlive the writer.
    explicit JsonWriter(std::string& out) : out_(out) {}

    // Once false this stays false, so one check after many writes is enough.
    bool ok() const { return ok_; }

    void raw(std::string_view text) { out_.append(text); }

    // JSON has no form for NaN or infinity. Such a value appends nothing and clears the flag,
    // which leaves a key without a value in the text, so the text must be thrown away when ok() is
    // false.
    void number(double value)
    {
        if (!std::isfinite(value)) {
            ok_ = false;
            return;
        }
        // Shortest text that reads back to the same double ("50", "0.1235", "1e-05").
        char buffer[32];
        // The result code needs no check: the longest shortest-form double, such as
        // -2.2250738585072014e-308, takes 24 characters and the buffer holds 32.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
    }

    void integer(int64_t value)
    {
        char buffer[24];
        // The longest int64_t text is 20 characters, sign included, so 24 bytes are enough.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
    }

    void boolean(bool value) { out_.append(value ? "true" : "false"); }

    // Copies stretches of ordinary bytes in one append. The bytes from `runStart` up to `pos` are
    // pending; before an escape is written they are flushed, and the new run starts after the
    // escaped byte. So a/b is written as "a\/b" with two one-byte runs around the escape.
    void string(std::string_view text)
    {
        out_.push_back('"');
        size_t runStart = 0;
        size_t pos = 0;
        const auto flush = [&] { out_.append(text.substr(runStart, pos - runStart)); };
        while (pos < text.size()) {
            const auto c = static_cast<unsigned char>(text[pos]);
            const char* escape = nullptr;
            switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            // JSON allows a bare slash too, but this form is what DiagnosticsRedaction's
            // escaped-path rule looks for: a home path inside a written string appears as
            // \/Users\/name.
            case '/': escape = "\\/"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default: break;
            }
            if (escape) {
                flush();
                out_.append(escape);
                runStart = ++pos;
                continue;
            }
            if (c < 0x20) {
                flush();
                static constexpr char kHex[] = "0123456789abcdef";
                out_.append("\\u00");
                out_.push_back(kHex[c >> 4]);
                out_.push_back(kHex[c & 0xF]);
                runStart = ++pos;
                continue;
            }
            if (c < 0x80) {
                ++pos;
                continue;
            }
            // A well-formed multi-byte character is stepped over whole and stays in the pending
            // run, so it is copied unescaped.
            const size_t n = utf8::sequenceLength(text, pos);
            if (n > 0) {
                pos += n;
                continue;
            }
            // Only one byte is skipped, so two stray bytes in a row give two replacement
            // characters. The output therefore stays valid UTF-8 even when the text is not.
            flush();
            out_.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
            runStart = ++pos;
        }
        flush();
        out_.push_back('"');
    }

private:
    std::string& out_;
    bool ok_ = true;
};

// Each key carries its leading comma, and the first key is unconditional, so the optional fields
// can be left out without breaking the separators. A new key has to go at its sorted place, for
// example "pam" before "pap" before "pv".
void writeSample(JsonWriter& w, const FlightControlSample& s)
{
    w.raw("{\"cf\":");
    w.number(s.confidence);
    w.raw(",\"ex\":");
    w.number(s.errorX);
    w.raw(",\"lk\":");
    w.boolean(s.locked);
    w.raw(",\"lo\":");
    w.number(s.panLeadOffset);
    w.raw(",\"ml\":");
    w.number(s.movingLagDeg);
    if (s.pixelAgeMedianMs) {
        w.raw(",\"pam\":");
        w.number(*s.pixelAgeMedianMs);
    }
    if (s.pixelAgeP95Ms) {
        w.raw(",\"pap\":");
        w.number(*s.pixelAgeP95Ms);
    }
    w.raw(",\"pv\":");
    w.number(s.panVelDegPerSec);
    w.raw(",\"rp\":");
    w.number(s.rigPanDeg);
    w.raw(",\"rt\":");
    w.number(s.rigTiltDeg);
    w.raw(",\"ss\":");
    w.number(s.subjectSpeedDegPerSec);
    w.raw(",\"t\":");
    w.number(s.t);
    w.raw(",\"tk\":");
    w.boolean(s.tracking);
    w.raw(",\"tv\":");
    w.number(s.tiltVelDegPerSec);
    if (s.visionDelayEstMs) {
        w.raw(",\"vde\":");
        w.number(*s.visionDelayEstMs);
    }
    w.raw(",\"vm\":");
    w.number(s.vMax);
    w.raw("}");
}

void writeEvent(JsonWriter& w, const FlightEvent& e)
{
    w.raw("{\"c\":");
    w.string(e.category);
    w.raw(",\"m\":");
    w.string(e.message);
    w.raw(",\"t\":");
    w.number(e.t);
    w.raw("}");
}

// All keys are written every time, including "sl" and "tf", which the reader treats as optional.
void writeSerial(JsonWriter& w, const SerialLinkSample& s)
{
    w.raw("{\"bk\":");
    w.string(s.backend);
    w.raw(",\"cn\":");
    w.boolean(s.connected);
    w.raw(",\"en\":");
    w.boolean(s.enabled);
    w.raw(",\"es\":");
    w.boolean(s.eStopped);
    w.raw(",\"fl\":");
    w.integer(s.flags);
    w.raw(",\"hs\":");
    w.boolean(s.handshakeOK);
    w.raw(",\"hz\":");
    w.number(s.statusRateHz);
    w.raw(",\"mk\":");
    w.boolean(s.backendIsMock);
    w.raw(",\"sl\":");
    w.boolean(s.stale);
    w.raw(",\"sq\":");
    w.integer(s.lastSeq);
    w.raw(",\"st\":");
    w.string(s.state);
    w.raw(",\"t\":");
    w.number(s.t);
    w.raw(",\"tf\":");
    w.boolean(s.transportFailed);
    w.raw(",\"wd\":");
    w.boolean(s.watchdogTripped);
    w.raw("}");
}

// Stops at the first item that clears the writer's flag, leaving the array unclosed. That is
// acceptable because encodeJSON then discards the whole text.
template <class T, class F>
void writeArray(JsonWriter& w, const std::vector<T>& items, F writeItem)
{
    w.raw("[");
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) w.raw(",");
        writeItem(w, items[i]);
        if (!w.ok()) return;
    }
    w.raw("]");
}

using json::Json;
using json::ObjectReader;

// The three optional keys are those writeSample may leave out; the rest must be present. `error`
// is touched only on failure.
bool readSample(const Json& j, FlightControlSample& s, std::string& error)
{
    ObjectReader r(j);
    r.required("t", s.t)
        .required("lk", s.locked)
        .required("tk", s.tracking)
        .required("ex", s.errorX)
        .required("pv", s.panVelDegPerSec)
        .required("tv", s.tiltVelDegPerSec)
        .required("rp", s.rigPanDeg)
        .required("rt", s.rigTiltDeg)
        .required("ss", s.subjectSpeedDegPerSec)
        .required("lo", s.panLeadOffset)
        .required("cf", s.confidence)
        .required("vm", s.vMax)
        .required("ml", s.movingLagDeg)
        .optional("pam", s.pixelAgeMedianMs)
        .optional("pap", s.pixelAgeP95Ms)
        .optional("vde", s.visionDelayEstMs);
    if (!r.ok()) error = r.error();
    return r.ok();
}

bool readEvent(const Json& j, FlightEvent& e, std::string& error)
{
    ObjectReader r(j);
    r.required("t", e.t).required("c", e.category).required("m", e.message);
    if (!r.ok()) error = r.error();
    return r.ok();
}

bool readSerial(const Json& j, SerialLinkSample& s, std::string& error)
{
    ObjectReader r(j);
    // "sl" and "tf" came later: files without them read as false.
    r.required("t", s.t)
        .required("hz", s.statusRateHz)
        .required("sq", s.lastSeq)
        .required("st", s.state)
        .required("fl", s.flags)
        .required("en", s.enabled)
        .required("es", s.eStopped)
        .required("wd", s.watchdogTripped)
        .required("cn", s.connected)
        .required("bk", s.backend)
        .required("mk", s.backendIsMock)
        .required("hs", s.handshakeOK)
        .optional("sl", s.stale)
        .optional("tf", s.transportFailed);
    if (!r.ok()) error = r.error();
    return r.ok();
}

// Reads a required array and gives up at the first bad item, prefixing its reason with the
// position, as in samples[3]: followed by the item's own error. Items read before that remain in
// `out`, so a caller must not use it after a false result.
template <class T, class F>
bool readArray(const Json& object, const char* key, std::vector<T>& out, F readItem, std::string& error)
{
    const auto it = object.find(key);
    // An explicit null is treated the same as an absent key. An empty array is valid and yields no
    // records.
    if (it == object.end() || it->is_null()) {
        error = std::string("\"") + key + "\" is missing";
        return false;
    }
    if (!it->is_array()) {
        error = std::string("\"") + key + "\" has the wrong type";
        return false;
    }
    out.reserve(it->size());
    for (size_t i = 0; i < it->size(); ++i) {
        T item;
        std::string itemError;
        if (!readItem((*it)[i], item, itemError)) {
            error = std::string(key) + "[" + std::to_string(i) + "]: " + itemError;
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

}  // namespace

FlightControlSample FlightControlSample::compacted() const
{
    FlightControlSample c = *this;
    c.t = roundScaled(t, kMilliseconds);
    c.errorX = roundScaled(errorX, kFourDecimals);
    c.panVelDegPerSec = roundScaled(panVelDegPerSec, kFourDecimals);
    c.tiltVelDegPerSec = roundScaled(tiltVelDegPerSec, kFourDecimals);
    c.rigPanDeg = roundScaled(rigPanDeg, kFourDecimals);
    c.rigTiltDeg = roundScaled(rigTiltDeg, kFourDecimals);
    c.subjectSpeedDegPerSec = roundScaled(subjectSpeedDegPerSec, kFourDecimals);
    c.panLeadOffset = roundScaled(panLeadOffset, kFourDecimals);
    c.confidence = roundScaled(confidence, kFourDecimals);
    c.vMax = roundScaled(vMax, kFourDecimals);
    c.movingLagDeg = roundScaled(movingLagDeg, kFourDecimals);
    c.pixelAgeMedianMs = roundWhole(pixelAgeMedianMs);
    c.pixelAgeP95Ms = roundWhole(pixelAgeP95Ms);
    c.visionDelayEstMs = roundWhole(visionDelayEstMs);
    return c;
}

// Covers exactly the numbers writeSample emits, so a sample that passes cannot make the encoding
// fail. A numeric field added to the record belongs here as well.
bool FlightControlSample::isFinite() const
{
    return std::isfinite(t) && std::isfinite(errorX) && std::isfinite(panVelDegPerSec) &&
           std::isfinite(tiltVelDegPerSec) && std::isfinite(rigPanDeg) && std::isfinite(rigTiltDeg) &&
           std::isfinite(subjectSpeedDegPerSec) && std::isfinite(panLeadOffset) && std::isfinite(confidence) &&
           std::isfinite(vMax) && std::isfinite(movingLagDeg) && finite(pixelAgeMedianMs) && finite(pixelAgeP95Ms) &&
           finite(visionDelayEstMs);
}

// Rounds the status rate to two decimals, so 49.987 is stored as 49.99, and keeps everything else
// as given. Decoding does not come through here: readArray default-constructs the record and
// readSerial sets its fields directly.
SerialLinkSample::SerialLinkSample(double t_, double statusRateHz_, int64_t lastSeq_, std::string state_,
                                   int64_t flags_, bool enabled_, bool eStopped_, bool watchdogTripped_,
                                   bool connected_, std::string backend_, bool backendIsMock_, bool handshakeOK_,
                                   bool stale_, bool transportFailed_)
    : t(t_),
      statusRateHz(roundHalfAway(statusRateHz_, 2)),
      lastSeq(lastSeq_),
      state(std::move(state_)),
      flags(flags_),
      enabled(enabled_),
      eStopped(eStopped_),
      watchdogTripped(watchdogTripped_),
      connected(connected_),
      backend(std::move(backend_)),
      backendIsMock(backendIsMock_),
      handshakeOK(handshakeOK_),
      stale(stale_),
      transportFailed(transportFailed_)
{
}

// Leaves out the time, the status rate and the last sequence number, so two samples that differ
// only in those count as the same status. A new state field must be added here, or changes to it
// will go unnoticed.
bool SerialLinkSample::sameStatus(const SerialLinkSample& o) const
{
    return state == o.state && flags == o.flags && enabled == o.enabled && eStopped == o.eStopped &&
           watchdogTripped == o.watchdogTripped && connected == o.connected && backend == o.backend &&
           backendIsMock == o.backendIsMock && handshakeOK == o.handshakeOK && stale == o.stale &&
           transportFailed == o.transportFailed;
}

bool SerialLinkSample::isFinite() const { return std::isfinite(t) && std::isfinite(statusRateHz); }

// The root keys are written in sorted order like those of the records, so the scalar fields sit
// between the arrays.
std::optional<std::string> FlightSnapshot::encodeJSON(std::string* error) const
{
    std::string out;
    // Only an estimate to avoid repeated growth, not a limit: 100 samples, 10 events and 10 serial
    // records reserve 256 + 19000 + 960 + 1700 = 21916 bytes.
    out.reserve(256 + samples.size() * 190 + events.size() * 96 + serial.size() * 170);
    JsonWriter w(out);
    w.raw("{\"appVersion\":");
    w.string(appVersion);
    w.raw(",\"capturedAt\":");
    w.number(capturedAt);
    w.raw(",\"events\":");
    writeArray(w, events, writeEvent);
    w.raw(",\"flushReason\":");
    w.string(flushReason);
    w.raw(",\"samples\":");
    writeArray(w, samples, writeSample);
    w.raw(",\"schemaVersion\":");
    w.integer(schemaVersion);
    w.raw(",\"serial\":");
    writeArray(w, serial, writeSerial);
    w.raw(",\"sessionStart\":");
    w.number(sessionStart);
    w.raw("}");
    // This is the only check of the flag at this level. It must precede the return, since `out` is
    // incomplete JSON after any failure.
    if (!w.ok()) {
        if (error) *error = "the snapshot holds a number that is not finite";
        return std::nullopt;
    }
    return out;
}

// Checks run from cheap to detailed: nesting depth on the raw bytes, syntax, root type, scalar
// fields, then the three arrays. The first problem found is the one reported.
std::optional<FlightSnapshot> FlightSnapshot::decodeJSON(std::string_view bytes, std::string* error)
{
    const auto fail = [&](std::string reason) -> std::optional<FlightSnapshot> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    // Records nest three deep; a document nested far deeper is damage, refused before a
    // parse would build it up in memory.
    if (!json::nestingWithin(bytes, kMaxNesting)) return fail("nested too deeply");
    Json root;
    try {
        // With exceptions off, a syntax error comes back as a discarded value, tested below. The
        // catch handles anything else thrown, such as a failed allocation.
        root = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception& e) {
        return fail(std::string("not valid JSON: ") + e.what());
    }
    if (root.is_discarded()) return fail("not valid JSON");
    if (!root.is_object()) return fail("not a JSON object");

    FlightSnapshot snapshot;
    ObjectReader r(root);
    r.required("schemaVersion", snapshot.schemaVersion)
        .required("capturedAt", snapshot.capturedAt)
        .required("sessionStart", snapshot.sessionStart)
        .required("appVersion", snapshot.appVersion)
        .required("flushReason", snapshot.flushReason);
    if (!r.ok()) return fail(r.error());
    std::string reason;
    // Each array is read with the function matching its record type, and `reason` is filled only
    // by the one that fails.
    if (!readArray(root, "samples", snapshot.samples, readSample, reason)) return fail(reason);
    if (!readArray(root, "events", snapshot.events, readEvent, reason)) return fail(reason);
    if (!readArray(root, "serial", snapshot.serial, readSerial, reason)) return fail(reason);
    return snapshot;
}

}  // namespace varn
