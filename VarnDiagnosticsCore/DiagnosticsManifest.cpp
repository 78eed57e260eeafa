/*
 * Converts a diagnostics manifest to JSON text and back, and formats times as ISO 8601 UTC
 * strings. Encoding builds the nested objects first, moves them into one tree and dumps that tree
 * strictly; decoding parses the text, reads the top level, then unpacks each nested object into
 * the same struct. Both directions fail as a whole: the caller gets an empty optional, with the
 * reason in `error` when that pointer is given. Optional fields that are unset are left out of the
 * text, and decoding accepts their absence.
 */
#include "VarnDiagnosticsCore/DiagnosticsManifest.hpp"

#include "VarnDiagnosticsCore/CivilTime.hpp"
#include "core/base/Format.hpp"
#include "core/base/StrictJson.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace varn {

namespace {

using Json = nlohmann::json;

// Works in whole milliseconds, then splits them into seconds and a remainder from 0 to 999, so the
// calendar part and the fraction come from the same integer and cannot disagree.
std::string formatUtc(double timeSec, bool withMilliseconds)
{
    // Converting NaN or infinity to an integer is undefined, so such a time is printed as the
    // start of 1970.
    if (!std::isfinite(timeSec)) timeSec = 0;
    // Floor rather than truncation, so times before 1970 also move to the earlier millisecond:
    // -0.0005 s gives -1, not 0.
    const double totalMs = std::floor(timeSec * 1000.0 + 1e-6);
    auto ms = int64_t(totalMs);
    // Integer division truncates toward zero, so negative values are floored by hand. For ms = -1
    // this gives -((1 + 999) / 1000) = -1 second, and the remainder is -1 + 1000 = 999, hence
    // 1969-12-31T23:59:59.999.
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const int milli = int(ms - secs * 1000);
    const CivilTime t = civilTimeFromSeconds(secs);
    std::string text =
        format("%04lld-%02d-%02dT%02d:%02d:%02d", (long long)t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (withMilliseconds) text += format(".%03d", milli);
    return text + "Z";
}

}  // namespace

// The fraction is dropped, not rounded: 1.999 s prints as second 01.
std::string iso8601UtcSeconds(double timeSec) { return formatUtc(timeSec, false); }
std::string iso8601UtcMilliseconds(double timeSec) { return formatUtc(timeSec, true); }

std::optional<std::string> DiagnosticsManifest::encode(std::string* error) const
{
    // With nothing set this stays an empty object, which is still written because decode requires
    // the "updater" key.
    Json updaterJson = Json::object();
    if (updater.lastUpdateCheck) updaterJson["lastUpdateCheck"] = *updater.lastUpdateCheck;
    if (updater.automaticChecksEnabled) updaterJson["automaticChecksEnabled"] = *updater.automaticChecksEnabled;
    if (updater.feedURL) updaterJson["feedURL"] = *updater.feedURL;

    Json calibrationJson = Json::object();
    for (const auto& [key, value] : calibration) calibrationJson[key] = value;
    Json flagsJson = Json::object();
    for (const auto& [key, value] : calibrationFlags) flagsJson[key] = value;
    Json defaultsJson = Json::object();
    for (const auto& [key, value] : userDefaults) defaultsJson[key] = value;

    // nlohmann's object is a sorted map, so every object's keys come out in ascending order.
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["exportedAt"] = exportedAt;
    j["appName"] = appName;
    j["appVersion"] = appVersion;
    j["appBuild"] = appBuild;
    j["bundleIdentifier"] = bundleIdentifier;
    j["macOSVersion"] = macOSVersion;
    j["hardwareModel"] = hardwareModel;
    j["uptimeSeconds"] = uptimeSeconds;
    j["updater"] = std::move(updaterJson);
    // An unset name leaves the key out instead of writing null.
    if (cameraDeviceName) j["cameraDeviceName"] = *cameraDeviceName;
    // nlohmann turns a braced list into an object when every element is a pair starting with a
    // string; otherwise it would become an array.
    j["connection"] = Json{{"selection", connection.selection}, {"isMock", connection.isMock}};
    j["calibration"] = std::move(calibrationJson);
    j["calibrationFlags"] = std::move(flagsJson);
    j["userDefaults"] = std::move(defaultsJson);
    j["notes"] = notes;
    try {
        auto text = json::dumpStrict(j, 2);
        if (!text) {
            if (error) *error = "The manifest holds a number that is not finite.";
            return std::nullopt;
        }
        return text;
    } catch (const std::exception& e) {  // invalid UTF-8 in a string
        if (error) *error = std::string("The manifest could not be encoded: ") + e.what();
        return std::nullopt;
    }
}

// Any missing required key, wrong type or malformed nested object rejects the whole manifest; a
// partly filled one is never returned.
std::optional<DiagnosticsManifest> DiagnosticsManifest::decode(std::string_view bytes, std::string* error)
{
    auto parsed = json::parse(std::string(bytes), error);
    if (!parsed) return std::nullopt;
    // Returns the empty optional itself, so a check can record its reason and leave in one
    // statement.
    const auto fail = [&](const std::string& reason) -> std::optional<DiagnosticsManifest> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (!parsed->is_object()) return fail("The manifest is not a JSON object.");

    DiagnosticsManifest m;
    // The nested values are first taken as raw JSON, because their shape is checked separately
    // below.
    Json updaterJson;
    Json connectionJson;
    Json calibrationJson;
    Json flagsJson;
    Json defaultsJson;
    json::ObjectReader reader(*parsed);
    reader.required("schemaVersion", m.schemaVersion)
        .required("exportedAt", m.exportedAt)
        .required("appName", m.appName)
        .required("appVersion", m.appVersion)
        .required("appBuild", m.appBuild)
        .required("bundleIdentifier", m.bundleIdentifier)
        .required("macOSVersion", m.macOSVersion)
        .required("hardwareModel", m.hardwareModel)
        .required("uptimeSeconds", m.uptimeSeconds)
        .required("updater", updaterJson)
        .optional("cameraDeviceName", m.cameraDeviceName)
        .required("connection", connectionJson)
        .required("calibration", calibrationJson)
        .required("calibrationFlags", flagsJson)
        .required("userDefaults", defaultsJson)
        .required("notes", m.notes);
    // The calls above are chained without checks in between; this one test covers them all and
    // must come before the raw values are used.
    if (!reader.ok()) return fail(reader.error());

    if (!updaterJson.is_object()) return fail("\"updater\" is not an object.");
    json::ObjectReader updaterReader(updaterJson);
    updaterReader.optional("lastUpdateCheck", m.updater.lastUpdateCheck)
        .optional("automaticChecksEnabled", m.updater.automaticChecksEnabled)
        .optional("feedURL", m.updater.feedURL);
    if (!updaterReader.ok()) return fail(updaterReader.error());

    if (!connectionJson.is_object()) return fail("\"connection\" is not an object.");
    json::ObjectReader connectionReader(connectionJson);
    connectionReader.required("selection", m.connection.selection).required("isMock", m.connection.isMock);
    if (!connectionReader.ok()) return fail(connectionReader.error());

    // Fills one of the three maps, taking the expected value type from the map passed in. The
    // comma expressions call `fail` for its side effect on `error` and then yield false, since
    // this lambda returns bool. A bad entry is named by its path, such as "calibration.gain".
    // Entries copied before the failure stay in `m`, which the caller then discards.
    const auto readMap = [&](const Json& object, const char* name, auto& out) {
        using Value = typename std::decay_t<decltype(out)>::mapped_type;
        if (!object.is_object()) return fail(std::string("\"") + name + "\" is not an object."), false;
        for (const auto& [key, value] : object.items()) {
            auto v = json::as<Value>(value);
            if (!v) return fail(std::string("\"") + name + "." + key + "\" has the wrong type."), false;
            out[key] = *v;
        }
        return true;
    };
    if (!readMap(calibrationJson, "calibration", m.calibration)) return std::nullopt;
    if (!readMap(flagsJson, "calibrationFlags", m.calibrationFlags)) return std::nullopt;
    if (!readMap(defaultsJson, "userDefaults", m.userDefaults)) return std::nullopt;
    return m;
}

}  // namespace varn
